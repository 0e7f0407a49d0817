// The AVX2 scan kernel: 64 input bytes at a time, classified with vector
// compares into bit masks (line feeds, bytes other than A, C, G, T and N,
// valid bases, lower case, the two code bits); the line feeds are squeezed
// out of the masks with PEXT. A block is taken whole when it holds only
// A, C, G, T, N (either case) and line feeds that are skipped; any other
// block goes through the plain steps.

#include <bit>
#include <utility>

#include "Misc/detail/CpuFeatures.h"
#include "PackTool/SquashScanCore.h"

#ifdef PACKTOOL_HAS_AVX2
#include <immintrin.h>

using namespace packutils::detail;

namespace squashscan {

namespace {

struct BlockMasks {  // bit i describes byte i of the block
  uint64_t lineFeeds, others, valid, lowerCase, code0, code1;  // others: not A, C, G, T, N (either case) or a line feed
};                                                            // lowerCase: only where others is 0

PACKTOOL_TARGET_AVX2 inline BlockMasks classify32(const unsigned char* p) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  // For the low nibble of a, c, g, t, n (1, 3, 7, 4, 14) the lower-case letter; 0 never matches.
  const __m256i letterOfNibble = _mm256_setr_epi8(0, 'a', 0, 'c', 't', 0, 0, 'g', 0, 0, 0, 0, 0, 0, 'n', 0,  //
                                                  0, 'a', 0, 'c', 't', 0, 0, 'g', 0, 0, 0, 0, 0, 0, 'n', 0);
  const __m256i letter = _mm256_shuffle_epi8(letterOfNibble, _mm256_and_si256(bytes, _mm256_set1_epi8(0x0F)));
  const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
  const uint32_t baseOrN = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lower, letter)));
  // Bits of the byte moved to bit 7 for movemask (16-bit shifts: only bit 7 of
  // each byte is used). Of A, C, G, T and N only N has bit 3 set; of those
  // and a line feed, the lower-case letters are the ones with bit 5 set, so
  // that bit is the case wherever a block is taken.
  const uint32_t bit3 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(bytes, 4)));
  const uint32_t bit5 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(bytes, 2)));
  const uint32_t valid = baseOrN & ~bit3;
  // Code bit 0 is byte bit 1 xor bit 2, code bit 1 is bit 2 xor bit 3.
  const __m256i x = _mm256_xor_si256(bytes, _mm256_srli_epi16(bytes, 1));
  BlockMasks m;
  m.lineFeeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'))));
  m.others = ~(baseOrN | static_cast<uint32_t>(m.lineFeeds));
  m.valid = valid;
  m.lowerCase = bit5;
  m.code0 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 6))) & valid;
  m.code1 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 5))) & valid;
  return m;
}

PACKTOOL_TARGET_AVX2 inline BlockMasks classify64(const unsigned char* p) {
  const BlockMasks a = classify32(p), b = classify32(p + 32);
  return {a.lineFeeds | b.lineFeeds << 32, a.others | b.others << 32,       a.valid | b.valid << 32,
          a.lowerCase | b.lowerCase << 32, a.code0 | b.code0 << 32, a.code1 | b.code1 << 32};
}

// Codes of up to 32 positions from their two code-bit masks, first lowest.
PACKTOOL_TARGET_AVX2 inline uint64_t interleave(uint64_t code0, uint64_t code1) {
  return _pdep_u64(code0, 0x5555555555555555ull) | _pdep_u64(code1, 0xAAAAAAAAAAAAAAAAull);
}

// The kernel's loop, with the steady-block loop of its level: AVX2's own, or
// AVX-512's, which the AVX-512 level adds to this one.
template <SteadyBlocksFunction takeSteadyBlocks>
class Avx2Scanner {
 public:
  // Works on a copy of the state, which the compiler keeps in registers.
  explicit Avx2Scanner(PlainScan& state) : state_(state), scan_(std::move(state)) {}
  PACKTOOL_TARGET_AVX2 size_t run(const unsigned char* data, size_t size, bool last);

 private:
  PACKTOOL_TARGET_AVX2 bool takeBlock(const unsigned char*& p);
  PACKTOOL_TARGET_AVX2 void takePositions(BlockMasks m, uint64_t bytes);
  PACKTOOL_TARGET_AVX2 void markRecord(uint64_t lowerCase, uint64_t lineFeeds, unsigned count);

