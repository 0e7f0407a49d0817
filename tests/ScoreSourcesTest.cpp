#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "Misc/detail/TextScanKernels.h"
#include "Misc/detail/TextScan.h"
#include "support/OligoTestSupport.h"
#include "support/RunTool.h"

namespace kernels = packutils::detail::kernels;

using namespace packutils::detail;

namespace {

// An oligo source whose last oligo the test sets.
class FixedOligo : public OligoSource {
 public:
  explicit FixedOligo(std::string text) : text_(std::move(text)) {}
  void set(std::string text) { text_ = std::move(text); }
  const char* getNextOligo() override { return nullptr; }
  const char* getLastOligo() const override { return text_.c_str(); }
  void rewind() override {}
  bool useAssembleFormat() const override { return true; }

 private:
  std::string text_;
};

constexpr BaseScore match = 10, noCall = -1, mismatch = -9;

}  // namespace

TEST(ScoreSourceBasic, NoCallComesFirstThenCaseBlindMatch) {
  FixedOligo read("ACGN");
  ScoreSourceBasic scores(read, match, noCall, mismatch);
  struct Case { char base; unsigned cycle; BaseScore expected; };
  const std::vector<Case> cases = {
      {'a', 0, match}, {'A', 1, mismatch}, {'c', 1, match}, {'G', 2, match},
      {'N', 3, noCall}, {'.', 3, noCall}, {'A', 3, noCall},
      {'G', 4, mismatch}, {'\0', 4, mismatch}, {'G', 200, mismatch},  // at and past the end
  };
  for (const Case& c : cases) EXPECT_EQ(scores.getScore(c.base, c.cycle), c.expected) << c.base << c.cycle;
  for (unsigned cycle = 0; cycle < 6; ++cycle)
    for (unsigned b = 0; b < 4; ++b) EXPECT_EQ(scores.getScore(b, cycle), scores.getScore(baseChars[b], cycle));

  read.set("nT.");  // every call looks at the current read
  EXPECT_EQ(scores.getScore('A', 0u), noCall);
  EXPECT_EQ(scores.getScore(3u, 1u), match);
  EXPECT_EQ(scores.getScore('T', 2u), noCall);
}

TEST(ScoreSourceCycle, TableFromScoreFile) {
  std::string path = oligoFixture("cycle.scores");
  FixedOligo read("c.Ga");
  std::unique_ptr<ScoreSourceCycle> scores;
  EXPECT_EQ(stderrOf([&] { scores = std::make_unique<ScoreSourceCycle>(read, path.c_str()); }),
            "Reading score information from file " + path + "\n");
  struct Case { unsigned base; unsigned cycle; BaseScore expected; };
  const std::vector<Case> cases = {
      {0, 0, -11}, {1, 0, 41}, {2, 0, -11}, {3, 0, -31},    // the later of two lines for 1/C
      {0, 1, 16}, {1, 1, 8}, {2, 1, -2}, {3, 1, 5},         // '.' row, hex and octal numbers
      {0, 2, -20000}, {3, 3, -20000},                       // not in the file
  };
  for (const Case& c : cases) EXPECT_EQ(scores->getScore(c.base, c.cycle), c.expected) << c.base << " " << c.cycle;
  EXPECT_EQ(scores->getScore('g', 1u), scores->getScore(2u, 1u));

  read.set(std::string(255, 'A') + "T");
  EXPECT_EQ(scores->getScore(2u, 255u), 3);
  read.set("AN");  // no read symbol at N and past the end
  EXPECT_EQ(scores->getScore(0u, 1u), ScoreSourceCycle::unsetScore);
  EXPECT_EQ(scores->getScore(0u, 100u), ScoreSourceCycle::unsetScore);
}

