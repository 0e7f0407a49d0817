#pragma once
// Shared by the writer and every reader of a squashed set: the file suffixes
// and the region record. A set is three files beside one base path:
//   .2bpb  packed bases, 32-bit little-endian words of 16 two-bit codes, the
//          first base in the two most significant bits
//   .vld   the input's first line and a line feed, then ValidRegion records
//          (two 32-bit little-endian inclusive bounds), no count, no end mark
//   .idx   text, one "position<TAB>first word of header" line per record,
//          written only for inputs with more than one record

#include <cstdint>

inline constexpr const char* packedBasesSuffix = ".2bpb";
inline constexpr const char* validRegionsSuffix = ".vld";
inline constexpr const char* recordIndexSuffix = ".idx";

// A run of valid bases, first and last position inclusive.
struct ValidRegion {
  uint32_t first;
  uint32_t last;
};
static_assert(sizeof(ValidRegion) == 8);
