#include "Misc/detail/BaseDecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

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
  // Position 5 is the second in its byte, so its shift is 6 - 2 * 1 = 4.
  return static_cast<char>(baseNames[(packedByte(packed, position) >> (6 - 2 * (position & 3))) & 3] |
                           (lowerCase ? 0x20 : 0));
}

template <bool lowerCase>
void decodeBasesIn(const unsigned char* packed, uint64_t position, uint64_t count, char* out) {
  const auto& names = lowerCase ? fourBaseNamesLower : fourBaseNames;
  // A table entry covers a whole byte, so single bases are decoded until the position is a
  // multiple of 4. From position 6 with count 9, this loop writes 6 and 7, one lookup writes 8 to
  // 11, and the last loop writes 12 to 14.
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
      // U maps to A, but A must keep the T that the first pair gave it, so the last pair goes one
      // way only.
      if (pair[0] != 'U') table[b] = static_cast<char>(a);
    }
  return table;
}();

inline char complement(char c) { return complementLetters[static_cast<unsigned char>(c)]; }

}  // namespace

unsigned char complementLetter(unsigned char letter) { return static_cast<unsigned char>(complementLetters[letter]); }

void decodeBases(const unsigned char* packed, uint64_t position, uint64_t count, char* out, bool lowerCase) {
  if (lowerCase)
    decodeBasesIn<true>(packed, position, count, out);
  else
    decodeBasesIn<false>(packed, position, count, out);
}

namespace {

// Walks [begin, end) from `region` on: invalid(count) for each stretch
// without a valid base, valid(position, count) for each run of valid ones, in
// order.
template <typename Invalid, typename Valid>
void forEachStretch(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end, Invalid invalid,
                    Valid valid) {
  uint64_t position = begin;
  for (; position < end && region < set.recordCount; ++region) {
    const ValidRegion run = set.region(region);
    if (run.first >= end) break;
    if (position < run.first) {
      invalid(run.first - position);
      position = run.first;
    }
    const uint64_t step = std::min(end, uint64_t{run.last} + 1) - position;
    valid(position, step);
    position += step;
  }
  if (position < end) invalid(end - position);
}

}  // namespace

void decodePositions(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end, char* out,
                     bool lowerCase) {
  const char invalid = lowerCase ? 'n' : 'N';
  forEachStretch(
      set, region, begin, end,
      [&](uint64_t count) {
        std::memset(out, invalid, count);
        out += count;
      },
      [&](uint64_t position, uint64_t count) {
        decodeBases(set.packed, position, count, out, lowerCase);
        out += count;
      });
}

namespace {

template <size_t width>
void decodeSymbolsIn(const unsigned char* packed, uint64_t position, uint64_t count, unsigned char* out,
                     const BaseSymbols& symbols, bool complement) {
  auto one = [&](uint64_t p) {
    std::memcpy(out, symbols.base((packedByte(packed, p) >> (6 - 2 * (p & 3))) & 3, complement), width);
    out += width;
  };
  for (; count > 0 && (position & 3) != 0; --count) one(position++);
  for (; count >= 4; count -= 4, position += 4, out += 4 * width)
    std::memcpy(out, symbols.fourBases(packedByte(packed, position), complement), 4 * width);
  for (; count > 0; --count) one(position++);
}

template <size_t width>
void fillSymbol(unsigned char* out, uint64_t count, const unsigned char* symbol) {
  if constexpr (width == 1) {
    std::memset(out, *symbol, count);
  } else {
    for (uint64_t i = 0; i < count; ++i) std::memcpy(out + i * width, symbol, width);
  }
}

template <size_t width>
void decodePositionSymbolsIn(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end,
                             unsigned char* out, const BaseSymbols& symbols, bool complement) {
  forEachStretch(
      set, region, begin, end,
      [&](uint64_t count) {
        fillSymbol<width>(out, count, symbols.invalid(complement));
        out += count * width;
      },
      [&](uint64_t position, uint64_t count) {
        decodeSymbolsIn<width>(set.packed, position, count, out, symbols, complement);
        out += count * width;
      });
}

// Calls apply(std::integral_constant<size_t, width>) for the symbols' width:
// the widths of codes and one-hot vectors get copies of a fixed size.
template <typename Apply>
void withWidth(size_t width, Apply apply) {
  switch (width) {
    case 1: return apply(std::integral_constant<size_t, 1>{});
    case 4: return apply(std::integral_constant<size_t, 4>{});
    case 8: return apply(std::integral_constant<size_t, 8>{});
    case 16: return apply(std::integral_constant<size_t, 16>{});
    default: break;
  }
  for (size_t w : {2, 3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15})
    if (w == width) return apply(width);
}

// Counts of A, C, G, T in one packed byte, 8 bits each.
constexpr std::array<uint32_t, 256> baseCountsOfByte = [] {
  std::array<uint32_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned i = 0; i < 4; ++i) table[byte] += 1u << (8 * ((byte >> (2 * i)) & 3));
  return table;
}();

}  // namespace

