// The AVX2 forms of the mask-path readers: 32 bytes classified with one load
// and one compare per kind of byte, the numbers converted together, tokens
// copied 32 bytes at a time; the quality-value fields' numbers gathered by
// shuffles kept per digit map (FieldLayout). Each reader is compiled for
// AVX2 as a whole (flattened into one function), so that no call separates
// its steps.

#include "Misc/detail/TextScanMasks.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#ifdef PACKTOOL_HAS_AVX2
#include <immintrin.h>

namespace packutils::detail {

namespace {

PACKTOOL_TARGET_AVX2 inline uint32_t maskOf(__m256i bytes) { return static_cast<uint32_t>(_mm256_movemask_epi8(bytes)); }

// The bytes the masks are made with, pinned in registers across a loop over
// fields: left to itself, the compiler builds them again for every field.
struct MaskConstants {
  __m256i zeroDigit = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9), minus = _mm256_set1_epi8('-'),
          plus = _mm256_set1_epi8('+'), blank = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t'),
          lineBreak = _mm256_set1_epi8('\n');

  PACKTOOL_TARGET_AVX2 MaskConstants() {
    for (__m256i* k : {&zeroDigit, &nine, &minus, &plus, &blank, &tab, &lineBreak}) __asm__("" : "+x"(*k));
  }

  PACKTOOL_TARGET_AVX2 ByteMasks of(const char* p) const {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i digitValue = _mm256_sub_epi8(v, zeroDigit);
    __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digitValue, nine), digitValue);
    __m256i isMinus = _mm256_cmpeq_epi8(v, minus);
    __m256i end = _mm256_or_si256(_mm256_cmpeq_epi8(v, lineBreak), _mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
    return {maskOf(digit),
            maskOf(_mm256_or_si256(isMinus, _mm256_cmpeq_epi8(v, plus))),
            maskOf(isMinus),
            maskOf(_mm256_cmpeq_epi8(v, blank)),
            maskOf(_mm256_cmpeq_epi8(v, tab)),
            maskOf(end)};
  }
};

// The same masks with plain constants, for the pipeline lines, where there is
// no loop to pin them over: built through MaskConstants, the pipeline reader
// measured half again slower.
PACKTOOL_TARGET_AVX2 inline ByteMasks byteMasksAvx2(const char* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i digitValue = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digitValue, _mm256_set1_epi8(9)), digitValue);
  __m256i minus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('-'));
  return {maskOf(digit),
          maskOf(_mm256_or_si256(minus, _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')))),
          maskOf(minus),
          maskOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' '))),
          maskOf(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))),
          maskOf(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(v, _mm256_setzero_si256())))};
}

// The `count` (at most four) numbers that begin in `within`, as NumberWalk
// reads them: each run of digits right-aligned in its own 64-bit lane with
// zeros before it, then all converted at once by pairs of digits, of pairs,
// of fours.
template <int count>
PACKTOOL_TARGET_AVX2 inline void numbersAvx2(const char* p, const ByteMasks& m, uint32_t within, int32_t (&values)[count]) {
  static_assert(count <= 4);
  uint32_t starts = m.digits & ~(m.digits << 1) & within;
  uint32_t minusBefore = m.minus << 1;
  long long words[4] = {};
  bool negative[count];
  for (int k = 0; k < count; ++k) {
    unsigned start = static_cast<unsigned>(std::countr_zero(starts));
    starts &= starts - 1;
    unsigned digits = static_cast<unsigned>(std::countr_one(m.digits >> start));
    uint64_t word;
    std::memcpy(&word, p + start, 8);
    words[k] = static_cast<long long>(word << (64 - 8 * digits));
    negative[k] = (minusBefore >> start & 1) != 0;
  }
  __m256i v = _mm256_and_si256(_mm256_setr_epi64x(words[0], words[1], words[2], words[3]), _mm256_set1_epi8(0x0F));
  v = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010A));  // 10 * first + second digit
  v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));  // 100 * first + second pair
  v = _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(v, 32));
  alignas(32) uint64_t magnitudes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(magnitudes), v);
  for (int k = 0; k < count; ++k) {
    int32_t magnitude = static_cast<int32_t>(magnitudes[k]);
    values[k] = negative[k] ? -magnitude : magnitude;
  }
}

// copyTokenBy, 32 bytes at a time; its loop written out, as the compiler
// keeps a call for the bytes' copy otherwise.
PACKTOOL_TARGET_AVX2 inline const char* copyTokenAvx2(const char* p, char* dst, std::size_t capacity) {
  for (std::size_t copied = 0; copied + 32 < capacity; copied += 32, p += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + copied), v);
    if (uint32_t low = maskOf(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(' ')), v)))
      return endCopiedToken(p, dst + copied, low);
  }
  return nullptr;
}

// Where the four numbers of a field lie, by the field's digit map: fields
// of one file mostly share a few maps, so the shuffles that gather each
// number's digits are built once per map and kept.
struct FieldLayout {
  uint32_t digits = 0;
  bool fourShortNumbers = false;  // exactly four runs, none long
  __m256i fromLow, fromHigh;      // vpshufb indices into bytes 0-15, 16-31
  __m256i signBits;               // per number: the bit of the byte before it

