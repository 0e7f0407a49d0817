#include "Misc/detail/BaseDecoder.h"

#include <algorithm>
#include <cstring>

namespace packutils::detail {

namespace {

// Positions p to p + 3 (p a multiple of 4) share one byte of the file: word
// p / 16 is little-endian with its first positions in the high byte, so the
// byte is at offset p / 4 with the two low bits of the offset flipped.
inline unsigned char packedByte(const unsigned char* packed, uint64_t position) {
  return packed[(position >> 2) ^ 3];
}

inline constexpr auto fourBaseNamesLower = fourBaseNamesIn(true);

template <bool lowerCase>
inline char baseAt(const unsigned char* packed, uint64_t position) {
  return static_cast<char>(baseNames[(packedByte(packed, position) >> (6 - 2 * (position & 3))) & 3] |
                           (lowerCase ? 0x20 : 0));
}

template <bool lowerCase>
void decodeBasesIn(const unsigned char* packed, uint64_t position, uint64_t count, char* out) {
  const auto& names = lowerCase ? fourBaseNamesLower : fourBaseNames;
  for (; count > 0 && (position & 3) != 0; --count) *out++ = baseAt<lowerCase>(packed, position++);
  for (; count >= 4; count -= 4, position += 4, out += 4)
    std::memcpy(out, names[packedByte(packed, position)].data(), 4);
  for (; count > 0; --count) *out++ = baseAt<lowerCase>(packed, position++);
}

constexpr std::array<char, 256> complementLetters = [] {
  std::array<char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<char>(c);
  // Bases and IUPAC codes, in either case: each pair both ways.
  constexpr const char* pairs[] = {"AT", "CG", "RY", "KM", "BV", "DH", "UA"};
  for (const char* pair : pairs)
    for (int lower = 0; lower < 2; ++lower) {
      const auto a = static_cast<unsigned char>(pair[0] | (lower * 0x20)), b = static_cast<unsigned char>(pair[1] | (lower * 0x20));
      table[a] = static_cast<char>(b);
      if (pair[0] != 'U') table[b] = static_cast<char>(a);
    }
  return table;
}();

inline char complement(char c) { return complementLetters[static_cast<unsigned char>(c)]; }

}  // namespace

void decodeBases(const unsigned char* packed, uint64_t position, uint64_t count, char* out, bool lowerCase) {
  if (lowerCase)
    decodeBasesIn<true>(packed, position, count, out);
  else
    decodeBasesIn<false>(packed, position, count, out);
}

void decodePositions(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end, char* out,
                     bool lowerCase) {
  const char invalid = lowerCase ? 'n' : 'N';
  uint64_t position = begin;
  for (; position < end && region < set.recordCount; ++region) {
    const ValidRegion run = set.region(region);
    if (run.first >= end) break;
    if (position < run.first) {
      std::memset(out, invalid, run.first - position);
      out += run.first - position;
      position = run.first;
    }
    const uint64_t step = std::min(end, uint64_t{run.last} + 1) - position;
    decodeBases(set.packed, position, step, out, lowerCase);
    out += step;
    position += step;
  }
  if (position < end) std::memset(out, invalid, end - position);
}

void reverseComplementLetters(char* letters, size_t count) {
  char* low = letters;
  char* high = letters + count;
  while (high - low >= 2) {
    const char first = *low;
    *low++ = complement(*--high);
    *high = complement(first);
  }
  if (low < high) *low = complement(*low);
}

SequenceLineDecoder::SequenceLineDecoder(const SquashedSetView& set, uint64_t firstLine)
    : set_(set), end_(set.end()), position_(std::min(end_, firstLine * fastaLineLength)) {
  if (set_.recordCount == 0) return;
  region_ = std::min(firstRegionEndingAtOrAfter(set_, position_), set_.recordCount - 1);
  loadRegion();
}

void SequenceLineDecoder::loadRegion() {
  const ValidRegion region = set_.region(region_);
  regionFirst_ = region.first;
  regionEnd_ = uint64_t{region.last} + 1;
}

size_t SequenceLineDecoder::fill(char* out, size_t capacity) {
  char* p = out;
  while (position_ < end_ && capacity - static_cast<size_t>(p - out) >= maxLineBytes) {
    uint64_t count = std::min(fastaLineLength, end_ - position_);
    fillPositions(p, count);
    p += count;
    *p++ = '\n';
  }
  return static_cast<size_t>(p - out);
}

// The caller keeps count within end_, so the last region is never left.
void SequenceLineDecoder::fillPositions(char* out, uint64_t count) {
  while (count > 0) {
    uint64_t step;
    if (position_ < regionFirst_) {
      step = std::min(count, regionFirst_ - position_);
      std::memset(out, 'N', step);
    } else {
      step = std::min(count, regionEnd_ - position_);
      decodeBases(set_.packed, position_, step, out);
    }
    position_ += step;
    out += step;
    count -= step;
    if (position_ == regionEnd_ && region_ + 1 < set_.recordCount) {
      ++region_;
      loadRegion();
    }
  }
}

}  // namespace packutils::detail
