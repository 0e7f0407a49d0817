// LineEndMap against a plain walk of the positions, and the extra file's
// line-end table and flags through encode and view.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Misc/LineEnds.h"
#include "Misc/SetExtras.h"

namespace {

// A record of `length` stored positions with random line-end runs; `hidden`
// marks their positions.
struct RandomRecord {
  uint32_t length = 0;
  std::vector<LineEndRun> runs;
  std::vector<bool> hidden;
};

RandomRecord randomRecord(std::mt19937& rng) {
  RandomRecord r;
  r.length = std::uniform_int_distribution<uint32_t>(0, 40)(rng);
  r.hidden.assign(r.length, false);
  std::uniform_int_distribution<int> coin(0, 3), kind(lineEndCrLf, lineEndTwoEmptyLines);
  for (uint32_t at = 0; at < r.length;) {
    if (coin(rng) != 0) {
      ++at;
      continue;
    }
    const uint32_t count = std::min<uint32_t>(r.length - at, 1 + coin(rng));
    const auto letter = static_cast<unsigned char>(kind(rng));
    // Two runs may touch only when their kinds differ.
    if (!r.runs.empty() && r.runs.back().first + r.runs.back().count == at && r.runs.back().letter == letter) {
      r.runs.back().count += count;
    } else {
      r.runs.push_back({at, count, letter});
    }
    for (uint32_t k = 0; k < count; ++k) r.hidden[at + k] = true;
    at += count;
  }
  return r;
}

std::vector<uint32_t> shownPositions(const RandomRecord& r) {
  std::vector<uint32_t> shown;
  for (uint32_t at = 0; at < r.length; ++at)
    if (!r.hidden[at]) shown.push_back(at);
  return shown;
}

// The runs of `mask` (true positions) over the shown positions, joined.
std::vector<CaseRun> runsOfShown(const std::vector<bool>& mask, const std::vector<uint32_t>& shown) {
  std::vector<CaseRun> runs;
  for (uint32_t v = 0; v < shown.size(); ++v) {
    if (!mask[shown[v]]) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == v) {
      ++runs.back().count;
    } else {
      runs.push_back({v, 1});
    }
  }
  return runs;
}

}  // namespace

TEST(LineEnds, MapsMatchThePlainWalkOfEveryRecordShape) {
  std::mt19937 rng(27);
  for (int round = 0; round < 3000; ++round) {
    const RandomRecord r = randomRecord(rng);
    const LineEndMap map(r.runs);
    const std::vector<uint32_t> shown = shownPositions(r);
    ASSERT_EQ(map.lineEndCount(), r.length - shown.size());
    for (uint32_t v = 0; v < shown.size(); ++v) ASSERT_EQ(map.storedOf(v), shown[v]) << round << " at " << v;
    ASSERT_EQ(map.storedOf(static_cast<uint32_t>(shown.size())), r.length);
    for (uint32_t s = 0; s <= r.length; ++s) {
      const auto before = static_cast<uint32_t>(std::count_if(shown.begin(), shown.end(), [s](uint32_t p) { return p < s; }));
      ASSERT_EQ(map.shownOf(s), before) << round << " at " << s;
    }
    // Every range comes as its stored positions, in maximal pieces.
    for (uint32_t begin = 0; begin <= shown.size(); ++begin) {
      for (uint32_t end = begin; end <= shown.size(); ++end) {
        std::vector<uint32_t> got;
        uint32_t expectedShown = begin;
        uint32_t lastEnd = UINT32_MAX;
        map.forEachPiece(begin, end, [&](uint32_t from, uint32_t to, uint32_t at) {
          ASSERT_LT(from, to);
          ASSERT_EQ(at, expectedShown);
          ASSERT_NE(from, lastEnd) << "two pieces that touch are one";
          for (uint32_t p = from; p < to; ++p) got.push_back(p);
          expectedShown += to - from;
          lastEnd = to;
        });
        ASSERT_EQ(got, std::vector<uint32_t>(shown.begin() + begin, shown.begin() + end)) << round;
      }
    }
    // Runs over stored positions, moved to the shown ones.
    std::vector<bool> mask(r.length);
    std::vector<CaseRun> stored;
    for (uint32_t at = 0; at < r.length; ++at) {
      mask[at] = rng() % 3 == 0;
      if (!mask[at]) continue;
      if (!stored.empty() && stored.back().first + stored.back().count == at) {
        ++stored.back().count;
      } else {
        stored.push_back({at, 1});
      }
    }
    ASSERT_EQ(map.shownRuns(stored), runsOfShown(mask, shown)) << round;
  }
}

