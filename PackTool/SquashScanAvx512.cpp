// The AVX-512 level of the squash scan: the AVX2 kernel's loop
// (SquashScanAvx2.cpp) with its own steady-block step, the path almost
// every byte of a chromosome takes. Per 64-byte block it needs one compare
// for the line feeds, one table lookup and compare for "every other byte is
// a letter of the current run and case", the codes from two shifts, and a
// VPCOMPRESSB into a register (the memory form is slow on some processors)
// that squeezes the line feeds out. The squeezed codes, one per byte, join
// the few left over from the blocks before in a second register (VPERMT2B);
// every 64 of them become four packed words in one 16-byte store. Nothing
// goes through memory but the input and the words, so that no load waits for
// a store; the scalar word writer sees only the codes before the first block
// and after the last.

#include "Misc/detail/CpuFeatures.h"
#include "PackTool/SquashScanCore.h"

#ifdef PACKTOOL_HAS_AVX512
// g++ 12 takes the deliberately undefined operands inside its own AVX-512
// intrinsics for uninitialised variables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

using namespace packutils::detail;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace squashscan {

namespace {

PACKTOOL_TARGET_AVX512 inline __m512i byteIndexes() {
  return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                          0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
}

// Sixteen bytes, one per 4 codes, from 64 code bytes: the first code of
// each 4 in the two most significant bits, each 16 codes in the stored order
// of a packed word.
PACKTOOL_TARGET_AVX512 inline __m128i packStoredOrder(__m512i codes) {
  const __m512i pairs = _mm512_maddubs_epi16(codes, _mm512_set1_epi16(0x0104));            // c0 * 4 + c1
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010010));           // c0 c1 c2 c3
  // Byte j of the 16 is 4 codes of word j / 4; its least significant byte
  // (j % 4 == 0) holds the word's last 4 codes.
  const __m512i order = _mm512_zextsi128_si512(_mm_setr_epi32(0x0004080C, 0x1014181C, 0x2024282C, 0x3034383C));
  return _mm512_castsi512_si128(_mm512_permutexvar_epi8(order, quads));
}

// Codes, one per byte (0 to 3), waiting to fill 64: bytes [end - count,
// end) of `bytes`.
struct HeldCodes {
  __m512i bytes;
  unsigned end, count;
};

// The writer's pending codes (0 to 31) as held codes; the packed words then
// start where the writer's would.
PACKTOOL_TARGET_AVX512 inline HeldCodes heldCodesOf(const PackedWordWriter& words) {
  // Byte j takes bits 2j.. of the pending codes.
  const __m512i shifts = _mm512_set_epi64(0, 0, 0, 0, 0x3E3C3A3836343230, 0x2E2C2A2826242220, 0x1E1C1A1816141210,
                                          0x0E0C0A0806040200);
  const __m512i codes =
      _mm512_multishift_epi64_epi8(shifts, _mm512_set1_epi64(static_cast<long long>(words.pendingCodes())));
  return {_mm512_and_si512(codes, _mm512_set1_epi8(3)), words.pendingCount(), words.pendingCount()};
}

// A word writer at `out` that holds `held` (fewer than 64 codes).
PACKTOOL_TARGET_AVX512 inline PackedWordWriter writerHolding(const HeldCodes& held, uint32_t* out) {
  const __m512i first = _mm512_add_epi8(byteIndexes(), _mm512_set1_epi8(static_cast<char>(held.end - held.count)));
  const __m512i codes = _mm512_maskz_permutexvar_epi8(_bzhi_u64(~0ull, held.count), first, held.bytes);
  const __m512i pairs = _mm512_maddubs_epi16(codes, _mm512_set1_epi16(0x0401));   // c0 + c1 * 4
  const __m512i quads = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00100001));  // c0 | c1 << 2 | ...
  const __m512i order = _mm512_zextsi128_si512(_mm_setr_epi32(0x0C080400, 0x1C181410, 0x2C282420, 0x3C383430));
  const __m128i packed = _mm512_castsi512_si128(_mm512_permutexvar_epi8(order, quads));  // first lowest
  PackedWordWriter words(out);
  words.append(static_cast<uint64_t>(_mm_cvtsi128_si64(packed)), held.count < 32 ? held.count : 32);
  words.append(static_cast<uint64_t>(_mm_extract_epi64(packed, 1)), held.count > 32 ? held.count - 32 : 0);
  return words;
}

