#pragma once
// The unsquasher's decoder, separate from its file handling so that the
// decoding can be driven (and compared with the plain per-base walk) directly.

#include <array>
#include <cstddef>
#include <cstdint>

#include "Misc/BaseTables.h"
#include "PackTool/RegionFileReading.h"

inline constexpr uint64_t fastaLineLength = 60;

// A squashed set in memory: the packed bytes of the .2bpb file (whole words
// only) and the region records of the .vld file (after its comment line).
struct SquashedSetView {
  const unsigned char* packed = nullptr;
  size_t wordCount = 0;
  const unsigned char* records = nullptr;
  size_t recordCount = 0;
};

enum class SetDamage { none, regionFile, packedFile };

// Which file of `set` is at fault, if any: records must have first <= last,
// be increasing and disjoint (regionFile), and end inside the words (packedFile).
SetDamage findDamage(const SquashedSetView& set);

// Four packed bases (a byte, first base in bits 7-6) to their letters.
inline constexpr std::array<std::array<char, 4>, 256> fourBaseNames = [] {
  std::array<std::array<char, 4>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned i = 0; i < 4; ++i) table[byte][i] = baseNames[(byte >> (6 - 2 * i)) & 3];
  return table;
}();

// Writes the letters of the `count` positions from `position` to `out`.
void decodeBases(const unsigned char* packed, uint64_t position, uint64_t count, char* out);

// The sequence of a set that passed findDamage, as FASTA lines: positions 0
// to the last record's last bound, 'N' outside the records, 60 per line, each
// line ended by a line break.
class SequenceLineDecoder {
 public:
  static constexpr size_t maxLineBytes = fastaLineLength + 1;

  explicit SequenceLineDecoder(const SquashedSetView& set);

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
