// The AVX2 forms of the mask-path readers: 32 bytes classified with one load
// and one compare per kind of byte, the numbers converted together, tokens
// copied 32 bytes at a time. Each reader is compiled for AVX2 as a whole
// (flattened into one function), so that no call separates its steps.

#include "Misc/TextScan.h"

#include <bit>
#include <cstring>

#ifdef PACKTOOL_HAS_AVX2_MASKS
#include <immintrin.h>

#define PACKTOOL_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace {

PACKTOOL_AVX2 inline uint32_t maskOf(__m256i bytes) { return static_cast<uint32_t>(_mm256_movemask_epi8(bytes)); }

PACKTOOL_AVX2 inline __m256i bytesEqual(__m256i v, char c) { return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(c)); }

PACKTOOL_AVX2 inline ByteMasks byteMasksAvx2(const char* p) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i digitValue = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  __m256i digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digitValue, _mm256_set1_epi8(9)), digitValue);
  __m256i minus = bytesEqual(v, '-');
  return {maskOf(digit),
          maskOf(_mm256_or_si256(minus, bytesEqual(v, '+'))),
          maskOf(minus),
          maskOf(bytesEqual(v, ' ')),
          maskOf(bytesEqual(v, '\t')),
          maskOf(_mm256_or_si256(bytesEqual(v, '\n'), bytesEqual(v, '\0')))};
}

// The `count` (at most four) numbers that begin in `within`, as NumberWalk
// reads them: each run of digits right-aligned in its own 64-bit lane with
// zeros before it, then all converted at once by pairs of digits, of pairs,
// of fours.
template <int count>
PACKTOOL_AVX2 inline void numbersAvx2(const char* p, const ByteMasks& m, uint32_t within, int32_t (&values)[count]) {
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
PACKTOOL_AVX2 inline const char* copyTokenAvx2(const char* p, char* dst, std::size_t capacity) {
  for (std::size_t copied = 0; copied + 32 < capacity; copied += 32, p += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + copied), v);
    if (uint32_t low = maskOf(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(' ')), v)))
      return endCopiedToken(p, dst + copied, low);
  }
  return nullptr;
}

}  // namespace

bool haveAvx2Masks() {
  static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("bmi2");
  return have;
}

PACKTOOL_AVX2 __attribute__((flatten)) unsigned readPlainFieldsAvx2(const char*& place, int16_t (&rows)[4][256],
                                                                     unsigned first) {
  return readPlainFields(place, rows, first, byteMasksAvx2, numbersAvx2<4>);
}

PACKTOOL_AVX2 __attribute__((flatten)) const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[3],
                                                                                 char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, values, dst, capacity, byteMasksAvx2, numbersAvx2<3>, copyTokenAvx2);
}

PACKTOOL_AVX2 __attribute__((flatten)) const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[4],
                                                                                 char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, values, dst, capacity, byteMasksAvx2, numbersAvx2<4>, copyTokenAvx2);
}

#endif
