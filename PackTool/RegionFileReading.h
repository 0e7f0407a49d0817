#pragma once
// Reading the region file of a squashed set: a comment line ended by a line
// break, then 8-byte records. The layout carries no count, so readers derive
// it from the file length and must refuse a region part that is not whole.

#include <cstddef>
#include <cstdint>

#include "Misc/SquashedSetFormat.h"

inline constexpr size_t regionRecordSize = sizeof(ValidRegion);

// Host-independent: the fields are little-endian on disk whatever the host.
inline uint32_t readLittleEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

inline ValidRegion readRegionRecord(const unsigned char* bytes) {
  return {readLittleEndian32(bytes), readLittleEndian32(bytes + 4)};
}

// The number of records of a region file of `fileSize` bytes whose comment
// line break is at `lineBreakOffset`; false when the region part is not a
// whole number of records.
inline bool countRegionRecords(uint64_t fileSize, uint64_t lineBreakOffset, uint64_t& count) {
  uint64_t regionBytes = fileSize - lineBreakOffset - 1;
  count = regionBytes / regionRecordSize;
  return regionBytes % regionRecordSize == 0;
}
