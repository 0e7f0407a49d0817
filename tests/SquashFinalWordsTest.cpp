// The words of a scan fed piece by piece, handed on while it goes on: in
// order, each once, the same as those of the whole text scanned at once,
// while the memory of the words handed on is moved ahead of the scan.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Misc/MappedFile.h"
#include "PackTool/SquashScan.h"
#include "PackTool/SquashFinalWords.h"

namespace {

// `size` bytes of lines of pseudo-random bases, runs of them lower case
// and runs of N, so that no stretch of words repeats another: a block of words
// handed on twice or read from the wrong place shows.
std::string randomFasta(size_t size) {
  std::string text = ">random\n";
  text.resize(size, '\n');
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t i = 8; i < size; ++i) {
    if (i % 61 == 60) continue;  // lines of 60 letters
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const bool lowerCase = (i >> 12) % 3 == 0, inN = (i >> 10) % 17 == 0;
    text[i] = inN ? 'N' : "ACGTacgt"[(state >> 62) + (lowerCase ? 4 : 0)];
  }
  return text;
}

struct Handed {
  std::vector<uint32_t> words;
  std::vector<size_t> counts;
};

// Scans `text` in pieces of `pieceSize`, as the squasher scans inflated text,
// with words sized for `largestText`, handing them on to `handed`.
SquashScan scanHandingOn(const std::string& text, size_t pieceSize, size_t largestText, Handed& handed,
                         bool& finished, size_t failAfter = SIZE_MAX) {
  SquashScan scan;
  const FinalWords::Handover handover = [&](const uint32_t* words, size_t count) {
    handed.words.insert(handed.words.end(), words, words + count);
    handed.counts.push_back(count);
    return handed.counts.size() < failAfter;
  };
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  SquashScanner scanner(scan, largestText, text.find('\n'));
  FinalWords words(scan.words, handover);
  for (size_t from = 0;;) {
    const size_t size = std::min(pieceSize, text.size() - from);
    const bool last = from + size == text.size();
    from += scanner.scan(data + from, size, last);
    if (last) break;
    words.handOver(scanner.positions());
  }
  finished = words.finish();
  return scan;
}

}  // namespace

TEST(FinalWords, HandsOnEveryWordOnceInOrderWhileMovingTheirMemory) {
  const std::string text = randomFasta(size_t{48} << 20);  // 12 MiB of words: several blocks moved
  SquashScan whole;
  scanSquashInput(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), whole);
  // Words sized for this text, where the room ahead runs out before the
  // scan ends, and for the largest, as the squasher sizes them.
  for (size_t largestText : {text.size(), static_cast<size_t>(maxMappableFileSize)}) {
    Handed handed;
    bool finished = false;
    const SquashScan pieces = scanHandingOn(text, size_t{1} << 20, largestText, handed, finished);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(pieces.words.empty());
    EXPECT_GT(handed.counts.size(), 8u) << "handed on as the scan went on";
    ASSERT_EQ(handed.words.size(), whole.words.size());
    EXPECT_TRUE(std::equal(handed.words.begin(), handed.words.end(), whole.words.begin()));
    EXPECT_EQ(pieces.regions.size(), whole.regions.size());
    EXPECT_EQ(pieces.positions, whole.positions);
  }
}

TEST(FinalWords, HandsOnNothingAfterAFailedHandover) {
  const std::string text = randomFasta(size_t{24} << 20);
  Handed handed;
  bool finished = true;
  scanHandingOn(text, size_t{1} << 20, text.size(), handed, finished, 2);
  EXPECT_FALSE(finished);
  EXPECT_EQ(handed.counts.size(), 2u);
}

TEST(FinalWords, ASmallTextIsHandedOnWholeAtTheEnd) {
  const std::string text = randomFasta(5000);
  SquashScan whole;
  scanSquashInput(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), whole);
  Handed handed;
  bool finished = false;
  scanHandingOn(text, 1000, text.size(), handed, finished);
  EXPECT_TRUE(finished);
  ASSERT_EQ(handed.counts.size(), 1u);
  EXPECT_TRUE(std::equal(handed.words.begin(), handed.words.end(), whole.words.begin(), whole.words.end()));
}
