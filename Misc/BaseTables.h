#pragma once
// Base code tables and packed-word helpers.
//
// A base code is 0..3 for A, C, G, T. A packed word holds 16 codes, the first
// base in the two most significant bits; a packed byte holds four codes the
// same way (first base in bits 7-6). All tables are built at compile time from
// the rules below and live in read-only data; there is exactly one definition
// of each, used by the tool and the library alike.

#include <array>
#include <cstdint>

inline constexpr int numDifferentBases = 4;
inline constexpr int nc = 63;  // baseCodes entry of a byte without a code

namespace packutils::detail {
constexpr int32_t letterCode(unsigned c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return -1;
  }
}
constexpr std::array<int32_t, 256> makeCodeTable(int32_t dotCode, int32_t noCode) {
  std::array<int32_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    int32_t code = letterCode(c);
    table[c] = code >= 0 ? code : (c == '.' ? dotCode : noCode);
  }
  return table;
}
constexpr std::array<uint8_t, 256> makeReverseChar() {
  std::array<uint8_t, 256> table{};
  for (unsigned x = 0; x < 256; ++x) {
    unsigned out = 0;
    for (unsigned i = 0; i < 4; ++i) out = (out << 2) | (3 - ((x >> (2 * i)) & 3));
    table[x] = static_cast<uint8_t>(out);
  }
  return table;
}
}  // namespace packutils::detail

// Character to base code: A/a 0, C/c 1, G/g 2, T/t 3, every other byte 255.
inline constexpr std::array<int32_t, 256> whichBase = packutils::detail::makeCodeTable(255, 255);
// As whichBase, but '.' (no call) is 4 and every other byte is nc.
inline constexpr std::array<int32_t, 256> baseCodes = packutils::detail::makeCodeTable(4, nc);
// Base code to upper-case letter.
inline constexpr char baseNames[] = "ACGT";
// Read symbol (0..4) to character: the four bases and '.'.
inline constexpr char baseChars[] = "ACGT.";
// Reverse complement of a byte of four packed bases.
inline constexpr std::array<uint8_t, 256> reverseChar = packutils::detail::makeReverseChar();

// Writes the last `count` bases of `word` (its 2*count low bits), earliest
// first, to standard output as upper-case letters. A count of 0 or less
// writes nothing; a count above 16 is clamped to 16.
void printWord(uint32_t word, int32_t count);

// The complementary upper-case letter of A, C, G or T; '!' for anything else.
char reverseComp(char c);

// The last `length` bases of `word` as a NUL-terminated upper-case text. The
// text lives in one process-wide buffer of 10 bytes that every call
// overwrites (not reentrant). `length` is clamped to 1..9.
const char* getPrefixString(uint32_t word, uint32_t length);
