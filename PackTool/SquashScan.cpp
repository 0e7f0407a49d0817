#include "PackTool/SquashScan.h"

#include <bit>
#include <cstring>
#include <utility>

#include "Misc/detail/ByteOrder.h"
#include "PackTool/SquashScanCore.h"

using namespace packutils::detail;

namespace squashscan {
size_t scanAvx2(PlainScan& scan, const unsigned char* data, size_t size, bool last);
size_t scanAvx512(PlainScan& scan, const unsigned char* data, size_t size, bool last);
}  // namespace squashscan

namespace {

using squashscan::PlainScan;

// What the scan needs to know of 32 input bytes, each described by the 2-bit
// field at bits 2i+1..2i (byte i).
struct Block {
  uint64_t codes;      // the code; 0 for an invalid byte
  uint64_t valid;      // 1 for a valid byte, plus 2 for a lower-case letter
  uint64_t lineFeeds;  // 1 for a line feed, 2 for a byte other than A, C, G, T, N (either case) or a line feed
};

constexpr uint64_t fieldLowBits = 0x5555555555555555ull;

// Joins neighbouring 16-bit halves: out[i] holds in[2i] in its low half and
// in[2i+1] in its high half, each `bits` wide.
template <int count, int bits>
inline void joinNeighbours(const unsigned char* in, unsigned char* out) {
  constexpr bool little = std::endian::native == std::endian::little;
  uint16_t lanes[count];
  std::memcpy(lanes, in, sizeof lanes);
  for (int i = 0; i < count; ++i) {
    const unsigned first = lanes[i] >> (little ? 0 : 8), second = lanes[i] >> (little ? 8 : 0);
    out[i] = static_cast<unsigned char>((first & ((1u << bits) - 1)) | (second << bits));
  }
}

// Classifies 32 bytes. The loops are plain so that the compiler turns them
// into vector operations: the first gives each byte its three fields (one
// byte each), the next two join neighbours until four fields fill a byte.
// The codes of A, C, G, T in either case are bits 1-2 of the byte xor bits 2-3.
inline Block classify(const unsigned char* p) {
  // The codes, the valid flags, the line feeds and 32 unused bytes, so that
  // each join fills whole vectors.
  unsigned char fields[128] = {};
  for (int i = 0; i < 32; ++i) {
    const unsigned char c = p[i], lower = c | 0x20;
    const unsigned char valid = (lower == 'a' ? 1 : 0) | (lower == 'c' ? 1 : 0) | (lower == 'g' ? 1 : 0) |
                                (lower == 't' ? 1 : 0);
    // Of A, C, G, T, N and a line feed, the lower-case letters are those with
    // bit 5 set: the case wherever a block is taken. Arithmetic, not
    // branches, so that the loop stays vectorised.
    const unsigned char lowerCase = (c >> 4) & 2;
    const unsigned char lineFeed = c == '\n' ? 1 : 0;
    const unsigned char other = static_cast<unsigned char>(((valid | (lower == 'n' ? 1 : 0) | lineFeed) ^ 1) << 1);
    fields[i] = ((c >> 1) ^ (c >> 2)) & (valid ? 3 : 0);
    fields[32 + i] = valid | lowerCase;
    fields[64 + i] = lineFeed | other;
  }
  unsigned char pairs[64], quads[32];
  joinNeighbours<64, 2>(fields, pairs);
  joinNeighbours<32, 4>(pairs, quads);
  return {loadLittleEndian64(quads), loadLittleEndian64(quads + 8), loadLittleEndian64(quads + 16)};
}

// Bit i is bit 2i of `x`.
inline uint32_t evenBits(uint64_t x) {
  x &= fieldLowBits;
  x = (x | (x >> 1)) & 0x3333333333333333ull;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FFull;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
  return static_cast<uint32_t>(x | (x >> 16));
}

// The portable kernel: 32 bytes at a time, taken whole when they hold only
// A, C, G, T, N (either case) and line feeds that the scan skips (each
// follows a byte taken as a position); those line feeds are squeezed out of
// the fields. Any other block, and the piece's last bytes, go through the
// plain steps.
class PortableScanner {
 public:
  // Works on a copy of the state, which the compiler keeps in registers.
  explicit PortableScanner(PlainScan& state) : state_(state), scan_(std::move(state)) {}
  size_t run(const unsigned char* data, size_t size, bool last);

