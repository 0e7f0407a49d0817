#pragma once
// The mask layer of the text scans: for short fields of known kinds (numbers,
// separators) at the start of a line, 32 bytes are classified at once and the
// fields read from the masks, so that no branch depends on a field's width
// and no field's place waits for the one before it. Callers keep the plain
// scans of Misc/detail/TextScan.h for whatever the masks do not settle; the
// kernels built on this layer are checked against them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Misc/ScoreSources.h"
#include "Misc/detail/CpuFeatures.h"
#include "Misc/detail/TextScan.h"

#ifdef PACKTOOL_HAS_SSE2
#include <emmintrin.h>
#endif

namespace packutils::detail {

// Bit i of each mask stands for byte i of 32 bytes.
struct ByteMasks {
  uint32_t digits;  // '0'..'9'
  uint32_t signs;   // '-', '+'
  uint32_t minus;   // '-'
  uint32_t blanks;  // ' '
  uint32_t tabs;    // '\t'
  uint32_t ends;    // '\n', NUL

  // Signs in `within` that are not followed by a digit.
  uint32_t barsSigns(uint32_t within) const { return (signs & within) << 1 & ~digits; }
  // Digit runs in `within` of more than shortNumberDigits digits (marked at
  // their eighth digit on), found by doubling.
  uint32_t longRuns(uint32_t within) const {
    uint32_t runs = digits & digits << 1;  // bit i: bytes i-1, i are digits
    runs &= runs << 2;                     // bytes i-3 to i
    runs &= runs << 4;                     // bytes i-7 to i
    return runs & within;
  }
  static constexpr unsigned shortNumberDigits = 7;
};

// Copies the token at `p` (a byte that is not white space or NUL) into `dst`
// with a NUL, `width` bytes at a time, and returns one past its end: the
// first white space or NUL. `copyBytes(p, dst)` copies the `width` bytes at
// p to dst and returns the mask of those at or below ' '. The text must be
// readable `width` bytes past the token's end. Null when the token, with
// `width` bytes to spare, does not fit `capacity`, or holds a control byte
// (`dst` is then unspecified).
// The token's end in a piece copied from `p` to `dst`, where `low` marks its
// bytes at or below ' ' (not none): the first one, if white space or NUL.
inline const char* endCopiedToken(const char* p, char* dst, uint32_t low) {
  unsigned at = static_cast<unsigned>(std::countr_zero(low));
  if (!isCSpace(p[at]) && p[at] != '\0') return nullptr;
  dst[at] = '\0';
  return p + at;
}

template <std::size_t width, typename CopyBytes>
inline const char* copyTokenBy(const char* p, char* dst, std::size_t capacity, CopyBytes copyBytes) {
  for (std::size_t copied = 0; copied + width < capacity; copied += width, p += width) {
    if (uint32_t low = copyBytes(p, dst + copied)) return endCopiedToken(p, dst + copied, low);
  }
  return nullptr;
}

#ifdef PACKTOOL_HAS_SSE2
// Copies 16 bytes from `p` to `dst`; returns the mask of those at or below ' '.
inline uint32_t copy16Bytes(const char* p, char* dst) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v)));
}

// copyTokenBy, 16 bytes at a time.
inline const char* copyToken(const char* p, char* dst, std::size_t capacity) {
  return copyTokenBy<16>(p, dst, capacity, copy16Bytes);
}

// The masks of the 32 bytes at `p`, which must be readable.
inline ByteMasks byteMasks(const char* p) {
  auto maskOf = [](__m128i low, __m128i high) {
    return static_cast<uint32_t>(_mm_movemask_epi8(low)) | static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
  };
  __m128i v[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))};
  __m128i digit[2], sign[2], minus[2], blank[2], tab[2], end[2];
  for (int h = 0; h < 2; ++h) {
    auto is = [&](char c) { return _mm_cmpeq_epi8(v[h], _mm_set1_epi8(c)); };
    digit[h] = _mm_and_si128(_mm_cmpgt_epi8(v[h], _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v[h], _mm_set1_epi8('9' + 1)));
    minus[h] = is('-');
    sign[h] = _mm_or_si128(minus[h], is('+'));
    blank[h] = is(' ');
    tab[h] = is('\t');
    end[h] = _mm_or_si128(is('\n'), is('\0'));
  }
  return {maskOf(digit[0], digit[1]), maskOf(sign[0], sign[1]), maskOf(minus[0], minus[1]), maskOf(blank[0], blank[1]),
          maskOf(tab[0], tab[1]), maskOf(end[0], end[1])};
}
#endif

