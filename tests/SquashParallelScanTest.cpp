// A text scanned in chunks and joined gives the scan of the whole text, byte
// for byte, its records for the extra file included, wherever the chunks'
// edges fall: inside headers, runs of valid bases, of lower case and of other
// letters, line breaks, CR LF, empty lines, '>' inside a line, and chunks of
// one byte; with the words scanned in place (plain text, cuts moved to a
// position that is a multiple of 16) and without.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "PackTool/SquashParallelScan.h"
#include "PackTool/SquashScan.h"

namespace {

struct Scanned {
  std::vector<uint32_t> words;
  std::vector<std::pair<uint32_t, uint32_t>> regions;
  int32_t positions, validBases;
  std::string index;
  uint32_t indexEntries;
  ExtraRecords records;
  size_t chunks = 1;
  bool inPlace = false;
  bool operator==(const Scanned& o) const {
    return words == o.words && regions == o.regions && positions == o.positions && validBases == o.validBases &&
           index == o.index && indexEntries == o.indexEntries && records == o.records;
  }
};

Scanned resultOf(const SquashScan& scan) {
  Scanned s{{scan.words.begin(), scan.words.end()}, {}, scan.positions, scan.validBases, scan.index,
            scan.indexEntries, scan.records};
  for (const ValidRegion& r : scan.regions) s.regions.emplace_back(r.first, r.last);
  return s;
}

Scanned scanWhole(const std::string& text) {
  SquashScan scan;
  scanSquashInput(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), scan);
  return resultOf(scan);
}

// The chunks scanned last first, so that nothing depends on their order,
// then joined; or scanned on threads while the calling thread joins.
Scanned scanInChunks(const std::string& text, size_t chunks, size_t smallestChunk, bool onThreads = false) {
  SquashScan scan;
  ParallelScan parallel(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), chunks,
                        scan, smallestChunk);
  const size_t count = parallel.chunkCount();
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
  if (onThreads) {
    // The counts first, then the scans, as the squasher hands them out.
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        for (size_t job; (job = next++) < 2 * count;) {
          if (job < count) {
            parallel.countChunk(job);
          } else {
            parallel.scanChunk(job - count);
          }
        }
      });
    }
  } else {
    for (size_t i = count; i-- > 0;) parallel.scanChunk(i);
  }
  for (size_t i = 0; i < count; ++i) {
    std::span<uint32_t> words = parallel.joinChunk(i);
    scan.words.insert(scan.words.end(), words.begin(), words.end());
  }
  std::span<uint32_t> last = parallel.lastWord();
  scan.words.insert(scan.words.end(), last.begin(), last.end());
  for (std::thread& thread : threads) thread.join();
  Scanned s = resultOf(scan);
  s.chunks = count;
  s.inPlace = parallel.wordsInPlace();
  return s;
}

// A FASTA-like text of lines drawn from what the scan treats apart.
std::string randomText(std::mt19937& random, size_t lines) {
  static const std::vector<std::string> pieces = {
      "ACGTACGTAC", "acgtnACGT", "NNNNNNNN", "ACGTACGTACGTACGTACGTACGTACGTACGTACG", "", "\r", "AC>GT",
      ">rec", ">rec two words", ">", "RYKMACGT", "ACGT\r", "-*ACGT", "A", "acgtacgtac", "RRRRRYYYnnnn",
      "ACGTACGTAC"};
  std::string text = ">first line of text\n";
  for (size_t i = 0; i < lines; ++i) text += pieces[random() % pieces.size()] + "\n";
  if (random() % 3 == 0) text.pop_back();  // no line feed at the end
  return text;
}

}  // namespace

TEST(ParallelScan, ChunksOfEverySizeGiveTheWholeScan) {
  const std::vector<std::string> texts = {
      ">s\nACGT\n",
      ">s\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\nACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT\nTTTT",
      ">a x\nAC\n>b y\nGT\n",
      ">s\nACGT\n\n\n\nACGT\n\nAC\r\nGT\n>t\n>u\nNNNACGTNN\n",
      "first\nACGTNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNACGT\n>h\n\nACGT>GGGG\nACGT",
      ">only a header line",
      ">s\n",
      ">s\n\n",
  };
  for (const std::string& text : texts) {
    if (text.find('\n') == std::string::npos || text.find('\n') + 1 >= text.size()) continue;
    const Scanned whole = scanWhole(text);
    for (size_t chunks : {size_t{2}, size_t{3}, size_t{7}, text.size()}) {
      EXPECT_EQ(scanInChunks(text, chunks, 1), whole) << chunks << " chunks of " << text;
    }
  }
}

TEST(ParallelScan, RandomTextsCutAtEveryByteGiveTheWholeScan) {
  std::mt19937 random(5);
  size_t cutsTaken = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomText(random, 1 + random() % 60);
    if (text.find('\n') + 1 >= text.size()) continue;
    const Scanned whole = scanWhole(text);
    for (size_t chunks : {size_t{2}, size_t{5}, text.size()}) {
      const Scanned chunked = scanInChunks(text, chunks, 1);
      cutsTaken += chunked.chunks - 1;
      ASSERT_EQ(chunked, whole) << chunks << " chunks of " << text;
      ASSERT_EQ(scanInChunks(text, chunks, 1, true), whole) << chunks << " chunks on threads of " << text;
    }
  }
  EXPECT_GT(cutsTaken, 10000u);  // the edges fell at many places
}

