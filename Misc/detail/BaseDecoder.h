#pragma once
// The base decoder of a squashed set: packed codes to letters, four bases per
// table lookup, with 'N' outside the valid runs. Shared by the tool's
// unsquash and SquashedSet::fetch, and driven directly by their tests.

#include <array>
#include <cstddef>
#include <cstdint>

#include "Misc/BaseSymbols.h"
#include "Misc/BaseTables.h"
#include "Misc/detail/SetLayout.h"

namespace packutils::detail {

inline constexpr uint64_t fastaLineLength = 60;

// Four packed bases (a byte, first base in bits 7-6) to their letters, upper
// or (with lowerCase) lower case.
constexpr std::array<std::array<char, 4>, 256> fourBaseNamesIn(bool lowerCase) {
  std::array<std::array<char, 4>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned i = 0; i < 4; ++i)
      table[byte][i] = static_cast<char>(baseNames[(byte >> (6 - 2 * i)) & 3] | (lowerCase ? 0x20 : 0));
  return table;
}
inline constexpr std::array<std::array<char, 4>, 256> fourBaseNames = fourBaseNamesIn(false);

// Writes the letters of the `count` positions from `position` to `out`, in
// lower case with `lowerCase`.
void decodeBases(const unsigned char* packed, uint64_t position, uint64_t count, char* out, bool lowerCase = false);

// Writes the letters of positions [begin, end) of a set that passed
// findDamage to `out`: 'N' outside the records ('n' and lower case with
// `lowerCase`). `region` is the first record ending at or after `begin`
// (firstRegionEndingAtOrAfter).
void decodePositions(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end, char* out,
                     bool lowerCase = false);

// The complement of a letter, case kept: A<->T, C<->G, the IUPAC pairs R<->Y,
// K<->M, B<->V, D<->H, U to A; anything else is its own.
unsigned char complementLetter(unsigned char letter);

// Writes the symbols of the `count` positions from `position` to `out`, all
// taken as valid bases.
void decodeBaseSymbols(const unsigned char* packed, uint64_t position, uint64_t count, unsigned char* out,
                       const BaseSymbols& symbols, bool complement);

// As decodePositions, in symbols: the invalid symbol outside the records.
void decodePositionSymbols(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end,
                           unsigned char* out, const BaseSymbols& symbols, bool complement);

// Reverses the order of `count` symbols of `width` bytes in place.
void reverseSymbols(unsigned char* symbols, size_t count, size_t width);

// The A, C, G and T among the valid positions of [begin, end), added to
// `counts`; `region` as for decodePositions.
void countPositionBases(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end,
                        std::array<uint64_t, 4>& counts);

// Upper-case letters (A, C, G, T, N) to lower case, in place.
inline void lowerCaseLetters(char* letters, size_t count) {
  for (size_t i = 0; i < count; ++i) letters[i] = static_cast<char>(letters[i] | 0x20);
}

// Reverses `letters` in place and complements each, case kept: A<->T, C<->G,
// the IUPAC pairs R<->Y, K<->M, B<->V, D<->H, U to A; anything else stays.
void reverseComplementLetters(char* letters, size_t count);

// The sequence of a set that passed findDamage, as FASTA lines: positions 0
// to the last record's last bound, 'N' outside the records, 60 per line, each
// line ended by a line break.
class SequenceLineDecoder {
 public:
  static constexpr size_t maxLineBytes = fastaLineLength + 1;

  // Starts at line `firstLine` (counted from 0): decoders started at
  // different lines may fill their lines side by side, on any threads.
  explicit SequenceLineDecoder(const SquashedSetView& set, uint64_t firstLine = 0);

  // The lines the whole sequence takes.
  uint64_t lineCount() const { return (end_ + fastaLineLength - 1) / fastaLineLength; }

  // Writes as many whole lines as fit in `capacity` bytes (at least
  // maxLineBytes) and returns the byte count; 0 once every line is out.
  size_t fill(char* out, size_t capacity);

 private:
  void fillPositions(char* out, uint64_t count);
  void loadRegion();

  SquashedSetView set_;
  uint64_t end_ = 0;       // one past the last valid position
  uint64_t position_ = 0;  // next position to write
  size_t region_ = 0;      // index of the record at or after position_
  uint64_t regionFirst_ = 0;
  uint64_t regionEnd_ = 0;  // one past the region's last bound
};

}  // namespace packutils::detail