TEST(ScoreSourceCycleDeath, BadScoreFiles) {
  FixedOligo read("A");
  const std::vector<std::string> badLines = {
      ">0\tA\t1\t2\t3\t4\n", ">257\tA\t1\t2\t3\t4\n", ">1\tN\t1\t2\t3\t4\n",
      ">1\tA\t1\t2\t3\n", ">\tA\t1\t2\t3\t4\n", ">1\n", ">1\tA\t1\tx\t3\t4\n",
      ">1\tA\t0x0x\t2\t3\t4\n",  // the x after a hex 0 is not part of a number
  };
  TempDir dir;
  std::string path = dir / "s.txt";
  for (const std::string& line : badLines) {
    writeFile(path, ">1\tA\t1\t2\t3\t4\n" + line);
    EXPECT_EXIT(ScoreSourceCycle(read, path.c_str()), testing::ExitedWithCode(1),
                "Error in ScoreSourceCycle: bad line in file " + path + "\n$")
        << line;
  }
  // "%i" takes a "0x" without hex digits as 0, its x included.
  writeFile(path, ">1\tA\t0x\t0X 7\t-0x\t08\n");
  testing::internal::CaptureStderr();
  ScoreSourceCycle zeros(read, path.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::vector<int>({zeros.getScore(0u, 0u), zeros.getScore(1u, 0u), zeros.getScore(2u, 0u),
                              zeros.getScore(3u, 0u)}),
            std::vector<int>({0, 0, 7, 0}));
  const std::vector<std::string> outOfRange = {
      ">1\tA\t32768\t2\t3\t4\n", ">1\tA\t1\t-32769\t3\t4\n", ">1\tA\t1\t2\t0x8000\t4\n",
      ">1\tA\t1\t2\t3\t99999999999999999999999\n",
  };
  for (const std::string& line : outOfRange) {
    writeFile(path, ">1\tA\t32767\t-32768\t0x7fff\t-0100000\n" + line);  // the limits pass
    EXPECT_EXIT(ScoreSourceCycle(read, path.c_str()), testing::ExitedWithCode(1),
                "Error in ScoreSourceCycle: value out of range in file " + path + "\n$")
        << line;
  }
  EXPECT_EXIT(ScoreSourceCycle(read, dir.path().c_str()), testing::ExitedWithCode(1),
              "Error in ScoreSourceCycle: read error in file " + dir.path() + "\n$");
  EXPECT_EXIT(ScoreSourceCycle(read, "/no/such/scores"), testing::ExitedWithCode(1),
              "^Reading score information from file /no/such/scores\n"
              "Error: could not open file /no/such/scores\n$");
}

TEST(ScoreSourceDeath, PreconditionsHoldInEveryBuild) {
  FixedOligo read("ACGT");
  ScoreSourceBasic basic(read, match, noCall, mismatch);
  ScoreSourceCycle cycle(read, oligoFixture("cycle.scores").c_str());
  EXPECT_DEATH(basic.getScore('A', 256u), "cycle<maxSeqSize");
  EXPECT_DEATH(basic.getScore(4u, 999u), "baseNum<numDifferentBases");
  EXPECT_DEATH(cycle.getScore(0u, 256u), "cycle<maxSeqSize");
  EXPECT_DEATH(cycle.getScore(4u, 999u), "baseNum<numDifferentBases");
  EXPECT_DEATH(cycle.getScore('.', 0u), "baseNum<numDifferentBases");
  EXPECT_DEATH(cycle.getScore('N', 0u), "baseNum<numDifferentBases");
}

// ---- The quality-value reader

namespace {
std::string position(int a, int c, int g, int t) {
  char text[64];
  std::snprintf(text, sizeof text, " %d  %d %d   %d", a, c, g, t);
  return text;
}
// A position of a line, after a tab unless it is the first.
std::string separated(int index, const std::string& text) { return index ? "\t" + text : text; }
}  // namespace

