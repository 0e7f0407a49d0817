// A .2bit file read in place answers every query as the set that squashing
// the file makes, in either byte order; a file that cannot be read is one
// error line.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Misc/SquashedSet.h"
#include "Misc/TwoBitSet.h"
#include "support/FastaRecords.h"
#include "support/RunTool.h"
#include "support/TwoBitFiles.h"

namespace {

// Soft-masked records with N runs, IUPAC codes (N in the file), an empty
// record and records of every length modulo 4.
std::string maskedFasta() {
  std::mt19937 rng(3201);
  std::string fasta = wellFormedFasta(rng, 11, "ACGTacgtNNNNNnnnnRYk");
  fasta += ">empty\n>three\nacG\n>five\nNNacg\n";
  return fasta;
}

// The whole record, empty ranges at both ends and random ones.
std::vector<std::pair<uint32_t, uint32_t>> rangesOf(uint32_t length, std::mt19937& rng) {
  std::vector<std::pair<uint32_t, uint32_t>> ranges = {{0, length}, {0, 0}, {length, length}};
  for (int i = 0; i < 40 && length > 0; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng() % (length + 1)), b = static_cast<uint32_t>(rng() % (length + 1));
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  return ranges;
}

std::string lettersOf(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, bool upper, bool rc) {
  std::string out(end - begin, '?');
  if (upper)
    set.fetchUpper(index, begin, end, out.data(), rc);
  else
    set.fetch(index, begin, end, out.data(), rc);
  return out;
}

}  // namespace

TEST(TwoBitSet, AnswersEveryQueryAsTheSquashedSetOfTheFile) {
  TempDir dir;
  writeFile(dir / "in.fa", maskedFasta());
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "in.2bit", dir / "in.fa"}).status, 0);
  writeFile(dir / "swapped.2bit", swappedTwoBit(readFile(dir / "in.2bit")));
  std::vector<std::string> files = {dir / "in.2bit", dir / "swapped.2bit"};
  if (fileExists(REAL_TWOBIT_DIR "/foo.2bit")) files.push_back(REAL_TWOBIT_DIR "/foo.2bit");
  std::mt19937 rng(32);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir sets;
    ASSERT_EQ(runPacktool({"-q", sets.path(), file}).status, 0);
    const SquashedSet squashed(sets / std::filesystem::path(file).filename().string());
    const TwoBitSet inPlace(file);
    ASSERT_EQ(inPlace.recordCount(), squashed.recordCount());
    EXPECT_EQ(inPlace.commentLine(), squashed.commentLine());
    for (size_t i = 0; i < squashed.recordCount(); ++i) {
      const SetRecord& want = squashed.record(i);
      const SetRecord& got = inPlace.record(i);
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.first, want.first);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.validBases, want.validBases);
      EXPECT_EQ(inPlace.headerLine(i), squashed.headerLine(i));
      EXPECT_EQ(inPlace.lineWidth(i), squashed.lineWidth(i));
      EXPECT_EQ(inPlace.findRecord(want.name), squashed.findRecord(want.name));
      const std::span<const CaseRun> wantRuns = squashed.lowerCaseRuns(i), gotRuns = inPlace.lowerCaseRuns(i);
      EXPECT_TRUE(std::equal(gotRuns.begin(), gotRuns.end(), wantRuns.begin(), wantRuns.end(),
                             [](const CaseRun& a, const CaseRun& b) { return a.first == b.first && a.count == b.count; }));
      for (const auto& [begin, end] : rangesOf(want.length, rng)) {
        EXPECT_EQ(inPlace.validBases(i, begin, end), squashed.validBases(i, begin, end)) << begin << "-" << end;
        for (bool upper : {false, true})
          for (bool rc : {false, true})
            ASSERT_EQ(lettersOf(inPlace, i, begin, end, upper, rc), lettersOf(squashed, i, begin, end, upper, rc))
                << begin << "-" << end << (upper ? " upper" : "") << (rc ? " rc" : "");
      }
    }
    EXPECT_EQ(inPlace.findRecord("no such record"), RecordReader::npos);
  }
}

TEST(TwoBitSet, AFileThatCannotBeReadIsOneErrorLine) {
  TempDir dir;
  writeFile(dir / "in.fa", maskedFasta());
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "in.2bit", dir / "in.fa"}).status, 0);
  const std::string whole = readFile(dir / "in.2bit");
  std::string badIndex = whole;
  badIndex[16 + 1 + 4] = '\x7f';  // the first record's offset, far past the end
  const struct {
    const char* name;
    std::string content;
    std::string message;  // after "Error in TwoBitSet: "
  } cases[] = {
      {"empty.2bit", "", "damaged .2bit file DIR/empty.2bit: too short for a .2bit header"},
      {"short.2bit", whole.substr(0, whole.size() - 1), "damaged .2bit file DIR/short.2bit: truncated record"},
      {"index.2bit", badIndex, "damaged .2bit file DIR/index.2bit: index points outside the file for record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.content);
    std::string message;
    EXPECT_EQ(TwoBitSet::tryOpen(dir / c.name, message), nullptr);
    std::string expected = "Error in TwoBitSet: " + c.message;
    expected.replace(expected.find("DIR"), 3, dir.path());
    EXPECT_EQ(message.substr(0, expected.size()), expected);
    EXPECT_EQ(message.find('\n'), std::string::npos);
  }
  std::string message;
  EXPECT_EQ(TwoBitSet::tryOpen(dir / "missing.2bit", message), nullptr);
  EXPECT_EQ(message, "Error in TwoBitSet: could not open file " + (dir / "missing.2bit"));
  EXPECT_EQ(TwoBitSet::tryOpen(dir.path(), message), nullptr);
  EXPECT_EQ(message, "Error in TwoBitSet: could not open file " + dir.path());
}