 private:
  bool takeBlock(const unsigned char*& p);
  void takeSteadyBlocks(const unsigned char*& p);

  PlainScan& state_;
  PlainScan scan_;
};

// True when the block holds only A, C, G, T, N (either case) and line feeds
// that the scan skips.
inline bool isTakenWhole(const Block& b) {
  return (b.lineFeeds & ~fieldLowBits) == 0 && (b.lineFeeds & ((b.lineFeeds << 2) | 1)) == 0;
}

// Squeezes the line feeds out of the codes and valid fields of a block taken
// whole; returns the count of positions left.
inline unsigned squeezeLineFeeds(uint64_t lineFeeds, uint64_t& codes, uint64_t& valid) {
  unsigned count = 32;
  for (uint64_t lf = lineFeeds; lf != 0; --count) {  // highest first, so lower fields stay put
    const unsigned at = 63 - static_cast<unsigned>(std::countl_zero(lf));  // even, at least 2
    lf ^= 1ull << at;
    const uint64_t below = (1ull << at) - 1;
    codes = (codes & below) | ((codes >> 2) & ~below);
    valid = (valid & below) | ((valid >> 2) & ~below);
  }
  return count;
}

// Takes the blocks from `p` on that go on with the run and the case of the
// block before, as most blocks do (ScanOutput::Steady), with their state in
// locals; stops before any other block.
inline void PortableScanner::takeSteadyBlocks(const unsigned char*& p) {
  if (!scan_.output().canBeSteady()) return;
  squashscan::ScanOutput::Steady steady = scan_.output().beginSteady();
  const unsigned char* q = p;
  const unsigned char* const end = scan_.end();
  const unsigned char* const stop = scan_.stop();
  while (q < stop && end - q >= 32) {
    Block b = classify(q);
    const uint64_t positions = fieldLowBits & ~b.lineFeeds;  // the low bit of every field but line feeds
    if (!isTakenWhole(b) || (b.valid & fieldLowBits) != (steady.valid ? positions : 0) ||
        ((b.valid >> 1) & fieldLowBits) != (steady.lowerCase ? positions : 0)) {
      break;
    }
    const unsigned count = squeezeLineFeeds(b.lineFeeds, b.codes, b.valid);
    steady.words.append(b.codes, count);
    steady.positions += static_cast<int32_t>(count);
    q += 32;
    if ((b.lineFeeds >> 62) == 0 && q < end && *q == '\n') ++q;
  }
  p = q;
  scan_.output().endSteady(steady);
}

inline bool PortableScanner::takeBlock(const unsigned char*& p) {
  Block b = classify(p);
  if (!isTakenWhole(b)) return false;
  const unsigned count = squeezeLineFeeds(b.lineFeeds, b.codes, b.valid);
  const uint64_t allFields = count == 32 ? fieldLowBits : fieldLowBits & ((1ull << (2 * count)) - 1);
  const uint32_t all = count == 32 ? ~0u : (1u << count) - 1;
  const uint64_t valid = b.valid & fieldLowBits, lowerCase = (b.valid >> 1) & fieldLowBits;
  squashscan::ScanOutput& out = scan_.output();
  out.markValidity(valid == allFields ? all : valid == 0 ? 0 : evenBits(valid), count);
  out.markCase(lowerCase == 0 ? 0 : evenBits(lowerCase), count);
  if (b.lineFeeds != 0 && out.lineWidthPending()) out.endFirstLineAfter(std::countr_zero(b.lineFeeds) / 2);
  out.take(b.codes, count);
  p += 32;
  if ((b.lineFeeds >> 62) == 0 && p < scan_.end() && *p == '\n') {
    ++p;
    out.endFirstLineAfter(0);
  }
  return true;
}

size_t PortableScanner::run(const unsigned char* data, size_t size, bool last) {
  const unsigned char* p = scan_.resume(data, size, last);
  const unsigned char* const end = scan_.end();
  const unsigned char* const stop = scan_.stop();
  while (p < stop) {
    takeSteadyBlocks(p);
    if (p >= stop) break;
    if (end - p >= 32 && takeBlock(p)) continue;
    const unsigned char* blockEnd = end - p >= 32 ? p + 32 : end;
    while (p < blockEnd) p = scan_.step(p);
  }
  const size_t taken = scan_.suspend(p);
  state_ = std::move(scan_);
  return taken;
}

size_t scanPortable(PlainScan& scan, const unsigned char* data, size_t size, bool last) {
  return PortableScanner(scan).run(data, size, last);
}

}  // namespace