TEST(OligoSourceScore, CallsTheHighestValueAndKeepsTheValues) {
  struct Case { int a, c, g, t; char called; };
  const std::vector<Case> cases = {
      {10, -5, -5, -5, 'A'}, {5, 7, 5, 7, '.'}, {7, 5, 5, 5, 'A'}, {5, 5, 7, 6, 'G'},
      {3, 3, 3, 3, '.'}, {-40, -40, 40, -40, 'G'}, {-40, -40, -40, -39, 'T'},
      {32767, 0, 0, 0, 'A'}, {-32768, -32768, -32768, -32767, 'T'},  // the limits of a value
  };
  std::string line, called;
  for (const Case& c : cases) {
    if (!line.empty()) line += '\t';
    line += position(c.a, c.c, c.g, c.t);
    called += c.called;
  }
  TempDir dir;
  std::string path = dir / "q.txt";
  writeFile(path, line + "\t\n");
  OligoSourceScore source(path.c_str());
  ASSERT_NE(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastOligo(), called);
  EXPECT_EQ(source.getLastName(), path + "-1");
  for (unsigned p = 0; p < cases.size(); ++p) {
    EXPECT_EQ(source.getScore(0u, p), cases[p].a);
    EXPECT_EQ(source.getScore('c', p), cases[p].c);
    EXPECT_EQ(source.getScore('G', p), cases[p].g);
    EXPECT_EQ(source.getScore('t', p), source.getScore(3u, p));
  }
}

TEST(OligoSourceScore, ShorterAndEmptyLinesLeaveLaterPositionsAsTheyWere) {
  std::string longLine, shortLine;
  for (int p = 0; p < 36; ++p) longLine += separated(p, position(p, -p, 0, 100));
  for (int p = 0; p < 25; ++p) shortLine += separated(p, position(-100, 5, 0, -p));
  TempDir dir;
  std::string path = dir / "q.txt";
  writeFile(path, longLine + "\n" + shortLine + "\t\n\n-1 2 3 4");
  OligoSourceScore source(path.c_str());
  EXPECT_TRUE(source.useAssembleFormat());
  ASSERT_NE(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastOligo(), std::string(36, 'T'));
  ASSERT_NE(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastOligo(), std::string(25, 'C'));
  EXPECT_EQ(source.getScore(3u, 24u), -24);
  for (unsigned p = 25; p < 36; ++p) EXPECT_EQ(source.getScore(0u, p), int(p)) << p;
  ASSERT_NE(source.getNextOligo(), nullptr);
  EXPECT_STREQ(source.getLastOligo(), "");
  EXPECT_EQ(source.getScore(3u, 24u), -24);
  ASSERT_NE(source.getNextOligo(), nullptr);  // last line without a line break
  EXPECT_STREQ(source.getLastOligo(), "T");
  EXPECT_EQ(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastName(), path + "-5");

  source.rewind();
  EXPECT_EQ(source.getScore(3u, 0u), 4);  // the table waits for the next line
  ASSERT_NE(source.getNextOligo(), nullptr);
  EXPECT_EQ(source.getLastName(), path + "-1");
  EXPECT_EQ(source.getLastOligo(), std::string(36, 'T'));
}

// Each position is scanned from its start, the next one from after the first
// tab at or after that start: a leading tab or a doubled tab repeats a position.
TEST(OligoSourceScore, PositionsStartAfterEachTab) {
  struct Case { std::string line; std::string read; };
  const std::vector<Case> cases = {
      {"\t1 2 3 4\n", "TT"},
      {"1 2 3 4\t\t5 9 7 8\n", "TCC"},
      {" 9 1\t2 3\t4 5 6 7\n", "ATT"},  // a tab inside a position
      {"   \t\n", ""},
  };
  TempDir dir;
  std::string path = dir / "q.txt";
  for (const Case& c : cases) {
    writeFile(path, c.line);
    OligoSourceScore source(path.c_str());
    ASSERT_NE(source.getNextOligo(), nullptr);
    EXPECT_EQ(source.getLastOligo(), c.read) << c.line;
  }
}

