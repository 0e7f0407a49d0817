#pragma once
// Scanning helpers over NUL-terminated text, with the C locale's rules: the
// white-space bytes are space, \t, \n, \v, \f and \r, whatever locale the
// process has set. They replace per-token stdio scans on the hot read paths,
// and are the plain reference of the mask layer (Misc/detail/TextScanMasks.h).

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace packutils::detail {


constexpr std::array<bool, 256> makeSpaceTable() {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
  return table;
}
inline constexpr std::array<bool, 256> spaceTable = makeSpaceTable();

inline bool isCSpace(char c) {
  return spaceTable[static_cast<unsigned char>(c)];
}

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipCSpace(const char* p) {
  while (isCSpace(*p)) ++p;
  return p;
}

// Reads the sign and digits of a decimal integer at `p` (no white space
// first). On success stores it, moves `p` past it and returns true. A value
// outside the 32-bit signed range is refused like a non-number (false, `p`
// unchanged), so no overflowed value is ever stored.
//
// Digit by digit on purpose: columns of numbers are regular enough for the
// branches to be predicted, and measured faster than word-at-a-time parsing.
inline bool scanSignedDigits(const char*& p, int32_t& value) {
  const char* q = p;
  bool negative = *q == '-';
  q += negative | (*q == '+');
  if (!isDecimalDigit(*q)) return false;
  uint64_t magnitude = 0;
  constexpr uint64_t limit = uint64_t{INT32_MAX} + 1;
  for (; isDecimalDigit(*q); ++q) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
    if (magnitude > limit) return false;
  }
  if (magnitude == limit && !negative) return false;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  p = q;
  return true;
}

constexpr uint64_t byteOnes = 0x0101010101010101ull;
constexpr uint64_t byteHighBits = 0x8080808080808080ull;

inline uint64_t loadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// The high bit of each byte of `x` that is not zero.
inline uint64_t nonZeroBytes(uint64_t x) {
  return (((x & ~byteHighBits) + ~byteHighBits) | x) & byteHighBits;
}

inline unsigned firstMarkedByte(uint64_t marks) {
  static_assert(std::endian::native == std::endian::little);
  return static_cast<unsigned>(std::countr_zero(marks)) >> 3;
}

// The first byte at or after `p` that is not a blank (' '), a word at a
// time; loads up to 7 bytes past it, which must be readable.
inline const char* skipBlanksPadded(const char* p) {
  for (;; p += 8)
    if (uint64_t marks = nonZeroBytes(loadWord(p) ^ (byteOnes * ' '))) return p + firstMarkedByte(marks);
}

// Reads a decimal integer as a "%d" conversion does: white space, an optional
// sign, one or more digits; overflow as for scanSignedDigits.
inline bool scanDecimalInt(const char*& p, int32_t& value) {
  const char* q = skipCSpace(p);
  if (!scanSignedDigits(q, value)) return false;
  p = q;
  return true;
}

// The first byte in [p, end) that is white space (or NUL, when `stopAtNul`),
// or `end`; no byte at or beyond `end` is read. Eight bytes at a time: both
// are at most ' ', so a word without a byte below 0x21 holds neither.
template <bool stopAtNul>
inline const char* findTokenEnd(const char* p, const char* end) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t highBits = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (((word - ones * 0x21) & ~word & highBits) != 0) break;
    p += 8;
  }
  while (p < end && !isCSpace(*p) && !(stopAtNul && *p == '\0')) ++p;
  return p;
}

// Finds the next token as a "%s" conversion does: skips white space and
// returns the length of the run of other bytes that follows (0 at the end of
// the text). `p` is left at the token's first byte.
inline std::size_t findToken(const char*& p) {
  p = skipCSpace(p);
  const char* end = p;
  // Bytes above ' ' are never white space or NUL: test them first.
  while (static_cast<unsigned char>(*end) > ' ' || (*end != '\0' && !isCSpace(*end))) ++end;
  return static_cast<std::size_t>(end - p);
}

// True when the text holds nothing but white space.
inline bool isBlankText(const char* p) { return *skipCSpace(p) == '\0'; }

}  // namespace packutils::detail
