#pragma once
// The layout of a squashed set, shared by the writer and every reader. A set
// is three files beside one base path:
//   .2bpb  packed bases, 32-bit little-endian words of 16 two-bit codes, the
//          first base in the two most significant bits
//   .vld   the input's first line and a line feed, then ValidRegion records
//          (two 32-bit little-endian inclusive bounds), no count, no end mark
//   .idx   text, one "position<TAB>first word of header" line per record,
//          written only for inputs with more than one record

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr const char* packedBasesSuffix = ".2bpb";
inline constexpr const char* validRegionsSuffix = ".vld";
inline constexpr const char* recordIndexSuffix = ".idx";

// A run of valid bases, first and last position inclusive.
struct ValidRegion {
  uint32_t first;
  uint32_t last;
};
static_assert(sizeof(ValidRegion) == 8);

inline constexpr size_t regionRecordSize = sizeof(ValidRegion);

// Host-independent: the fields are little-endian on disk whatever the host.
inline uint32_t readLittleEndian32(const unsigned char* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// A region record at any byte offset: records follow the comment line, so
// they are in general not aligned.
inline ValidRegion readRegionRecord(const unsigned char* bytes) {
  return {readLittleEndian32(bytes), readLittleEndian32(bytes + 4)};
}

// The line feed that ends the comment line of a region file of `size` bytes;
// null when there is none. Never reads past the end.
inline const unsigned char* findCommentLineEnd(const unsigned char* bytes, size_t size) {
  return size > 0 ? static_cast<const unsigned char*>(std::memchr(bytes, '\n', size)) : nullptr;
}

// The number of records of a region file of `fileSize` bytes whose comment
// line break is at `lineBreakOffset`; false when the region part is not a
// whole number of records. The layout carries no count, so readers derive it
// from the file length and must refuse a region part that is not whole.
inline bool countRegionRecords(uint64_t fileSize, uint64_t lineBreakOffset, uint64_t& count) {
  uint64_t regionBytes = fileSize - lineBreakOffset - 1;
  count = regionBytes / regionRecordSize;
  return regionBytes % regionRecordSize == 0;
}

// The 2-bit code of base `position` in packed words (in host order).
inline uint32_t getNextBase(const uint32_t* words, uint32_t position) {
  return (words[position / 16] >> (2 * (15 - position % 16))) & 3;
}