// The number whose digit run begins at byte `start` of `p` and holds
// `digits` digits (1 to 8), negative when `negative`: eight bytes are loaded
// at the run and those past it shifted out, so no branch depends on the
// number's width. The eight bytes at `p + start` must be readable.
inline int32_t shortNumberAt(const char* p, unsigned start, unsigned digits, bool negative) {
  uint64_t word = loadWord(p + start) << (64 - 8 * digits) & 0x0F0F0F0F0F0F0F0Full;
  word = word * 10 + (word >> 8);  // pairs of digits in each 16-bit half
  word = ((word & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
          (word >> 16 & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >> 32;
  int32_t magnitude = static_cast<int32_t>(word);
  return negative ? -magnitude : magnitude;
}

// The numbers that begin in `within` of the 32 bytes at `p`, in order. No
// sign in `within` may bar a number (ByteMasks::barsSigns), and no run of
// digits be long (ByteMasks::longRuns); each run of digits is then one
// number, its sign the byte before it. The eight bytes at each run must be
// readable.
class NumberWalk {
 public:
  NumberWalk(const char* p, const ByteMasks& m, uint32_t within)
      : p_(p), digits_(m.digits), minusBefore_(m.minus << 1), starts_(m.digits & ~(m.digits << 1) & within) {}
  bool done() const { return starts_ == 0; }
  int count() const { return std::popcount(starts_); }
  // The next number; not done() first.
  int32_t next() {
    unsigned start = static_cast<unsigned>(std::countr_zero(starts_));
    starts_ &= starts_ - 1;
    unsigned digits = static_cast<unsigned>(std::countr_one(digits_ >> start));
    return shortNumberAt(p_, start, digits, (minusBefore_ >> start & 1) != 0);
  }

 private:
  const char* p_;
  uint32_t digits_;
  uint32_t minusBefore_;  // bit i: byte i - 1 is '-'
  uint32_t starts_;
};

// ---- Runs of fields read from byte masks

// True when every value fits `Value`, without a branch per value.
template <typename Value, typename Number, std::size_t count>
inline bool allInRange(const Number (&values)[count]) {
  bool inside = true;
  for (Number value : values) inside = inside & std::in_range<Value>(value);
  return inside;
}

// Reads tab-separated fields of `count` numbers from `place` on, as long as
// each is of the usual layout: blanks and `count` numbers of at most
// ByteMasks::shortNumberDigits digits before the field's first tab, line
// break or NUL, all within 32 bytes, each value within the range of `Value`
// (such a field reads as a "%d" per number would; any other is left to the
// caller's exact scan, which refuses an out-of-range value). Value b of
// field k goes to rows[b][k], from k = `first` on, and
// `first` is returned, counting the fields stored. Stops at a field of
// another layout and before field `columns`, `place` left at that field; or
// after a field ended by a line break or NUL, `place` then null. Nothing is
// decided from bytes past that end. `masksOf(p)` gives the ByteMasks of the
// 32 bytes at p, and `numbersOf(p, m, within, values)` the `count` numbers
// that begin in `within` (as NumberWalk reads them; checked to be `count`
// first); 32 bytes must be readable at each field and 8 after each number's
// start.
template <int count, typename Value, std::size_t columns, typename MasksOf, typename NumbersOf>
inline unsigned readPlainFields(const char*& place, Value (&rows)[count][columns], unsigned first,
                                MasksOf masksOf, NumbersOf numbersOf) {
  for (; first < columns; ++first) {
    ByteMasks m = masksOf(place);
    uint32_t stops = m.tabs | m.ends;
    if (stops == 0) break;
    unsigned length = static_cast<unsigned>(std::countr_zero(stops));
    uint32_t inside = (uint32_t{1} << length) - 1;
    if ((~(m.digits | m.signs | m.blanks) & inside) != 0 || m.barsSigns(inside) != 0 || m.longRuns(inside) != 0)
      break;
    if (NumberWalk(place, m, inside).count() != count) break;
    int32_t values[count];
    numbersOf(place, m, inside, values);
    if (!allInRange<Value>(values)) break;
    for (int b = 0; b < count; ++b) rows[b][first] = static_cast<Value>(values[b]);
    if ((m.tabs >> length & 1) == 0) {
      place = nullptr;
      return first + 1;
    }
    place += length + 1;
  }
  return first;
}

// The numbersOf of readPlainFields, one number after the other.
template <int count>
inline void walkNumbers(const char* p, const ByteMasks& m, uint32_t within, int32_t (&values)[count]) {
  NumberWalk numbers(p, m, within);
  for (int32_t& value : values) value = numbers.next();
}

// Reads the usual start of a line: blanks, tabs and `count` numbers of at
// most ByteMasks::shortNumberDigits digits, then, within the 32 bytes at
// `line`, the first byte of a token, which `copyTokenOf` copies into `dst`
// (as copyToken does). Returns one past the token; null, with `values` and
// `dst` unspecified, for any other line. `masksOf` and `numbersOf` as for
// readPlainFields.
template <int count, typename MasksOf, typename NumbersOf, typename CopyTokenOf>
inline const char* readPlainNumbersAndToken(const char* line, int32_t (&values)[count], char* dst,
                                            std::size_t capacity, MasksOf masksOf, NumbersOf numbersOf,
                                            CopyTokenOf copyTokenOf) {
  ByteMasks m = masksOf(line);
  uint32_t numberBytes = m.blanks | m.tabs | m.digits | m.signs;
  if (numberBytes == ~uint32_t{0}) return nullptr;
  unsigned tokenStart = static_cast<unsigned>(std::countr_one(numberBytes));
  char first = line[tokenStart];
  if (isCSpace(first) || first == '\0') return nullptr;
  uint32_t inside = (uint32_t{1} << tokenStart) - 1;
  if (m.barsSigns(inside) != 0 || m.longRuns(inside) != 0) return nullptr;
  if (NumberWalk(line, m, inside).count() != count) return nullptr;
  numbersOf(line, m, inside, values);
  return copyTokenOf(line + tokenStart, dst, capacity);
}

#ifdef PACKTOOL_HAS_AVX2
// The AVX2 forms (Misc/detail/TextScanAvx2.cpp), which read as the templates
// above with masks, numbers and copies made by AVX2; only where
// kernels::runs(kernels::Level::avx2).
unsigned readPlainFieldsAvx2(const char*& place, BaseScore (&rows)[numDifferentBases][maxSeqSize], unsigned first);
const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[3], char* dst, std::size_t capacity);
const char* readPlainNumbersAndTokenAvx2(const char* line, int32_t (&values)[4], char* dst, std::size_t capacity);
#endif

}  // namespace packutils::detail
