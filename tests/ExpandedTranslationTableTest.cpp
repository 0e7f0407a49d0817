#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "support/TrapFailure.h"

namespace {

struct Records {
  Oligo forward;
  Oligo reverse;
};

// Translates `text` from a heap buffer of exactly k bytes starting at byte
// `offset`, so that any read past the k-th character is caught by the address
// sanitizer and any alignment is exercised.
Records translateExact(const ExpandedTranslationTable& table, const std::string& text, size_t offset = 0) {
  std::vector<char> buffer(offset + text.size());
  std::memcpy(buffer.data() + offset, text.data(), text.size());
  Records r{{0xDEADBEEF, 0xDEADBEEF}, {0xDEADBEEF, 0xDEADBEEF}};
  table.translate(buffer.data() + offset, r.forward, r.reverse);
  return r;
}

uint64_t asNumber(const Oligo& o) { return (static_cast<uint64_t>(o.highWord) << 32) | o.lowWord; }

uint64_t packByCharacter(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) v = (v << 2) | static_cast<uint64_t>(whichBase[static_cast<unsigned char>(c)]);
  return v;
}

std::string reverseComplementText(const std::string& text) {
  std::string out;
  for (auto it = text.rbegin(); it != text.rend(); ++it) out += reverseComp(static_cast<char>(std::toupper(*it)));
  return out;
}

// The forward rule for texts that may hold non-bases, stated per character:
// pack each character (a non-base as 0) into its 32-bit word, then, for every
// pair holding a non-base, set its four bits and the four above them (those
// above a word's top are lost); a lone first non-base makes the high word
// start at 255.
Oligo forwardByCharacter(const std::string& text) {
  auto valid = [](char c) { return whichBase[static_cast<unsigned char>(c)] != 255; };
  auto code = [&](char c) { return valid(c) ? static_cast<uint32_t>(whichBase[static_cast<unsigned char>(c)]) : 0u; };
  const size_t highLength = text.size() - 16;
  const size_t loneFirst = highLength & 1;
  Oligo o{0, 0};
  for (size_t i = 0; i < highLength; ++i) o.highWord = (o.highWord << 2) | code(text[i]);
  for (size_t i = highLength; i < text.size(); ++i) o.lowWord = (o.lowWord << 2) | code(text[i]);
  if (loneFirst && !valid(text[0])) o.highWord |= static_cast<uint32_t>(static_cast<uint64_t>(255) << (2 * (highLength - 1)));
  for (size_t i = loneFirst; i + 1 < text.size(); i += 2) {
    if (valid(text[i]) && valid(text[i + 1])) continue;
    bool inLow = i >= highLength;
    size_t end = inLow ? text.size() : highLength;
    uint64_t mark = static_cast<uint64_t>(0xFF) << (2 * (end - i - 2));
    (inLow ? o.lowWord : o.highWord) |= static_cast<uint32_t>(mark);
  }
  return o;
}

// Reverse record from the forward one, one 2-bit position at a time: the 32
// positions reversed and complemented, then moved down to the oligo's length.
uint64_t reverseByPosition(uint64_t forward, int k) {
  uint64_t r = 0;
  for (int i = 0; i < 32; ++i) r |= (3 - ((forward >> (2 * i)) & 3)) << (2 * (31 - i));
  return r >> (64 - 2 * k);
}

std::string randomText(std::mt19937& rng, int k, const std::string& alphabet) {
  std::string text;
  for (int i = 0; i < k; ++i) text += alphabet[rng() % alphabet.size()];
  return text;
}

}  // namespace

TEST(ExpandedTranslationTable, KnownOligos) {
  struct Case {
    int k;
    const char* text;
    uint32_t forwardHigh, forwardLow, reverseHigh, reverseLow;
  };
  const Case cases[] = {
      {17, "AAAAAAAAAAAAAAAAC", 0, 0x00000001, 2, 0xFFFFFFFF},
      {16, "ACGTACGTACGTACGG", 0, 0x1B1B1B1A, 0, 0x5B1B1B1B},
      {32, "ACGTACGTACGTACGTACGTACGTACGTACGG", 0x1B1B1B1B, 0x1B1B1B1A, 0x5B1B1B1B, 0x1B1B1B1B},
      {24, "CCCCCCCCAAAAAAAAAAAAAAAA", 0x5555, 0, 0xFFFF, 0xFFFFAAAA},
      {20, "acgtACGTacgtACGTacgt", 0x1B, 0x1B1B1B1B, 0x1B, 0x1B1B1B1B},
      {20, "ACGTACGTACGTACGTACGN", 0x1B, 0x1B1B1BFF, 0, 0x1B1B1B1B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto table = std::make_unique<ExpandedTranslationTable>(c.k);
    Records r = translateExact(*table, c.text);
    EXPECT_EQ(r.forward.highWord, c.forwardHigh);
    EXPECT_EQ(r.forward.lowWord, c.forwardLow);
    EXPECT_EQ(r.reverse.highWord, c.reverseHigh);
    EXPECT_EQ(r.reverse.lowWord, c.reverseLow);
    // Characters after the k-th are never read.
    Records longer = translateExact(*table, std::string(c.text) + "NNGGTT\xff");
    EXPECT_EQ(asNumber(longer.forward), asNumber(r.forward));
    EXPECT_EQ(asNumber(longer.reverse), asNumber(r.reverse));
  }
}

TEST(ExpandedTranslationTable, MatchesPerCharacterPackingForEveryLength) {
  std::mt19937 rng(20261222);
  for (int k = 16; k <= 32; ++k) {
    SCOPED_TRACE(k);
    auto table = std::make_unique<ExpandedTranslationTable>(k);
    for (int n = 0; n < 2000; ++n) {
      std::string text = randomText(rng, k, "ACGTacgt");
      Records r = translateExact(*table, text, n % 8);
      ASSERT_EQ(asNumber(r.forward), packByCharacter(text)) << text;
      ASSERT_EQ(asNumber(r.reverse), packByCharacter(reverseComplementText(text))) << text;
    }
  }
}

TEST(ExpandedTranslationTable, NonBasesFollowThePairMarkingRule) {
  std::mt19937 rng(7);
  std::string alphabet = "ACGTacgtACGTacgtACGTacgtNn.-\n";
  alphabet += std::string("\0\x80\xff", 3);
  for (int k = 16; k <= 32; ++k) {
    SCOPED_TRACE(k);
    auto table = std::make_unique<ExpandedTranslationTable>(k);
    for (int n = 0; n < 2000; ++n) {
      std::string text = randomText(rng, k, alphabet);
      Records r = translateExact(*table, text, n % 8);
      Oligo expected = forwardByCharacter(text);
      ASSERT_EQ(r.forward.highWord, expected.highWord) << text;
      ASSERT_EQ(r.forward.lowWord, expected.lowWord) << text;
      ASSERT_EQ(asNumber(r.reverse), reverseByPosition(asNumber(r.forward), k)) << text;
    }
  }
}

TEST(ExpandedTranslationTable, RefusesLengthsOutside16To32) {
  for (int k : {-1, 0, 15, 33, 64}) {
    SCOPED_TRACE(k);
    TrappedRun run = runTrapped([&] { auto table = std::make_unique<ExpandedTranslationTable>(k); });
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->status, 1);
    EXPECT_EQ(run.err, "Error in ExpandedTranslationTable: oligo length must be 16 to 32\n");
  }
}
