#include "Misc/BaseSymbols.h"

#include <cctype>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/detail/BaseDecoder.h"

BaseSymbols::BaseSymbols(size_t width, std::span<const unsigned char> letterSymbols) : width_(width) {
  checkPrecondition(width >= 1 && width <= maxWidth && letterSymbols.size() == 256 * width,
                    "BaseSymbols: symbols of 1 to 16 bytes, one for each of 256 letters");
  for (bool complement : {false, true}) {
    Strand& strand = strands_[complement];
    strand.letters.resize(256 * width);
    for (unsigned c = 0; c < 256; ++c) {
      const unsigned char upper = static_cast<unsigned char>(std::toupper(static_cast<int>(c)));
      const unsigned char source = complement ? packutils::detail::complementLetter(upper) : upper;
      std::memcpy(strand.letters.data() + c * width, letterSymbols.data() + size_t{source} * width, width);
    }
    strand.fourBases.resize(256 * 4 * width);
    for (unsigned packed = 0; packed < 256; ++packed)
      for (unsigned i = 0; i < 4; ++i)
        std::memcpy(strand.fourBases.data() + (packed * 4 + i) * width,
                    letter(baseLetters[(packed >> (6 - 2 * i)) & 3], complement), width);
  }
}

std::array<uint8_t, 256> BaseSymbols::defaultCodes() {
  std::array<uint8_t, 256> codes;
  codes.fill(4);
  for (unsigned code = 0; code < 4; ++code) codes[static_cast<unsigned char>(baseLetters[code])] = static_cast<uint8_t>(code);
  return codes;
}

BaseSymbols BaseSymbols::codes(const std::array<uint8_t, 256>& codes) {
  return BaseSymbols(1, std::span<const unsigned char>(codes.data(), codes.size()));
}

BaseSymbols BaseSymbols::oneHot(size_t elementSize, const void* one, const void* zero, const void* other) {
  const size_t width = 4 * elementSize;
  std::vector<unsigned char> letters(256 * width);
  for (unsigned c = 0; c < 256; ++c)
    for (unsigned element = 0; element < 4; ++element)
      std::memcpy(letters.data() + c * width + element * elementSize, other, elementSize);
  for (unsigned code = 0; code < 4; ++code)
    for (unsigned element = 0; element < 4; ++element)
      std::memcpy(letters.data() + static_cast<unsigned char>(baseLetters[code]) * width + element * elementSize,
                  element == code ? one : zero, elementSize);
  return BaseSymbols(width, letters);
}