namespace {
// The reading rule, stated plainly: "%d%d%d%d" from each position's start,
// the next position after the first tab at or after that start.
struct ReferenceLine {
  std::string read;
  std::vector<std::vector<BaseScore>> values;  // [position][base]
};

ReferenceLine referenceRead(const std::string& line) {
  ReferenceLine result;
  const char* place = line.c_str();
  for (;;) {
    int v[4];
    int got = std::sscanf(place, "%d%d%d%d", &v[0], &v[1], &v[2], &v[3]);
    if (got == EOF) break;
    EXPECT_EQ(got, 4) << line;
    std::vector<BaseScore> values(v, v + 4);
    int best = 0;  // the rule's sequential form
    BaseScore max = values[0];
    for (int b = 1; b < 4; ++b) {
      if (values[b] > max) {
        best = b;
        max = values[b];
      } else if (values[b] == max) {
        best = -1;
      }
    }
    result.read += best < 0 ? '.' : "ACGT"[best];
    result.values.push_back(values);
    const char* tab = std::strchr(place, '\t');
    if (tab == nullptr) break;
    place = tab + 1;
  }
  return result;
}

// Random lines in and around the usual layout: signs, blank padding, other
// white space, long and limit values, ties, and tabs where the rule makes
// them matter (leading, doubled, trailing, a position spilling over a tab).
// A `usual` line keeps to blanks and numbers of up to seven digits, so that
// whole lines, not only single positions, are of the usual layout.
std::string randomLine(std::mt19937& random, bool usual = false) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> values = {"0", "-0", "+7", "5", "-5", "40", "-40", "123", "-999", "32767",
                                           "-32768", "0001234", "-0032768", "00000000012", "+32767"};
  const std::vector<std::string> spaces = {" ", "  ", "   ", "    ", "        ", "\t", " \r", "\v ", "\f"};
  int positions = pick(40);
  std::string line = pick(8) == 0 ? "\t" : "";
  for (int p = 0; p < positions; ++p) {
    if (p > 0) line += pick(10) == 0 ? "\t\t" : "\t";
    bool tied = pick(4) == 0;
    for (int b = 0; b < 4; ++b) {
      // A tab inside a position makes the next one start there and read on
      // into the following position, so the last position has none.
      bool otherSpace = !usual && pick(10) == 0 && !(p == 0 && b == 0);
      std::string space = otherSpace ? spaces[pick(spaces.size())] : std::string(pick(4), ' ');
      if (p + 1 == positions && space == "\t") space = " ";
      line += space;
      if (b > 0 && !isCSpace(line.back())) line += ' ';  // numbers stay apart
      line += tied ? "9" : values[pick(usual ? 12 : values.size())];
    }
    if (pick(12) == 0) line += "  ";
  }
  if (pick(4) == 0) line += "\t";
  if (pick(8) == 0) line += " ";
  return line;
}
}  // namespace

// The reader against the plain rule on random lines, in one file so that
// lines also meet the ends of the reader's blocks; with each kernel.
TEST(OligoSourceScore, AgreesWithThePlainRuleOnRandomLines) {
  std::mt19937 random(20261222);
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    lines.push_back(randomLine(random, i >= 3000));
    text += lines.back() + "\n";
  }
  TempDir dir;
  std::string path = dir / "q.txt";
  writeFile(path, text);
  for (const packutils::detail::QualityPositionKernel& kernel : packutils::detail::qualityPositionKernels()) {
    SCOPED_TRACE(kernel.name());
    OligoSourceScore source(path.c_str());
    source.useKernel(kernel.run);
    for (const std::string& line : lines) {
      ReferenceLine expected = referenceRead(line);
      ASSERT_NE(source.getNextOligo(), nullptr);
      ASSERT_EQ(source.getLastOligo(), expected.read) << line;
      for (unsigned p = 0; p < expected.values.size(); ++p)
        for (unsigned b = 0; b < 4; ++b) ASSERT_EQ(source.getScore(b, p), expected.values[p][b]) << line;
    }
    EXPECT_EQ(source.getNextOligo(), nullptr);
  }
}

