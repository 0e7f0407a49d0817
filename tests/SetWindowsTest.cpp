// Symbols of a set's positions (SquashedSet::fetchSymbols, fillWindows)
// against its letters (SquashedSet::fetch): a table that gives each letter a
// symbol of its own must give back, symbol by symbol, the letters upper-cased.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Misc/SetWindows.h"
#include "Misc/SquashedSet.h"
#include "support/RunTool.h"

namespace {

// Each letter's symbol is `width` bytes telling the letter: the letter
// itself, then its bytes counted down from it.
std::vector<unsigned char> letterSymbols(size_t width) {
  std::vector<unsigned char> symbols(256 * width);
  for (unsigned c = 0; c < 256; ++c)
    for (size_t k = 0; k < width; ++k) symbols[c * width + k] = static_cast<unsigned char>(c - k);
  return symbols;
}

std::vector<unsigned char> expectedSymbols(const std::string& letters, size_t width) {
  const std::vector<unsigned char> table = letterSymbols(width);
  std::vector<unsigned char> out;
  for (char c : letters) {
    const auto upper = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
    out.insert(out.end(), table.begin() + upper * width, table.begin() + (upper + 1) * width);
  }
  return out;
}

class SetWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Case, IUPAC codes, N runs, records around a word's 16 positions.
    std::mt19937 rng(5);
    std::string text;
    for (size_t length : {1, 16, 17, 90}) {
      text += ">r" + std::to_string(length) + "\n";
      for (size_t i = 0; i < length; ++i) text += "ACGTacgtNnRyKmACGT"[rng() % 18];
      text += "\n";
    }
    writeFile(dir_.path() + "/w.fa", text);
    ASSERT_EQ(runPacktool({dir_.path(), dir_.path() + "/w.fa"}).status, 0);
    set_ = std::make_unique<SquashedSet>(dir_.path() + "/w.fa");
  }

  std::string letters(size_t index, uint32_t begin, uint32_t end, bool minus) const {
    std::string out(end - begin, '\0');
    set_->fetch(index, begin, end, out.data(), minus);
    return out;
  }

  TempDir dir_;
  std::unique_ptr<SquashedSet> set_;
};

TEST_F(SetWindows, EveryRangeOnBothStrandsInSymbolsOfEveryWidth) {
  for (size_t width : {1, 3, 4, 16}) {
    const BaseSymbols symbols(width, letterSymbols(width));
    for (size_t index = 0; index < set_->recordCount(); ++index) {
      const uint32_t length = set_->record(index).length;
      for (uint32_t begin = 0; begin <= length; ++begin)
        for (uint32_t end = begin; end <= length; ++end)
          for (bool minus : {false, true}) {
            std::vector<unsigned char> got((end - begin) * width + 1, 0xEE);
            set_->fetchSymbols(index, begin, end, got.data(), symbols, minus);
            ASSERT_EQ(got.back(), 0xEE) << "wrote past the range";
            got.pop_back();
            ASSERT_EQ(got, expectedSymbols(letters(index, begin, end, minus), width))
                << "width " << width << " record " << index << " [" << begin << ", " << end << ") minus " << minus;
          }
    }
  }
}

// Windows of several lengths share rows of the longest: the shorter ones'
// rows end in N, unmasked, on either strand.
TEST_F(SetWindows, PaddedWindowsOnThreadsAreTheFetchesPaddedWithN) {
  const BaseSymbols symbols(4, letterSymbols(4));
  const uint32_t length = 20;
  std::vector<SetWindow> windows;
  for (size_t index = 0; index < set_->recordCount(); ++index)
    for (int64_t start = -25; start <= int64_t{set_->record(index).length} + 5; start += 3)
      for (bool minus : {false, true}) {
        windows.push_back({set_.get(), index, start, minus, std::nullopt});
        if (start % 2 != 0) windows.back().length = static_cast<uint32_t>((start + 25) % 7 * 3);
      }
  std::vector<unsigned char> expected, expectedMask;
  for (const SetWindow& w : windows) {
    const int64_t recordLength = set_->record(w.record).length;
    const uint32_t own = windowLength(w, length);
    std::string padded;
    std::string mask;
    for (int64_t p = w.start; p < w.start + own; ++p) {
      const bool inside = p >= 0 && p < recordLength;
      const std::string letter = inside ? letters(w.record, static_cast<uint32_t>(p), static_cast<uint32_t>(p + 1), false) : "N";
      padded += letter;
      mask += std::islower(static_cast<unsigned char>(letter[0])) ? '\1' : '\0';
    }
    if (w.reverseComplement) {
      std::string complemented(padded.size(), 'N');
      for (size_t i = 0; i < padded.size(); ++i) {
        const char c = padded[padded.size() - 1 - i];
        const size_t at = std::string("ACGTacgtRYKMrykmNn").find(c);
        complemented[i] = "TGCAtgcaYRMKyrmkNn"[at];
      }
      padded = complemented;
      mask.assign(mask.rbegin(), mask.rend());
    }
    padded.append(length - own, 'N');
    mask.append(length - own, '\0');
    const std::vector<unsigned char> symbolsOf = expectedSymbols(padded, 4);
    expected.insert(expected.end(), symbolsOf.begin(), symbolsOf.end());
    expectedMask.insert(expectedMask.end(), mask.begin(), mask.end());
  }
  for (unsigned threads : {1u, 4u}) {
    std::vector<unsigned char> got(expected.size()), mask(expectedMask.size());
    fillWindows(windows, length, symbols, {got.data(), 0, mask.data()}, threads);
    EXPECT_EQ(got, expected) << threads << " threads";
    EXPECT_EQ(mask, expectedMask) << threads << " threads";
  }
}

TEST_F(SetWindows, CountsAndRunsAreTheLetters) {
  for (size_t index = 0; index < set_->recordCount(); ++index) {
    const uint32_t length = set_->record(index).length;
    const std::string text = letters(index, 0, length, false);
    for (uint32_t begin = 0; begin <= length; begin += 5) {
      std::array<uint64_t, 4> counts{};
      std::vector<PositionRange> lower, invalid;
      for (uint32_t p = begin; p < length; ++p) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[p])));
        const size_t code = std::string("ACGT").find(c);
        if (code != std::string::npos) ++counts[code];
        auto extend = [p](std::vector<PositionRange>& runs, bool in) {
          if (!in) return;
          if (!runs.empty() && runs.back().end == p) ++runs.back().end;
          else runs.push_back({p, p + 1});
        };
        extend(lower, std::islower(static_cast<unsigned char>(text[p])) != 0);
        extend(invalid, code == std::string::npos);
      }
      EXPECT_EQ(set_->baseCounts(index, begin, length), counts) << index << " from " << begin;
      EXPECT_EQ(lowerCaseRunsIn(*set_, index, begin, length), lower) << index << " from " << begin;
      EXPECT_EQ(invalidRunsIn(*set_, index, begin, length), invalid) << index << " from " << begin;
    }
  }
}

}  // namespace
