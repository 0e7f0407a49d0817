#pragma once
// The squasher's scan: FASTA text to packed words, valid regions and the
// record index, kept apart from all file handling so that it can be tested
// and fuzzed on its own.
//
// The scan visits each byte after the first line once. After every byte it
// takes as a position, one following line feed is skipped; any further line
// feed is a position of its own (invalid). A '>' starts a header line: the
// header gets an index entry and starts a record; a header line right after
// it gives an empty record, and any other byte after its line feed (a line
// feed too) is taken as a position. Positions holding A, C, G, T (either
// case) are valid; every other byte is invalid and stored as code 0.
//
// Alongside, the scan keeps per record what the set's extra file holds
// (Misc/SetExtras.h): the whole header line, the record's length, its line
// width (the positions before the first line feed the scan skips, or all of
// them when it skips none), the runs of lower-case letters and the runs of
// bytes other than A, C, G, T and N in either case.

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/SetExtras.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/detail/CpuFeatures.h"
#include "PackTool/HugePageAllocator.h"

// The longest header line a scan takes, '>' included: a header is held
// whole in memory, and kept in the set's files, so one that runs on for
// gigabytes (no real header does) is refused, not built.
inline constexpr size_t longestHeaderLine = size_t{64} << 20;

// The most a scan may hold of what goes into its set's files (unlimited
// unless its set's limits are given): valid regions, index bytes and the
// fewest bytes the extra file gives its records (leastExtrasBytes()), and
// the longest header line (limited always). A scan that would hold more
// stops early, its output incomplete, and tells which limit it passed, so
// that a too-large input is refused at the size it reaches rather than
// after it was built whole.
struct ScanLimits {
  uint64_t regions = UINT64_MAX;
  uint64_t indexBytes = UINT64_MAX;
  uint64_t extrasBytes = UINT64_MAX;
  // The set holds its records joined as one (it has no index): every record
  // after the first continues the one before.
  bool recordsJoined = false;
  size_t headerBytes = longestHeaderLine;
};
enum class ScanStop : unsigned char { none, regions, index, extras, header };

struct SquashScan {
  using Words = std::vector<uint32_t, HugePageAllocator<uint32_t>>;
  using Regions = std::vector<ValidRegion, HugePageAllocator<ValidRegion>>;

  Words words;  // the last word left-aligned
  Regions regions;
  int32_t positions = 0;
  int32_t validBases = 0;
  std::string index;                 // .idx text; empty for a one-record input
  uint32_t indexEntries = 0;
  ExtraRecords records;  // in set order; record 0's header is the first line
  ScanLimits limits;
  ScanStop stopped = ScanStop::none;  // anything else: the scan stopped early, its output incomplete
};

// Appends the index line of a record at `position` whose header's first
// word is `word`: the position, a tab, the word, a line feed.
inline void appendIndexLine(std::string& index, uint64_t position, std::string_view word) {
  char line[24];
  char* end = std::to_chars(line, line + sizeof line - 1, position).ptr;
  *end++ = '\t';
  index.append(line, end);
  index.append(word);
  index.push_back('\n');
}

namespace squashscan {
class PlainScan;
}  // namespace squashscan

// A scan kernel: scans the next piece of a text, data[0..size), carrying on
// from where the last piece stopped, and returns how many of its bytes it
// took. The rest (a few dozen bytes, or a header line that the piece does not
// finish) must begin the next piece. `last` tells that no text follows: then
// the kernel takes every byte and completes the scan's output.
using SquashScanFunction = size_t (*)(squashscan::PlainScan& scan, const unsigned char* data, size_t size, bool last);
using SquashScanKernel = packutils::detail::kernels::Kernel<SquashScanFunction>;

// The kernels of this build that this processor can run, the portable one
// first and the fastest last.
packutils::detail::kernels::Kernels<SquashScanFunction> squashScanKernels();

// The kernel the dispatcher chooses (Misc/detail/CpuFeatures.h).
SquashScanFunction chosenSquashScan();

// A scan fed its text piece by piece, so that the text need never be held
// whole. `largestText` bounds the length of the whole text (below 2^31): the
// words are sized for it, and only those filled become resident.
// `firstLineEnd` is the offset of the line feed that ends the first line
// (the comment line), which the caller holds to limits.headerBytes; the first
// piece must hold it and, unless that piece is the last, the byte after it.
class SquashScanner {
 public:
  SquashScanner(SquashScan& out, size_t largestText, size_t firstLineEnd,
                SquashScanFunction kernel = chosenSquashScan());
  ~SquashScanner();
  SquashScanner(const SquashScanner&) = delete;
  SquashScanner& operator=(const SquashScanner&) = delete;

  // See SquashScanFunction.
  size_t scan(const unsigned char* data, size_t size, bool last) { return kernel_(*state_, data, size, last); }
  // The positions taken so far. Between pieces, the packed words before
  // word positions() / 16 - 2 are final: no later piece changes them.
  int32_t positions() const;

 private:
  std::unique_ptr<squashscan::PlainScan> state_;
  SquashScanFunction kernel_;
};

// What the scans of one text (its chunks, on any threads) hold together,
// against `limits`: each scan adds what it holds now between the slices it
// scans. Checking per slice, not per region, keeps the scan loops as they are.
class HeldOutput {
 public:
  explicit HeldOutput(const ScanLimits& limits) : limits_(limits) {}
  // What one scan has counted so far. Its first record continues a record
  // of the scan before when `firstRecordContinues` (a chunk after the first).
  struct Counted {
    bool firstRecordContinues = false;
    uint64_t regions = 0, indexBytes = 0;
    size_t records = 0;            // counted, the last of them maybe since grown
    uint64_t lastRecordBytes = 0;  // what the last of them was counted at
  };
  // Counts `scan` as it stands (`counted` is what it counted before);
  // false once the text is over a limit, or a scan stopped of itself (at a
  // header line too long).
  bool count(const SquashScan& scan, Counted& counted);
  ScanStop stopped() const { return stop_.load(std::memory_order_acquire); }

 private:
  ScanLimits limits_;
  std::atomic<uint64_t> regions_{0}, indexBytes_{0}, extrasBytes_{0};
  std::atomic<ScanStop> stop_{ScanStop::none};
};

// Scans data[0..size) with `scanner`, a slice of some MiB at a time, counting
// `scan` (the scanner's output) in `held` after each; stops early, before the
// last slice, once the text is over a limit. True when it scanned it all.
// `firstRecordContinues` as in HeldOutput::Counted.
bool scanInSlices(SquashScanner& scanner, const unsigned char* data, size_t size, const SquashScan& scan,
                  HeldOutput& held, bool firstRecordContinues = false);

// Scans the whole text data[0..size) at once; `firstLineEnd` must be < size.
void scanSquashInput(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out,
                     SquashScanFunction kernel = chosenSquashScan());
