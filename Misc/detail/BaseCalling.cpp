// The base-calling kernel of the quality-value reader: each position's
// letter from the four values of the table.

#include "Misc/detail/BaseCalling.h"

#include <algorithm>
#include <array>
#include <bit>

#ifdef PACKTOOL_HAS_SSE2
#include <emmintrin.h>
#endif

#include "Misc/BaseTables.h"

namespace packutils::detail {

namespace {

// The letter of each pattern of bases that hold the highest value (bit b for
// base b): that base alone, else '.'.
constexpr std::array<char, 16> makeCallTable() {
  std::array<char, 16> table{};
  for (unsigned pattern = 0; pattern < 16; ++pattern)
    table[pattern] = std::popcount(pattern) == 1 ? baseNames[std::countr_zero(pattern)] : '.';
  return table;
}
constexpr std::array<char, 16> callTable = makeCallTable();

// The base with the highest value; '.' when the highest value is shared.
// Without branches: which base wins is as good as random.
char callBase(const BaseScore (&values)[numDifferentBases]) {
  BaseScore max = std::max(std::max(values[0], values[1]), std::max(values[2], values[3]));
  unsigned pattern = unsigned{values[0] == max} | unsigned{values[1] == max} << 1 |
                     unsigned{values[2] == max} << 2 | unsigned{values[3] == max} << 3;
  return callTable[pattern];
}

void callPortable(const BaseCallTable& table, unsigned count, char* letters) {
  for (unsigned p = 0; p < count; ++p) {
    BaseScore values[numDifferentBases];
    for (int b = 0; b < numDifferentBases; ++b) values[b] = table[b][p];
    letters[p] = callBase(values);
  }
}

#ifdef PACKTOOL_HAS_SSE2
// Eight positions at a time.
void callSse2(const BaseCallTable& table, unsigned count, char* letters) {
  static_assert(maxSeqSize % 8 == 0);
  auto row = [&](int base, unsigned p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[base][p])); };
  auto letter = [](char c) { return _mm_set1_epi16(c); };
  for (unsigned p = 0; p < count; p += 8) {
    __m128i a = row(0, p), c = row(1, p), g = row(2, p), t = row(3, p);
    __m128i max = _mm_max_epi16(_mm_max_epi16(a, c), _mm_max_epi16(g, t));
    __m128i atMax[4] = {_mm_cmpeq_epi16(a, max), _mm_cmpeq_epi16(c, max), _mm_cmpeq_epi16(g, max),
                        _mm_cmpeq_epi16(t, max)};
    // Each base at the maximum adds -1: one base alone gives -1.
    __m128i sharers = _mm_add_epi16(_mm_add_epi16(atMax[0], atMax[1]), _mm_add_epi16(atMax[2], atMax[3]));
    __m128i alone = _mm_cmpeq_epi16(sharers, _mm_set1_epi16(-1));
    __m128i named = _mm_setzero_si128();
    for (int b = 0; b < numDifferentBases; ++b) named = _mm_or_si128(named, _mm_and_si128(atMax[b], letter(baseNames[b])));
    __m128i called = _mm_or_si128(_mm_and_si128(alone, named), _mm_andnot_si128(alone, letter('.')));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(letters + p), _mm_packus_epi16(called, called));
  }
}
#endif

}  // namespace

kernels::Kernels<BaseCallFunction> baseCallKernels() {
  return kernels::runnable<BaseCallFunction>({
      {kernels::Level::portable, callPortable},
#ifdef PACKTOOL_HAS_SSE2
      {kernels::Level::sse2, callSse2},
#endif
  });
}

void callPositionsOf(const BaseCallTable& table, unsigned count, char* letters) {
  static const BaseCallFunction chosen = kernels::chosen(baseCallKernels()).run;
  chosen(table, count, letters);
}

}  // namespace packutils::detail