  PlainScan& state_;
  PlainScan scan_;
};

// Takes the 64 bytes at `p` when every line feed among them is one that the
// scan skips (each follows a byte taken as a position) and every other byte
// is A, C, G, T or N (either case), a position. Moves `p` past the block and
// the line feed that may follow it. For any other block, takes the bytes
// before the first that the plain steps must take (a header's '>', another
// letter, a line feed taken as a position), moves `p` to that byte and
// returns false: so a header costs no plain steps over the bytes before it.
template <SteadyBlocksFunction takeSteadyBlocks>
PACKTOOL_TARGET_AVX2 inline bool Avx2Scanner<takeSteadyBlocks>::takeBlock(const unsigned char*& p) {
  const BlockMasks m = classify64(p);
  const uint64_t stepped = m.others | (m.lineFeeds & ((m.lineFeeds << 1) | 1));
  if (stepped != 0) [[unlikely]] {
    // The bytes before it hold a position at least: a line feed at byte 0 is stepped.
    const unsigned before = static_cast<unsigned>(std::countr_zero(stepped));
    if (before > 0) {
      takePositions(m, (uint64_t{1} << before) - 1);
      p += before;
    }
    return false;
  }
  takePositions(m, ~0ull);
  p += 64;
  if ((m.lineFeeds >> 63) == 0 && p < scan_.end() && *p == '\n') {
    ++p;
    scan_.output().endFirstLineAfter(0);
  }
  return true;
}

// Takes the block's bytes that are set in `bytes` (the first ones, a
// position at least), which hold only positions of A, C, G, T and N and
// line feeds that the scan skips.
template <SteadyBlocksFunction takeSteadyBlocks>
PACKTOOL_TARGET_AVX2 inline void Avx2Scanner<takeSteadyBlocks>::takePositions(BlockMasks m, uint64_t bytes) {
  ScanOutput& out = scan_.output();
  m.lineFeeds &= bytes;
  const uint64_t keep = ~m.lineFeeds & bytes;
  m.lowerCase &= bytes;
  // Most blocks go on with the record's case: nothing to mark.
  const bool keepsRecord = out.keepsRecord(m.lowerCase, keep);
  unsigned count = 64;
  if (keep != ~0ull) {
    count = static_cast<unsigned>(std::popcount(keep));
    m.valid = _pext_u64(m.valid, keep);
    m.code0 = _pext_u64(m.code0, keep);
    m.code1 = _pext_u64(m.code1, keep);
  }
  out.markValidity(m.valid, count);
  if (!keepsRecord) [[unlikely]] markRecord(m.lowerCase, m.lineFeeds, count);
  const unsigned low = count < 32 ? count : 32;
  out.take(interleave(m.code0 & 0xFFFFFFFFu, m.code1 & 0xFFFFFFFFu), low);
  if (count > 32) out.take(interleave(m.code0 >> 32, m.code1 >> 32), count - 32);
}

// What the steady-block loop needs of 32 bytes (bit i: byte i): the line
// feeds, whether every other byte is a letter of the run and case (see
// SteadyLetters), and the two code bits of every byte.
struct SteadyMasks {
  uint32_t lineFeeds, letters, code0, code1;
};
PACKTOOL_TARGET_AVX2 inline SteadyMasks steadyMasks(const unsigned char* p, __m256i caseFlip, __m256i letters) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i flipped = _mm256_xor_si256(bytes, caseFlip);
  const __m256i wanted = _mm256_shuffle_epi8(letters, _mm256_and_si256(flipped, _mm256_set1_epi8(0x0F)));
  const __m256i lineFeeds = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\n'));
  // Code bit 0 is byte bit 1 xor bit 2, code bit 1 is bit 2 xor bit 3 (0 and 0 for N).
  const __m256i x = _mm256_xor_si256(bytes, _mm256_srli_epi16(bytes, 1));
  return {static_cast<uint32_t>(_mm256_movemask_epi8(lineFeeds)),
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(flipped, wanted), lineFeeds))),
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 6))),
          static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(x, 5)))};
}