kernels::Kernels<SquashScanFunction> squashScanKernels() {
  return kernels::runnable<SquashScanFunction>({
      {kernels::Level::portable, scanPortable},
#ifdef PACKTOOL_HAS_AVX2
      {kernels::Level::avx2, squashscan::scanAvx2},
#endif
#ifdef PACKTOOL_HAS_AVX512
      {kernels::Level::avx512, squashscan::scanAvx512},
#endif
  });
}

SquashScanFunction chosenSquashScan() {
  static const SquashScanFunction chosen = kernels::chosen(squashScanKernels()).run;
  return chosen;
}

SquashScanner::SquashScanner(SquashScan& out, size_t largestText, size_t firstLineEnd, SquashScanFunction kernel)
    : state_(std::make_unique<PlainScan>(out, largestText, firstLineEnd)), kernel_(kernel) {}

SquashScanner::~SquashScanner() = default;

int32_t SquashScanner::positions() const { return state_->output().positions(); }

void scanSquashInput(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out,
                     SquashScanFunction kernel) {
  SquashScanner(out, size, firstLineEnd, kernel).scan(data, size, true);
}

namespace {

// The extra-file bytes the records of `scan` add since `counted`, which then
// counts them: records counted before are final but the last, which may
// have grown.
uint64_t addedExtrasBytes(const SquashScan& scan, bool recordsJoined, HeldOutput::Counted& counted) {
  if (scan.records.empty()) return 0;
  size_t i = counted.records > 0 ? counted.records - 1 : 0;
  uint64_t added = 0, last = 0;
  for (; i < scan.records.size(); ++i) {
    const bool continues = i == 0 ? counted.firstRecordContinues : recordsJoined;
    last = leastExtrasBytes(scan.records[i], continues);
    added += last;
  }
  added -= counted.lastRecordBytes;
  counted.records = scan.records.size();
  counted.lastRecordBytes = last;
  return added;
}

}  // namespace

bool HeldOutput::count(const SquashScan& scan, Counted& counted) {
  const uint64_t regions = regions_ += scan.regions.size() - counted.regions;
  const uint64_t indexBytes = indexBytes_ += scan.index.size() - counted.indexBytes;
  counted.regions = scan.regions.size();
  counted.indexBytes = scan.index.size();
  const uint64_t extrasBytes = limits_.extrasBytes == UINT64_MAX
                                   ? 0
                                   : extrasBytes_ += addedExtrasBytes(scan, limits_.recordsJoined, counted);
  const ScanStop over = scan.stopped != ScanStop::none    ? scan.stopped
                        : regions > limits_.regions       ? ScanStop::regions
                        : indexBytes > limits_.indexBytes ? ScanStop::index
                        : extrasBytes > limits_.extrasBytes ? ScanStop::extras
                                                            : ScanStop::none;
  if (over != ScanStop::none) {
    ScanStop none = ScanStop::none;
    stop_.compare_exchange_strong(none, over, std::memory_order_acq_rel);
  }
  return stopped() == ScanStop::none;
}

bool scanInSlices(SquashScanner& scanner, const unsigned char* data, size_t size, const SquashScan& scan,
                  HeldOutput& held, bool firstRecordContinues) {
  // Large enough that a kernel call per slice costs nothing; small enough
  // that what a slice adds (at most one region per two bytes) stays small
  // next to the limits.
  constexpr size_t slice = size_t{16} << 20;
  HeldOutput::Counted counted{.firstRecordContinues = firstRecordContinues};
  size_t at = 0, length = slice;
  for (;;) {
    if (!held.count(scan, counted)) return false;
    const bool last = size - at <= length;
    const size_t taken = scanner.scan(data + at, last ? size - at : length, last);
    if (last) return held.count(scan, counted);
    at += taken;
    length = taken == 0 ? 2 * length : slice;  // a header line that the slice does not finish
  }
}