  // The four numbers of the field at `p` (32 bytes readable) whose minus
  // map is `minus`, in 64-bit lanes.
  PACKTOOL_TARGET_AVX2 __m256i numbers(const char* p, uint32_t minus) const {
    __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    __m256i v = _mm256_or_si256(_mm256_shuffle_epi8(low, fromLow), _mm256_shuffle_epi8(high, fromHigh));
    v = _mm256_and_si256(v, _mm256_set1_epi8(0x0F));
    v = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x010A));   // 10 * first + second digit
    v = _mm256_madd_epi16(v, _mm256_set1_epi32(0x00010064));  // 100 * first + second pair
    v = _mm256_add_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(v, 32));
    __m256i negative = _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(minus), signBits), signBits);
    return _mm256_sub_epi64(_mm256_xor_si256(v, negative), negative);
  }

  // Each run of digits right-aligned in its own eight bytes, zeros before.
  // Rare, and kept out of the readers' loops, whose registers it would take.
  PACKTOOL_TARGET_AVX2 __attribute__((noinline, cold)) void build(uint32_t digitMap) {
    digits = digitMap;
    uint32_t starts = digitMap & ~(digitMap << 1);
    ByteMasks m{};
    m.digits = digitMap;
    fourShortNumbers = std::popcount(starts) == 4 && m.longRuns(~uint32_t{0}) == 0;
    alignas(32) uint8_t low[32], high[32];
    alignas(32) uint64_t bits[4] = {};
    std::memset(low, 0x80, sizeof low);
    std::memset(high, 0x80, sizeof high);
    for (unsigned k = 0; k < 4 && fourShortNumbers; ++k) {
      unsigned start = static_cast<unsigned>(std::countr_zero(starts));
      starts &= starts - 1;
      unsigned count = static_cast<unsigned>(std::countr_one(digitMap >> start));
      for (unsigned j = 8 - count; j < 8; ++j) {
        unsigned from = start + count - 8 + j;
        (from < 16 ? low : high)[8 * k + j] = static_cast<uint8_t>(from % 16);
      }
      bits[k] = start > 0 ? uint64_t{1} << (start - 1) : uint64_t{1} << 40;  // no sign before the field
    }
    fromLow = _mm256_load_si256(reinterpret_cast<const __m256i*>(low));
    fromHigh = _mm256_load_si256(reinterpret_cast<const __m256i*>(high));
    signBits = _mm256_load_si256(reinterpret_cast<const __m256i*>(bits));
  }
};

// Building a layout costs more than reading a field without one, so a miss
// builds only into an empty slot, or into one that has missed `patience`
// times in a row; otherwise the field is read without a layout. On fields of
// free width (one space between numbers from -40 to 40: some 256 digit maps)
// a 64-slot cache that built on every miss read 0.63 M lines/s, below the
// SSE2 kernel's 1.05 M; this one reads 1.7 M, and 1.8 M on fixed widths.
class FieldLayouts {
 public:
  // The layout of `digits`, or null when none is kept for it.
  PACKTOOL_TARGET_AVX2 const FieldLayout* find(uint32_t digits) {
    unsigned slot = (digits * 0x9E3779B1u) >> (32 - slotBits);
    FieldLayout& layout = slots_[slot];
    if (layout.digits == digits) {
      misses_[slot] = 0;
      return &layout;
    }
    if (layout.digits != 0 && ++misses_[slot] < patience) return nullptr;
    misses_[slot] = 0;
    layout.build(digits);
    return &layout;
  }

 private:
  static constexpr unsigned slotBits = 8;
  static constexpr uint8_t patience = 8;
  FieldLayout slots_[1u << slotBits];  // a map of 0 holds no numbers: empty slots are right
  uint8_t misses_[1u << slotBits] = {};
};

thread_local FieldLayouts fieldLayouts;

}  // namespace

PACKTOOL_TARGET_AVX2 __attribute__((flatten)) unsigned readPlainFieldsAvx2(const char*& fieldsPlace,
                                                                     BaseScore (&rows)[numDifferentBases][maxSeqSize],
                                                                     unsigned first) {
  FieldLayouts& layouts = fieldLayouts;
  const MaskConstants masks;
  const char* place = fieldsPlace;  // in a register, not through the reference
  for (; first < maxSeqSize; ++first) {
    ByteMasks m = masks.of(place);
    uint32_t stops = m.tabs | m.ends;
    if (stops == 0) break;
    unsigned length = static_cast<unsigned>(std::countr_zero(stops));
    uint32_t inside = (uint32_t{1} << length) - 1;
    if ((~(m.digits | m.signs | m.blanks) & inside) != 0 || m.barsSigns(inside) != 0) break;
    if (const FieldLayout* layout = layouts.find(m.digits & inside)) {
      if (!layout->fourShortNumbers) break;
      alignas(32) int64_t values[4];
      _mm256_store_si256(reinterpret_cast<__m256i*>(values), layout->numbers(place, m.minus));
      if (!allInRange<BaseScore>(values)) break;
      for (int b = 0; b < 4; ++b) rows[b][first] = static_cast<BaseScore>(values[b]);
    } else {
      if (m.longRuns(inside) != 0 || NumberWalk(place, m, inside).count() != 4) break;
      int32_t values[4];
      numbersAvx2<4>(place, m, inside, values);
      if (!allInRange<BaseScore>(values)) break;
      for (int b = 0; b < 4; ++b) rows[b][first] = static_cast<BaseScore>(values[b]);
    }
    if ((m.tabs >> length & 1) == 0) {
      fieldsPlace = nullptr;
      return first + 1;
    }
    place += length + 1;
  }
  fieldsPlace = place;
  return first;
}

PACKTOOL_TARGET_AVX2 __attribute__((flatten)) const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[3],
                                                                                 char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, values, dst, capacity, byteMasksAvx2, numbersAvx2<3>, copyTokenAvx2);
}

PACKTOOL_TARGET_AVX2 __attribute__((flatten)) const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[4],
                                                                                 char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, values, dst, capacity, byteMasksAvx2, numbersAvx2<4>, copyTokenAvx2);
}

}  // namespace packutils::detail

#endif