// A line is cut only near its start (within 1 MiB), and chunks that would be
// too small are not made: fewer chunks, the same result.
TEST(ParallelScan, LongLinesAndSmallTextsGiveFewerChunks) {
  const std::string oneLine = ">s\n" + std::string(3 << 20, 'A');
  const Scanned chunked = scanInChunks(oneLine, 4, 1);
  EXPECT_EQ(chunked.chunks, 2u);
  EXPECT_EQ(chunked, scanWhole(oneLine));
  std::string lines = ">s\n";
  while (lines.size() < 100000) lines += "ACGTNACGTA\n";
  const Scanned few = scanInChunks(lines, 16, 40000);
  EXPECT_EQ(few.chunks, 2u);
  EXPECT_EQ(few, scanWhole(lines));
}

TEST(ParallelScan, ScanAllGivesTheWholeScan) {
  std::mt19937 random(9);
  for (int round = 0; round < 50; ++round) {
    const std::string text = randomText(random, 1 + random() % 60);
    if (text.find('\n') + 1 >= text.size()) continue;
    SquashScan scan;
    ParallelScan(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), 4, scan, 1)
        .scanAll();
    ASSERT_EQ(resultOf(scan), scanWhole(text)) << text;
  }
}

namespace {

// A FASTA-like text without '>' after its first line and without empty
// lines: plain, so that its words are scanned in place.
std::string randomPlainText(std::mt19937& random, size_t lines) {
  static const std::vector<std::string> pieces = {"ACGTACGTAC", "acgtnACGT", "NNNNNNNN", "RYKMACGT", "ACGT\r",
                                                  "-*ACGT",     "A",         "acgtacgtacgtacgtac", "ACGTACGTACGTACGT"};
  std::string text = random() % 2 ? ">first line\n" : "\n";
  for (size_t i = 0; i < lines; ++i) text += pieces[random() % pieces.size()] + "\n";
  if (random() % 3 == 0) text.pop_back();
  return text;
}

}  // namespace

TEST(ParallelScan, PlainTextsScanInPlaceWhereverTheCutsFall) {
  std::mt19937 random(11);
  size_t inPlace = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = randomPlainText(random, 1 + random() % 80);
    // A last chunk may hold anything: headers and empty lines after the plain part.
    if (round % 4 == 0) text += "\n\n>rec two\nACGT\n\n";
    if (text.find('\n') + 1 >= text.size()) continue;
    const Scanned whole = scanWhole(text);
    for (size_t chunks : {size_t{2}, size_t{3}, size_t{6}}) {
      for (size_t smallest : {size_t{1}, size_t{40}}) {
        const Scanned chunked = scanInChunks(text, chunks, smallest);
        inPlace += chunked.inPlace && chunked.chunks > 1;
        ASSERT_EQ(chunked, whole) << chunks << " chunks of " << text;
        ASSERT_EQ(scanInChunks(text, chunks, smallest, true), whole) << chunks << " chunks on threads of " << text;
      }
    }
  }
  EXPECT_GT(inPlace, 500u);
}

// A '>' or an empty line before the last chunk, or lines on which no cut
// finds a position that is a multiple of 16 (16 bases each: every such
// position starts a line), keep the shifting join, with the same result.
TEST(ParallelScan, TextsThatAreNotPlainKeepTheirCuts) {
  std::string sixteen = ">s\n", header = ">s\n", empty = ">s\n";
  for (int i = 0; i < 2000; ++i) {
    sixteen += "ACGTACGTACGTACGT\n";
    header += i == 700 ? ">r\n" : "ACGTNACGTAC\n";
    empty += i == 700 ? "\n" : "ACGTNACGTAC\n";
  }
  for (const std::string& text : {sixteen, header, empty}) {
    const Scanned chunked = scanInChunks(text, 4, 1000);
    EXPECT_GT(chunked.chunks, 1u);
    EXPECT_FALSE(chunked.inPlace) << text.substr(0, 40);
    EXPECT_EQ(chunked, scanWhole(text));
  }
}

// With the words in place, scannedWords() hands each chunk's final words to
// another thread, in order, while the chunks are still being scanned and
// joined: together they are the words of the whole scan.
TEST(ParallelScan, ScannedWordsInPlaceAreTheFinalWords) {
  std::mt19937 random(3);
  const std::string text = randomPlainText(random, 20000);
  const Scanned whole = scanWhole(text);
  SquashScan scan;
  ParallelScan parallel(reinterpret_cast<const unsigned char*>(text.data()), text.size(), text.find('\n'), 8, scan,
                        1000);
  const size_t count = parallel.chunkCount();
  std::vector<uint32_t> seen;
  std::thread follower([&] {
    ASSERT_TRUE(parallel.wordsInPlace());
    for (size_t i = 0; i < count; ++i) {
      const std::span<const uint32_t> words = parallel.scannedWords(i);
      seen.insert(seen.end(), words.begin(), words.end());
    }
  });
  std::thread scanner([&] {
    for (size_t i = 0; i < count; ++i) parallel.countChunk(i);
    for (size_t i = 0; i < count; ++i) parallel.scanChunk(i);
  });
  std::vector<uint32_t> joined;
  for (size_t i = 0; i < count; ++i) {
    const std::span<uint32_t> words = parallel.joinChunk(i);
    joined.insert(joined.end(), words.begin(), words.end());
  }
  EXPECT_TRUE(parallel.lastWord().empty());
  scanner.join();
  follower.join();
  EXPECT_GT(count, 4u);
  EXPECT_EQ(joined, whole.words);
  EXPECT_EQ(seen, whole.words);
}