void decodeBaseSymbols(const unsigned char* packed, uint64_t position, uint64_t count, unsigned char* out,
                       const BaseSymbols& symbols, bool complement) {
  withWidth(symbols.width(), [&](auto width) {
    if constexpr (std::is_same_v<decltype(width), size_t>) {
      for (uint64_t p = position; p < position + count; ++p, out += width)
        std::memcpy(out, symbols.base((packedByte(packed, p) >> (6 - 2 * (p & 3))) & 3, complement), width);
    } else {
      decodeSymbolsIn<decltype(width)::value>(packed, position, count, out, symbols, complement);
    }
  });
}

void decodePositionSymbols(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end,
                           unsigned char* out, const BaseSymbols& symbols, bool complement) {
  withWidth(symbols.width(), [&](auto width) {
    if constexpr (std::is_same_v<decltype(width), size_t>) {
      forEachStretch(
          set, region, begin, end,
          [&](uint64_t count) {
            for (uint64_t i = 0; i < count; ++i, out += width) std::memcpy(out, symbols.invalid(complement), width);
          },
          [&](uint64_t position, uint64_t count) {
            decodeBaseSymbols(set.packed, position, count, out, symbols, complement);
            out += count * width;
          });
    } else {
      decodePositionSymbolsIn<decltype(width)::value>(set, region, begin, end, out, symbols, complement);
    }
  });
}

void reverseSymbols(unsigned char* symbols, size_t count, size_t width) {
  if (count < 2) return;
  if (width == 1) {
    std::reverse(symbols, symbols + count);
    return;
  }
  unsigned char held[BaseSymbols::maxWidth];
  for (unsigned char *low = symbols, *high = symbols + (count - 1) * width; low < high; low += width, high -= width) {
    std::memcpy(held, low, width);
    std::memcpy(low, high, width);
    std::memcpy(high, held, width);
  }
}

namespace {

void countBases(const unsigned char* packed, uint64_t position, uint64_t count, std::array<uint64_t, 4>& counts) {
  auto addOne = [&](uint64_t p) { ++counts[(packedByte(packed, p) >> (6 - 2 * (p & 3))) & 3]; };
  for (; count > 0 && (position & 3) != 0; --count) addOne(position++);
  // Four counts of at most 4 per byte, 8 bits each: flushed before one could overflow.
  while (count >= 4) {
    const uint64_t bytes = std::min<uint64_t>(count / 4, 63);
    uint32_t lanes = 0;
    for (uint64_t i = 0; i < bytes; ++i, position += 4) lanes += baseCountsOfByte[packedByte(packed, position)];
    for (unsigned code = 0; code < 4; ++code) counts[code] += (lanes >> (8 * code)) & 0xFF;
    count -= bytes * 4;
  }
  for (; count > 0; --count) addOne(position++);
}

}  // namespace

void countPositionBases(const SquashedSetView& set, size_t region, uint64_t begin, uint64_t end,
                        std::array<uint64_t, 4>& counts) {
  forEachStretch(
      set, region, begin, end, [](uint64_t) {},
      [&](uint64_t position, uint64_t count) { countBases(set.packed, position, count, counts); });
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
  // A start past the last record is held at that record, so that loadRegion gets a valid index.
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
  // Stops unless a full line would fit, even if the last line is shorter: 200 bytes of room take
  // three lines of 61 and leave 17 unused.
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
    // The next record is loaded as soon as this one is used up, so position_ lies either in the
    // gap before the current record or inside it, and the next step is never zero.
    if (position_ == regionEnd_ && region_ + 1 < set_.recordCount) {
      ++region_;
      loadRegion();
    }
  }
}

}  // namespace packutils::detail