// Takes the blocks from `p` on that go on with the run and the case of the
// block before, as most blocks do (ScanOutput::Steady), with their state in
// registers; stops before any other block.
PACKTOOL_TARGET_AVX2 inline const unsigned char* takeSteadyBlocksAvx2(PlainScan& scan, const unsigned char* p) {
  ScanOutput& out = scan.output();
  ScanOutput::Steady steady = out.beginSteady();
  const __m256i caseFlip = _mm256_set1_epi8(steady.lowerCase ? 0x20 : 0);
  const __m256i letters = _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>((steady.valid ? steadyBases : steadyN).ofNibble)));
  const unsigned char* q = p;
  const unsigned char* const end = scan.end();
  const unsigned char* const stop = scan.stop();
  uint64_t lineFeedBefore = 1;
  while (q < stop && end - q >= 64) {
    const SteadyMasks a = steadyMasks(q, caseFlip, letters), b = steadyMasks(q + 32, caseFlip, letters);
    const uint64_t lineFeeds = a.lineFeeds | uint64_t{b.lineFeeds} << 32;
    if (!isSteady(lineFeeds, lineFeedBefore, (a.letters & b.letters) == ~0u)) break;
    const uint64_t keep = ~lineFeeds;
    const unsigned count = 64 - static_cast<unsigned>(std::popcount(lineFeeds));
    const uint64_t code0 = _pext_u64(a.code0 | uint64_t{b.code0} << 32, keep);
    const uint64_t code1 = _pext_u64(a.code1 | uint64_t{b.code1} << 32, keep);
    steady.words.appendWhole(interleave(code0 & 0xFFFFFFFFu, code1 & 0xFFFFFFFFu));
    steady.words.append(interleave(code0 >> 32, code1 >> 32), count - 32);
    steady.positions += static_cast<int32_t>(count);
    lineFeedBefore = lineFeeds >> 63;
    q += 64;
  }
  out.endSteady(steady);
  return skipLineFeedAfterSteady(scan, q, lineFeedBefore);
}

// What a block changes of the record besides its length (see takeBlock):
// out of the loop, which it seldom runs in.
template <SteadyBlocksFunction takeSteadyBlocks>
[[gnu::noinline]] PACKTOOL_TARGET_AVX2 void Avx2Scanner<takeSteadyBlocks>::markRecord(uint64_t lowerCase, uint64_t lineFeeds, unsigned count) {
  ScanOutput& out = scan_.output();
  if (lineFeeds != 0) {
    if (out.lineWidthPending()) out.endFirstLineAfter(static_cast<unsigned>(std::countr_zero(lineFeeds)));
    lowerCase = _pext_u64(lowerCase, ~lineFeeds);
  }
  out.markCase(lowerCase, count);
}

// The portable kernel's loop with 64-byte blocks. It is written out here, not
// shared, so that the AVX2 block step inlines into it: a shared template
// compiled without AVX2 could only call the step.
template <SteadyBlocksFunction takeSteadyBlocks>
PACKTOOL_TARGET_AVX2 size_t Avx2Scanner<takeSteadyBlocks>::run(const unsigned char* data, size_t size, bool last) {
  const unsigned char* p = scan_.resume(data, size, last);
  const unsigned char* const end = scan_.end();
  const unsigned char* const stop = scan_.stop();
  while (p < stop) {
    if (scan_.output().canBeSteady()) p = takeSteadyBlocks(scan_, p);
    if (p >= stop) break;
    const unsigned char* blockEnd = end - p >= 64 ? p + 64 : end;
    if (end - p >= 64) {
      if (takeBlock(p)) continue;
      // A header ends the record: the blocks after it start afresh.
      if (*p == '>') {
        p = scan_.takeHeader(p);
        continue;
      }
    }
    while (p < blockEnd) p = scan_.step(p);
  }
  const size_t taken = scan_.suspend(p);
  state_ = std::move(scan_);
  return taken;
}

}  // namespace

size_t scanAvx2(PlainScan& scan, const unsigned char* data, size_t size, bool last) {
  return Avx2Scanner<takeSteadyBlocksAvx2>(scan).run(data, size, last);
}

#ifdef PACKTOOL_HAS_AVX512
size_t scanAvx512(PlainScan& scan, const unsigned char* data, size_t size, bool last) {
  return Avx2Scanner<takeSteadyBlocksAvx512>(scan).run(data, size, last);
}
#endif

}  // namespace squashscan

#endif
