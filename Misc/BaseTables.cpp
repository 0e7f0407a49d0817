/*
 * Turns packed two-bit bases back into letters, and complements single letters.
 */
#include "Misc/BaseTables.h"

#include <algorithm>
#include <cstdio>

void printWord(uint32_t word, int32_t count) {
  if (count <= 0) return;
  count = std::min<int32_t>(count, 16);
  char text[16];
  // For count 3 the shifts are 4, 2 and 0, so the word 6 (binary 00 01 10) prints ACG.
  for (int32_t i = 0; i < count; ++i) text[i] = baseNames[(word >> (2 * (count - 1 - i))) & 3];
  std::fwrite(text, 1, static_cast<size_t>(count), stdout);
}

char reverseComp(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    default: return '!';
  }
}

const char* getPrefixString(uint32_t word, uint32_t length) {
  static char buffer[10];
  length = std::clamp<uint32_t>(length, 1, 9);
  buffer[length] = '\0';
  // Fills from the end because the last base sits in the lowest two bits.
  for (uint32_t p = length; p-- > 0;) {
    buffer[p] = baseNames[word & 3];
    word >>= 2;
  }
  return buffer;
}
