#pragma once
// Packs an oligo of a fixed length k (16..32) and its reverse complement in
// one pass, looking characters up two at a time in a 65,536-entry table
// expanded from whichBase, and reverse-complementing four bases at a time
// through reverseChar.

#include <bit>
#include <cstdint>
#include <cstring>

#include "Misc/BaseTables.h"

// A packed oligo of up to 32 bases: read as highWord * 2^32 + lowWord it is
// the oligo with its first base most significant and its last base in bits
// 1-0. lowWord holds the last 16 bases; highWord the first k - 16,
// right-aligned, with every higher bit 0.
struct Oligo {
  uint32_t lowWord;
  uint32_t highWord;
};

// The table is 256 KiB and every construction fills it: build one and keep it
// (on the heap, not the stack) for many translations. One table may serve any
// number of threads, each with its own records.
class ExpandedTranslationTable {
 public:
  // Ends the process with status 1 unless 16 <= oligoLength <= 32: outside
  // that range no translation could stay within its text or its shifts.
  explicit ExpandedTranslationTable(int oligoLength);

  // Reads exactly k characters of `text` (no terminator needed) and writes the
  // oligo into `forward` and its reverse complement into `reverse`, which must
  // be distinct. Characters are not validated: a pair holding a non-base
  // contributes 255, setting its own four bits and the four above them.
  // Allocates nothing and never branches on character values.
  void translate(const char* text, Oligo& forward, Oligo& reverse) const {
    const int32_t rightShift = rightShift_;  // read before the records are written
    const char* p = text;
    uint32_t high = 0;
    if (oddLength_) high = static_cast<uint32_t>(whichBase[static_cast<unsigned char>(*p++)]);
#pragma GCC unroll 8
    for (int32_t i = 0; i < numHighPairs_; ++i, p += 2) high = (high << 4) | pairAt(p);
    uint32_t low = pairAt(p);
    low = (low << 4) | pairAt(p + 2);
    low = (low << 4) | pairAt(p + 4);
    low = (low << 4) | pairAt(p + 6);
    low = (low << 4) | pairAt(p + 8);
    low = (low << 4) | pairAt(p + 10);
    low = (low << 4) | pairAt(p + 12);
    low = (low << 4) | pairAt(p + 14);

    // The full 64-bit reverse complement: its high half comes from the low
    // word, its low half from the high word.
    uint64_t full = (static_cast<uint64_t>(reverseComplement32(low)) << 32) | reverseComplement32(high);
    uint64_t aligned = full >> rightShift;
    forward.lowWord = low;
    forward.highWord = high;
    reverse.lowWord = static_cast<uint32_t>(aligned);
    reverse.highWord = static_cast<uint32_t>(aligned >> 32);
  }

 private:
  // The pair's two bytes as one little-endian 16-bit index, at any alignment.
  uint32_t pairAt(const char* p) const {
    uint16_t index;
    std::memcpy(&index, p, sizeof index);
    if constexpr (std::endian::native == std::endian::big) index = static_cast<uint16_t>((index >> 8) | (index << 8));
    return pairTable_[index];
  }

  // The 16 two-bit positions of `w` in reverse order, each complemented: the
  // bytes in reverse order, each through reverseChar.
  static uint32_t reverseComplement32(uint32_t w) {
    return (static_cast<uint32_t>(reverseChar[w & 0xFF]) << 24) | (static_cast<uint32_t>(reverseChar[(w >> 8) & 0xFF]) << 16) |
           (static_cast<uint32_t>(reverseChar[(w >> 16) & 0xFF]) << 8) | reverseChar[w >> 24];
  }

  uint32_t pairTable_[65536];  // index c1 + 256 * c2 -> 4 * code(c1) + code(c2), or 255
  int32_t numHighPairs_;       // (k - 16) / 2: pairs read into the high word
  bool oddLength_;             // k is odd: one character read alone first
  int32_t rightShift_;         // 64 - 2k: aligns the reverse complement
  int32_t carryShift_;         // 2k - 32: how far high-word bits move into the low word
};
