#include "Misc/SetExtras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The span only points into the string, so the string must stay alive and unchanged while the span
// is in use.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

SetStamp sampleStamp() {
  SetStamp stamp;
  stamp.packedBases = {64, 0x1111, 3, 99};
  stamp.validRegions = {40, 0x2222, 3, 100};
  stamp.recordIndex = {20, 0x3333, 3, 101};
  stamp.hasRecordIndex = true;
  return stamp;
}

std::vector<ExtraRecord> sampleRecords() {
  // Runs are start and length: {200, 100} ends exactly at the record length 300, and the '-' at
  // 299 is the last position.
  ExtraRecord first{">chr1 assembled from reads", 300, 60, {{0, 10}, {11, 1}, {200, 100}}, {{5, 3, 'R'}, {8, 1, 'Y'}, {299, 1, '-'}}};
  ExtraRecord empty{">empty", 0, 0, {}, {}};
  // The length does not fit a signed 32-bit integer, and the run ends at 0x8FFFFFFF, which does
  // not either.
  ExtraRecord big{">big", 0xFFFFFFF0u, 80, {{0x7FFFFFFFu, 0x10000000u}}, {{1u << 28, 1, '\r'}}};
  return {first, empty, big};
}

TEST(SetExtras, RecordsAndStampSurviveARoundTrip) {
  const std::vector<ExtraRecord> records = sampleRecords();
  const std::string file = encodeSetExtras(sampleStamp(), records);
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open(bytesOf(file), why)) << why;
  EXPECT_EQ(view.stamp(), sampleStamp());
  ASSERT_EQ(view.recordCount(), records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ExtraRecord decoded;
    ASSERT_TRUE(view.decodeRecord(i, decoded)) << i;
    EXPECT_EQ(decoded, records[i]) << i;
    EXPECT_EQ(view.record(i).lowerCaseRuns, records[i].lowerCase.size());
  }
}

// Of a record of many runs, a cursor from any position gives exactly the
// runs that end after it, from a checkpoint; a checkpoint that disagrees with
// the runs is refused when they are decoded.
TEST(SetExtras, CheckpointsLeadToTheRunsOfAnyPosition) {
  ExtraRecord record{">many", 5000, 60, {}, {}};
  for (uint32_t first = 3; first + 7 < record.length; first += 7 + first % 11) {
    record.lowerCase.push_back({first, 1 + first % 5});
    if (first % 4 == 0) record.letters.push_back({first + 1, 1, static_cast<unsigned char>("RYKM"[first % 3])});
  }
  const std::string file = encodeSetExtras(sampleStamp(), std::vector<ExtraRecord>{record});
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open(bytesOf(file), why)) << why;
  ASSERT_TRUE(view.hasCheckpoints());
  const StoredRuns<CaseRun> lowerCase = view.lowerCase(view.record(0));
  const StoredRuns<LetterRun> letters = view.letters(view.record(0));
  ASSERT_GT(lowerCase.checkpointTotal(), 20u);
  for (uint32_t from = 0; from < record.length; from += 7) {
    std::vector<CaseRun> expected, got;
    for (const CaseRun& run : record.lowerCase)
      if (run.first + run.count > from) expected.push_back(run);
    RunCursor<CaseRun> cursor = lowerCase.cursor(from);
    for (CaseRun run; cursor.next(run);) got.push_back(run);
    EXPECT_TRUE(cursor.complete()) << from;
    ASSERT_EQ(got, expected) << from;
    RunCursor<LetterRun> letterCursor = letters.cursor(from);
    LetterRun firstLetter;
    const auto after = std::find_if(record.letters.begin(), record.letters.end(),
                                    [from](const LetterRun& run) { return run.first + run.count > from; });
    ASSERT_EQ(letterCursor.next(firstLetter), after != record.letters.end()) << from;
    if (after != record.letters.end()) {
      EXPECT_EQ(firstLetter, *after) << from;
    }
  }
  // The first checkpoint of the lower-case runs moved by one: the hash made
  // right, the file opens, but its runs do not decode.
  std::string moved = file;
  const size_t checkpoint = static_cast<size_t>(lowerCase.checkpoints - bytesOf(file).data());
  moved[checkpoint] = static_cast<char>(moved[checkpoint] + 1);
  const uint64_t hash = contentHash(moved.data(), moved.size() - 8);
  for (int i = 0; i < 8; ++i) moved[moved.size() - 8 + i] = static_cast<char>(hash >> (8 * i));
  SetExtrasView damaged;
  ASSERT_TRUE(damaged.open(bytesOf(moved), why)) << why;
  ExtraRecord decoded;
  EXPECT_FALSE(damaged.decodeRecord(0, decoded));
}

TEST(SetExtras, AnEmptySetHasAnExtraFileToo) {
  const std::string file = encodeSetExtras(SetStamp{}, std::span<const ExtraRecord>{});
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open(bytesOf(file), why)) << why;
  EXPECT_EQ(view.recordCount(), 0u);
}

TEST(SetExtras, EveryDamagedByteIsRefused) {
  const std::string file = encodeSetExtras(sampleStamp(), sampleRecords());
  for (size_t at = 0; at < file.size(); ++at) {
    std::string damaged = file;
    // Flipping one bit changes the byte whatever its value, so no round of the loop tests an
    // undamaged file.
    damaged[at] ^= 0x40;
    SetExtrasView view;
    std::string why;
    EXPECT_FALSE(view.open(bytesOf(damaged), why)) << "byte " << at;
    EXPECT_FALSE(why.empty());
  }
  for (size_t size : {size_t{0}, size_t{7}, file.size() - 1}) {
    SetExtrasView view;
    std::string why;
    EXPECT_FALSE(view.open(bytesOf(file.substr(0, size)), why)) << size;
  }
}

TEST(SetExtras, TheHashDoesNotDependOnHowTheBytesAreCut) {
  std::string bytes(1000, '\0');
  std::iota(bytes.begin(), bytes.end(), '\0');
  const uint64_t whole = contentHash(bytes.data(), bytes.size());
  for (size_t cut : {0, 1, 31, 32, 33, 500, 999, 1000}) {
    ContentHasher hasher;
    hasher.update(bytes.data(), cut);
    hasher.update(nullptr, 0);  // an empty file's piece
    hasher.update(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(hasher.finish(), whole) << cut;
  }
  EXPECT_NE(contentHash(bytes.data(), 999), whole);
  EXPECT_NE(contentHash("", 0), contentHash("\0", 1));
}

}  // namespace