TEST(LineEnds, PlacedRunsStandBeforeTheLetterThatFollowsThem) {
  const std::vector<LineEndRun> runs = {{0, 1, lineEndEmptyLine}, {4, 1, lineEndCrLf}, {5, 2, lineEndEmptyLine}};
  const std::vector<LineEndMap::Placed> placed = LineEndMap(runs).placed();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].at, 0u);
  EXPECT_EQ(placed[1].at, 3u);
  EXPECT_EQ(placed[2].at, 3u);
  EXPECT_EQ(lineEndBytes(lineEndCrLf), "\r\n");
  EXPECT_EQ(lineEndBytes(lineEndEmptyLine), "\n");
  EXPECT_EQ(lineEndBytes(lineEndTwoEmptyLines), "\n\n");
  EXPECT_EQ(lineEndBytes('A'), "");
  // An extra file that predates the table knows its empty lines as line-feed letters.
  const std::vector<LetterRun> letters = {{1, 1, 'R'}, {3, 2, '\n'}, {6, 1, '\r'}};
  EXPECT_EQ(lineEndsFromLetters(letters), (std::vector<LineEndRun>{{3, 2, lineEndEmptyLine}}));
}

TEST(LineEnds, TheExtraFileKeepsLineEndsAndLineBreakFlagsOnlyWhereThereAreAny) {
  ExtraRecord plain{">a", 8, 4, {{0, 2}}, {{5, 1, 'R'}}};
  ExtraRecord withEnds{">b x", 12, 5, {}, {{4, 1, '\r'}, {9, 1, '\n'}}};
  withEnds.lineEnds = {{4, 1, lineEndCrLf}, {9, 1, lineEndTwoEmptyLines}};
  SetStamp stamp{};
  stamp.hasInstances = true;  // as a squash writes it: setExtrasSize() counts the block
  // Without line ends nothing is added: the file is as it always was.
  const std::string before = encodeSetExtras(stamp, std::vector<ExtraRecord>{plain, plain});
  EXPECT_EQ(before.size(), setExtrasSize(std::vector<ExtraRecord>{plain, plain}));
  EXPECT_EQ(before[112] & ~3, 0) << "no flag but the index's and the instances'";

  std::vector<ExtraRecord> records = {plain, withEnds, plain};
  records.front().emptyLineAfterHeader = true;
  records.back().endsWithoutLineBreak = true;
  const std::string bytes = encodeSetExtras(stamp, records);
  EXPECT_EQ(bytes.size(), setExtrasSize(records));
  const std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  for (const bool whole : {true, false}) {
    SetExtrasView view;
    std::string why;
    ASSERT_TRUE(whole ? view.open(span, why) : view.openHeader(span, why)) << why;
    EXPECT_TRUE(view.hasLineEndTable());
    EXPECT_TRUE(view.endsWithoutLineBreak());
    EXPECT_TRUE(view.emptyLineAfterFirstLine());
    EXPECT_EQ(view.lineEndRunCount(0), 0u);
    EXPECT_EQ(view.lineEndRunCount(1), 2u);
    for (size_t i = 0; i < records.size(); ++i) {
      ASSERT_TRUE(view.recordInside(i));
      ExtraRecord decoded;
      ASSERT_TRUE(view.decodeRecord(i, decoded));
      EXPECT_EQ(decoded, records[i]) << i;
    }
  }
  // A damaged table is refused.
  std::string cut = bytes;
  cut[bytes.size() - 16] = static_cast<char>(cut[bytes.size() - 16] + 1);  // the table's offset
  SetExtrasView view;
  std::string why;
  EXPECT_FALSE(view.open({reinterpret_cast<const unsigned char*>(cut.data()), cut.size()}, why));
}
