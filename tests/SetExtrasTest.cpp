/*
 * Encodes extra-file records and their stamp into a string, opens a view over its bytes and checks
 * that everything comes back equal. Copies with one changed byte, and shortened copies, must be
 * refused with a reason. The hash test shows that feeding bytes in pieces gives the same value as
 * hashing them at once.
 */
#include "Misc/SetExtras.h"

#include <gtest/gtest.h>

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

TEST(SetExtras, AnEmptySetHasAnExtraFileToo) {
  const std::string file = encodeSetExtras(SetStamp{}, {});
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
  // Cuts 0 and 1000 make one of the two updates empty, which must leave the hash as it is.
  for (size_t cut : {0, 1, 31, 32, 33, 500, 999, 1000}) {
    ContentHasher hasher;
    hasher.update(bytes.data(), cut);
    hasher.update(bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(hasher.finish(), whole) << cut;
  }
  EXPECT_NE(contentHash(bytes.data(), 999), whole);
  EXPECT_NE(contentHash("", 0), contentHash("\0", 1));
}

}  // namespace