// What tells a steady block's bytes apart: after xor with `caseFlip` every
// byte but the line feeds equals the entry of `letters` at its low nibble.
struct SteadyBytes {
  __m512i caseFlip, letters;
};
PACKTOOL_TARGET_AVX512 inline SteadyBytes steadyBytes(bool valid, bool lowerCase) {
  const SteadyLetters& letters = valid ? steadyBases : steadyN;
  return {_mm512_set1_epi8(lowerCase ? 0x20 : 0),
          _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(letters.ofNibble)))};
}

// The line feeds of the block at `p`, and whether every other byte is one
// of `bytes`.
struct SteadyTest {
  uint64_t lineFeeds;
  bool letters;
};
PACKTOOL_TARGET_AVX512 inline SteadyTest testSteady(__m512i block, const SteadyBytes& bytes) {
  const __m512i flipped = _mm512_xor_si512(block, bytes.caseFlip);
  const __m512i wanted = _mm512_shuffle_epi8(bytes.letters, _mm512_and_si512(flipped, _mm512_set1_epi8(0x0F)));
  const uint64_t lineFeeds = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('\n'));
  return {lineFeeds, (_mm512_cmpeq_epi8_mask(flipped, wanted) | lineFeeds) == ~0ull};
}

// The code of every byte: byte bits 1 and 2 xor bits 2 and 3. That of N is 0,
// as an invalid position's must be.
PACKTOOL_TARGET_AVX512 inline __m512i codesOf(__m512i block) {
  const __m512i x = _mm512_xor_si512(block, _mm512_srli_epi16(block, 1));
  return _mm512_and_si512(_mm512_srli_epi16(x, 1), _mm512_set1_epi8(3));
}

}  // namespace

PACKTOOL_TARGET_AVX512 const unsigned char* takeSteadyBlocksAvx512(PlainScan& scan, const unsigned char* p) {
  ScanOutput& out = scan.output();
  ScanOutput::Steady steady = out.beginSteady();
  const unsigned char* const end = scan.end();
  const unsigned char* const stop = scan.stop();
  const SteadyBytes bytes = steadyBytes(steady.valid, steady.lowerCase);
  uint64_t lineFeedBefore = 1;  // 1: a line feed first in the block is a position
  const unsigned char* q = p;
  if (!(q < stop && end - q >= 64)) return p;
  __m512i block = _mm512_loadu_si512(q);
  SteadyTest test = testSteady(block, bytes);
  if (!isSteady(test.lineFeeds, lineFeedBefore, test.letters)) return p;  // the setup below is not worth it

  HeldCodes held = heldCodesOf(steady.words);
  uint32_t* const first = steady.words.pendingWords();
  uint32_t* words = first;
  const __m512i indexes = byteIndexes();
  for (;;) {
    const __m512i codes = _mm512_maskz_compress_epi8(~test.lineFeeds, codesOf(block));
    const unsigned count = 64 - static_cast<unsigned>(std::popcount(test.lineFeeds));
    // The held codes, then the new ones: byte j of `joined` is held byte
    // held.end - held.count + j (the second table, indexes 64 on) for
    // j < held.count, else new byte j - held.count.
    const __m512i fromNew = _mm512_sub_epi8(indexes, _mm512_set1_epi8(static_cast<char>(held.count)));
    const __m512i fromHeld = _mm512_mask_add_epi8(fromNew, _bzhi_u64(~0ull, held.count), fromNew,
                                                  _mm512_set1_epi8(static_cast<char>(64 + held.end)));
    const __m512i joined = _mm512_permutex2var_epi8(codes, fromHeld, held.bytes);
    if (held.count + count >= 64) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(words), packStoredOrder(joined));
      words += 4;
      held = {codes, count, held.count + count - 64};
    } else {
      held = {joined, held.count + count, held.count + count};
    }
    lineFeedBefore = test.lineFeeds >> 63;
    q += 64;
    // The next page of the input early: the processor's own prefetch stops
    // at page ends, and this loop is fast enough to wait for memory.
    _mm_prefetch(reinterpret_cast<const char*>(q) + 4096, _MM_HINT_T0);
    if (!(q < stop && end - q >= 64)) break;
    block = _mm512_loadu_si512(q);
    test = testSteady(block, bytes);
    if (!isSteady(test.lineFeeds, lineFeedBefore, test.letters)) break;
  }
  const int32_t taken = static_cast<int32_t>((words - first) * 16 + held.count) -
                        static_cast<int32_t>(steady.words.pendingCount());
  steady.words = writerHolding(held, words);
  steady.positions += taken;
  out.endSteady(steady);
  return skipLineFeedAfterSteady(scan, q, lineFeedBefore);
}

}  // namespace squashscan

#endif