// The kernels this processor runs: the portable one, which leaves every
// position to the exact scan, first; the vector ones, where the build and the
// processor have them, take the usual positions themselves and stop at the
// first other one.
TEST(OligoSourceScore, KernelsTakeTheUsualPositions) {
  const std::string usual = "   35  -38 +35  -32768\t0 1 2 3\t-9 -9 -9 -9\t";
  const std::string line = usual + " 1 2\t3 4\n";
  std::vector<std::string> names;
  for (const packutils::detail::QualityPositionKernel& kernel : packutils::detail::qualityPositionKernels()) {
    names.push_back(kernel.name());
    OligoSourceScore::Table table = {};
    std::string text = line + std::string(64, '\0');  // the reader's padding
    const char* place = text.c_str();
    unsigned taken = kernel.run(place, table, 0);
    if (names.size() == 1) {
      EXPECT_EQ(taken, 0u);
      EXPECT_EQ(place, text.c_str());
      continue;
    }
    EXPECT_EQ(taken, 3u) << kernel.name();
    EXPECT_EQ(place, text.c_str() + usual.size()) << kernel.name();
    EXPECT_EQ(std::vector<int>({table[0][0], table[1][0], table[2][0], table[3][0], table[3][1], table[2][2]}),
              std::vector<int>({35, -38, 35, -32768, 3, -9}))
        << kernel.name();
    for (const char* outside : {"1 2 3 32768\n", "-32769 1 2 3\n", " 1 2 3 1234567\n"}) {
      text = outside + std::string(64, '\0');  // left to the exact scan, which refuses it
      place = text.c_str();
      EXPECT_EQ(kernel.run(place, table, 7), 7u) << kernel.name() << " " << outside;
      EXPECT_EQ(place, text.c_str()) << kernel.name() << " " << outside;
    }
    text = "1 2 3 4\n" + std::string(64, '\0');  // a line's last position
    place = text.c_str();
    EXPECT_EQ(kernel.run(place, table, 7), 8u) << kernel.name();
    EXPECT_EQ(place, nullptr) << kernel.name();
  }
  EXPECT_EQ(names.front(), "portable");
#ifdef PACKTOOL_HAS_SSE2
  EXPECT_NE(std::find(names.begin(), names.end(), "sse2"), names.end());
#endif
  if (kernels::runs(kernels::Level::avx2)) {
    EXPECT_EQ(names.back(), "avx2");
  }
}

TEST(OligoSourceScoreDeath, LinesOutsideTheFormat) {
  std::string full;
  for (int p = 0; p < 256; ++p) full += separated(p, position(1, 0, 0, 0));
  TempDir dir;
  std::string path = dir / "q.txt";
  writeFile(path, full + "\n");
  {
    OligoSourceScore source(path.c_str());
    ASSERT_NE(source.getNextOligo(), nullptr);
    EXPECT_EQ(source.getLastOligo(), std::string(256, 'A'));
  }
  struct Case { std::string text; std::string message; };
  const std::vector<Case> cases = {
      {full + "\t" + position(1, 0, 0, 0) + "\n", "more than 256 positions on a line"},
      {"1 2 3 4\t1 2 3\n", "position without four numbers"},
      {"1 2 3 x\n", "position without four numbers"},
      {"1 2 3 4\t1 2 3 99999999999\n", "value out of range"},
      {"1 2 3 4\t1 2 3 32768\n", "value out of range"},
      {"1 2 3 4\t-32769 2 3 4\n", "value out of range"},
      {"1 2 3 4\t1 2 3 +40000\t5 6 7 8\n", "value out of range"},
      {std::string(8191, ' ') + "\n", "line longer than 8191 characters"},
  };
  for (const packutils::detail::QualityPositionKernel& kernel : packutils::detail::qualityPositionKernels()) {
    for (const Case& c : cases) {
      writeFile(path, c.text);
      EXPECT_EXIT(
          {
            OligoSourceScore source(path.c_str());
            source.useKernel(kernel.run);
            source.getNextOligo();
          },
          testing::ExitedWithCode(1), "^Error in OligoSourceScore: " + c.message + " in file " + path + "\n$")
          << c.message << " (" << kernel.name() << ")";
    }
  }
  writeFile(path, "1 2 3 4\n");
  OligoSourceScore source(path.c_str());
  EXPECT_DEATH(source.getScore(0u, 256u), "cycle < maxSeqSize");
  EXPECT_DEATH(source.getScore(4u, 999u), "baseNum<numDifferentBases");
  EXPECT_DEATH(source.getScore('.', 0u), "baseNum<numDifferentBases");
}
