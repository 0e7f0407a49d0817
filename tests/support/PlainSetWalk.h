#pragma once
// The plain readings of a squashed set that the fast readers are checked
// against: little-endian bytes built and read one byte at a time, and the
// per-base walk over the region records with getNextBase.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Misc/BaseTables.h"
#include "Misc/SquashedSetFormat.h"

inline void appendLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string littleEndianBytes(const uint32_t* values, size_t count) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) appendLittleEndian32(bytes, values[i]);
  return bytes;
}

inline std::string littleEndianBytes(const std::vector<uint32_t>& values) {
  return littleEndianBytes(values.data(), values.size());
}

// The whole words of .2bpb bytes, in host order.
inline std::vector<uint32_t> wordsOfPackedBytes(const std::string& packed) {
  std::vector<uint32_t> words(packed.size() / 4);
  for (size_t k = 0; k < words.size(); ++k)
    for (int b = 3; b >= 0; --b) words[k] = (words[k] << 8) | static_cast<unsigned char>(packed[4 * k + b]);
  return words;
}

// The letter of every position in [begin, end): 'N' outside the regions (any
// container of increasing (first, last) pairs), the base's letter inside.
template <class Regions>
std::string lettersPerBase(const std::vector<uint32_t>& words, const Regions& regions, uint64_t begin, uint64_t end) {
  std::string letters(end - begin, 'N');
  for (auto [first, last] : regions)
    for (uint64_t j = first; j <= last; ++j)
      if (j >= begin && j < end) letters[j - begin] = baseNames[getNextBase(words.data(), static_cast<uint32_t>(j))];
  return letters;
}

// The unsquash walk: a line break before every position that is a multiple
// of 60 (so one before position 0), 'N' between the regions, one line break
// at the end.
template <class Regions>
std::string unsquashWalk(const uint32_t* words, const Regions& regions) {
  std::string text;
  uint32_t i = 0;
  for (auto [first, last] : regions) {
    for (; i < first; ++i) text += std::string(i % 60 == 0 ? "\n" : "") + 'N';
    for (uint32_t j = first; j <= last; ++j)
      text += std::string(j % 60 == 0 ? "\n" : "") + baseNames[getNextBase(words, j)];
    i = last + 1;
  }
  return text + "\n";
}
