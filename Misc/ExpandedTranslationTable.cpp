/*
 * Prepares the shifts and the character-pair table that translate uses for one oligo length.
 */
#include "Misc/ExpandedTranslationTable.h"

#include "Misc/Fail.h"

ExpandedTranslationTable::ExpandedTranslationTable(int oligoLength) {
  if (oligoLength < 16 || oligoLength > 32) fail("Error in ExpandedTranslationTable: oligo length must be 16 to 32");
  oddLength_ = (oligoLength & 1) != 0;
  // A length of 21 gives (21 - 16) >> 1 = 2 pairs: 1 single character + 4 + 16 = 21.
  numHighPairs_ = (oligoLength - 16) >> 1;
  rightShift_ = 64 - 2 * oligoLength;
  carryShift_ = 2 * oligoLength - 32;
  for (unsigned c2 = 0; c2 < 256; ++c2) {
    for (unsigned c1 = 0; c1 < 256; ++c1) {
      bool bothBases = whichBase[c1] != 255 && whichBase[c2] != 255;
      pairTable_[c1 + 256 * c2] = bothBases ? static_cast<uint32_t>((whichBase[c1] << 2) | whichBase[c2]) : 255;
    }
  }
}
