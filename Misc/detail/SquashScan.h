#pragma once
// The squasher's scan: FASTA text to packed words, valid regions and the
// record index, kept apart from all file handling so that it can be tested
// and fuzzed on its own.
//
// The scan visits each byte after the first line once. After every byte it
// takes as a position, one following line feed is skipped; any further line
// feed is a position of its own (invalid). A '>' starts a header line: the
// header gets an index entry and the byte after its line feed is taken as a
// position whatever it is. Positions holding A, C, G, T (either case) are
// valid; every other byte is invalid and stored as code 0.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Misc/SquashedSetFormat.h"
#include "Misc/detail/CpuFeatures.h"
#include "Misc/detail/HugePageAllocator.h"

struct SquashScan {
  using Words = std::vector<uint32_t, HugePageAllocator<uint32_t>>;
  using Regions = std::vector<ValidRegion, HugePageAllocator<ValidRegion>>;

  Words words;  // the last word left-aligned
  Regions regions;
  int32_t positions = 0;
  int32_t validBases = 0;
  std::string index;                 // .idx text; empty for a one-record input
  uint32_t indexEntries = 0;
};

// Scans data[0..size). `firstLineEnd` is the offset of the line feed that
// ends the first line (the comment line); it must be < size. `size` must be
// below 2^31. Uses the kernel the dispatcher chooses (Misc/detail/CpuFeatures.h).
void scanSquashInput(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out);

// The scan kernels; all give the same result on every input.
using SquashScanFunction = void (*)(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out);
using SquashScanKernel = kernels::Kernel<SquashScanFunction>;

// The kernels of this build that this processor can run, the portable one
// first and the fastest last.
kernels::Kernels<SquashScanFunction> squashScanKernels();
