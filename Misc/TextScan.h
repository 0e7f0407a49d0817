#pragma once
// Scanning helpers over NUL-terminated text, with the C locale's rules: the
// white-space bytes are space, \t, \n, \v, \f and \r, whatever locale the
// process has set. They replace per-token stdio scans on the hot read paths.

#include <array>
#include <cstddef>
#include <cstdint>

namespace textscan_detail {
constexpr std::array<bool, 256> makeSpaceTable() {
  std::array<bool, 256> table{};
  for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = true;
  return table;
}
inline constexpr std::array<bool, 256> spaceTable = makeSpaceTable();
}  // namespace textscan_detail

inline bool isCSpace(char c) {
  return textscan_detail::spaceTable[static_cast<unsigned char>(c)];
}

inline bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

inline const char* skipCSpace(const char* p) {
  while (isCSpace(*p)) ++p;
  return p;
}

// Reads a decimal integer as a "%d" conversion does: white space, an optional
// sign, one or more digits. On success stores it, moves `p` past it and returns
// true. A value outside the 32-bit signed range is refused like a non-number
// (false, `p` unchanged), so no overflowed value is ever stored.
bool scanDecimalInt(const char*& p, int32_t& value);

// Finds the next token as a "%s" conversion does: skips white space and
// returns the length of the run of other bytes that follows (0 at the end of
// the text). `p` is left at the token's first byte.
inline std::size_t findToken(const char*& p) {
  p = skipCSpace(p);
  const char* end = p;
  while (*end != '\0' && !isCSpace(*end)) ++end;
  return static_cast<std::size_t>(end - p);
}

// True when the text holds nothing but white space.
inline bool isBlankText(const char* p) { return *skipCSpace(p) == '\0'; }
