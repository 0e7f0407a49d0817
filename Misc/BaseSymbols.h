#pragma once
// BaseSymbols: what each position of a record becomes when it is decoded into
// numbers for an array rather than into letters (SquashedSet::fetchSymbols).
//
// Every byte a record may hold has a symbol of width() bytes: a code (one
// byte), a one-hot vector (four elements), or anything else of up to
// maxWidth bytes. A valid base takes the symbol of its letter A, C, G or T,
// read from the packed words four at a time; a letter the extra file keeps
// (an IUPAC code, ...) takes its own; every other position, 'N' in the input
// or a base the set does not hold, takes 'N''s. Letter case never reaches a
// symbol: a lower-case letter takes its upper-case letter's (the case is
// SquashedSet::lowerCaseMask's business).
//
// Both strands are built once, at construction: the complement strand gives
// each letter its complement's symbol (A<->T, C<->G, the IUPAC pairs), which a
// reverse complement then writes in reverse order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class BaseSymbols {
 public:
  static constexpr size_t maxWidth = 16;

  // `letterSymbols` holds 256 symbols of `width` bytes, the one of byte c at
  // c * width; the entries of lower-case letters are not read.
  BaseSymbols(size_t width, std::span<const unsigned char> letterSymbols);

  // Codes of one byte: `codes[c]` for the letter c; the default gives A, C,
  // G, T 0 to 3 and every other letter 4.
  static BaseSymbols codes(const std::array<uint8_t, 256>& codes = defaultCodes());
  static std::array<uint8_t, 256> defaultCodes();
  // One-hot vectors of four elements of `elementSize` bytes, in the order A,
  // C, G, T: `one` at the base's element and `zero` at the others; every
  // other letter all `other`. Each argument points at one element.
  static BaseSymbols oneHot(size_t elementSize, const void* one, const void* zero, const void* other);

  size_t width() const { return width_; }
  // The symbol of `letter`, of base code `code` (0..3: A, C, G, T), of a
  // position without a base, and of the four bases of a packed byte (its
  // first base in bits 7-6), on the given strand.
  const unsigned char* letter(unsigned char letter, bool complement) const {
    return strands_[complement].letters.data() + size_t{letter} * width_;
  }
  const unsigned char* base(unsigned code, bool complement) const { return letter(baseLetters[code], complement); }
  const unsigned char* invalid(bool complement) const { return letter('N', complement); }
  const unsigned char* fourBases(unsigned char packed, bool complement) const {
    return strands_[complement].fourBases.data() + size_t{packed} * 4 * width_;
  }

 private:
  static constexpr char baseLetters[] = "ACGT";
  struct Strand {
    std::vector<unsigned char> letters;    // 256 symbols
    std::vector<unsigned char> fourBases;  // 256 runs of four symbols
  };
  size_t width_;
  std::array<Strand, 2> strands_;  // as given, complemented
};
