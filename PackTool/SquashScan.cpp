#include "PackTool/SquashScan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "PackTool/SquashScanCore.h"

namespace squashscan {
bool avx2KernelRuns();
void scanAvx2(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out);
}  // namespace squashscan

namespace {

using squashscan::PlainScan;

// Eight input bytes at once (SWAR), the first byte lowest. The codes of A, C,
// G, T in either case are bits 1-2 of the byte xor bits 2-3; a byte is valid
// when, lower-cased, it equals one of a, c, g, t.
struct EightBytes {
  uint64_t bytes;

  static EightBytes load(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return {v};
  }
  static uint64_t nonZeroBytes(uint64_t z) {  // high bit of each byte: byte != 0
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((z & low7) + low7) | z) & ~low7;
  }
  static uint64_t equalBytes(uint64_t v, unsigned char c) {  // high bit: byte == c
    return ~nonZeroBytes(v ^ (0x0101010101010101ull * c)) & 0x8080808080808080ull;
  }
  uint64_t validBytes() const {
    uint64_t lower = bytes | 0x2020202020202020ull;
    return equalBytes(lower, 'a') | equalBytes(lower, 'c') | equalBytes(lower, 'g') | equalBytes(lower, 't');
  }
  bool allN() const { return (bytes | 0x2020202020202020ull) == 0x6E6E6E6E6E6E6E6Eull; }
  // The eight codes, the first byte's in bits 1-0.
  uint32_t codes() const {
    uint64_t t = ((bytes >> 1) ^ (bytes >> 2)) & 0x0303030303030303ull;
    t = (t | (t >> 6)) & 0x000F000F000F000Full;
    t = (t | (t >> 12)) & 0x000000FF000000FFull;
    return static_cast<uint32_t>((t | (t >> 24)) & 0xFFFF);
  }
};

// The portable kernel: a line at a time (memchr), runs of bases and of N
// eight bytes at a time, everything else in plain steps.
class PortableScanner {
 public:
  PortableScanner(const unsigned char* data, size_t size, SquashScan& out) : scan_(data, size, out) {}
  void run(size_t firstLineEnd);

 private:
  const unsigned char* takeBasesUpTo(const unsigned char* p, const unsigned char* stop);

  PlainScan scan_;
};

// Takes the bytes of [p, stop), none of them a line feed, as positions until a
// '>' is met. Returns where it stopped: `stop`, or the '>'. Runs of valid
// bases and of N go eight bytes at a time, and so does a shorter valid line
// end while eight bytes remain in the input; everything else byte by byte.
const unsigned char* PortableScanner::takeBasesUpTo(const unsigned char* p, const unsigned char* stop) {
  squashscan::ScanOutput& out = scan_.output();
  while (p < stop) {
    if (scan_.end() - p < 8) break;
    unsigned n = static_cast<unsigned>(std::min<ptrdiff_t>(8, stop - p));
    EightBytes eight = EightBytes::load(p);
    uint64_t wanted = 0x8080808080808080ull >> (8 * (8 - n));
    if ((eight.validBytes() & wanted) == wanted) {
      out.markValidity((1ull << n) - 1, n);
      out.take(eight.codes() & ((1u << (2 * n)) - 1), n);
      p += n;
    } else if (n == 8 && eight.allN()) {
      out.markValidity(0, 8);
      out.take(0, 8);
      p += 8;
    } else {
      for (const unsigned char* chunkEnd = p + n; p < chunkEnd; ++p) {
        if (*p == '>') return p;
        out.takeByte(*p);
      }
    }
  }
  for (; p < stop; ++p) {
    if (*p == '>') return p;
    out.takeByte(*p);
  }
  return p;
}

void PortableScanner::run(size_t firstLineEnd) {
  const unsigned char* p = scan_.start(firstLineEnd);
  const unsigned char* const end = scan_.end();
  while (p < end) {
    if (*p == '>') {
      bool afterHeader = false;
      p = scan_.step(p, afterHeader);
      if (p < end) p = scan_.step(p, afterHeader);  // the byte after a header, whatever it is
      continue;
    }
    if (*p == '\n') {  // a line feed not skipped: an invalid position
      scan_.output().takeByte(*p);
      p = scan_.advance(p);
      continue;
    }
    const unsigned char* stop = scan_.lineEnd(p);
    p = takeBasesUpTo(p, stop);
    if (p < stop) continue;  // a '>' inside the line
    p = stop < end ? stop + 1 : end;
  }
  scan_.finish();
}

void scanPortable(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out) {
  PortableScanner(data, size, out).run(firstLineEnd);
}

}  // namespace

std::vector<SquashScanKernel> squashScanKernels() {
  std::vector<SquashScanKernel> kernels{{"portable", scanPortable}};
  if (squashscan::avx2KernelRuns()) kernels.push_back({"avx2", squashscan::scanAvx2});
  return kernels;
}

void scanSquashInput(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out) {
  static const auto fastest = squashScanKernels().back().scan;
  fastest(data, size, firstLineEnd, out);
}
