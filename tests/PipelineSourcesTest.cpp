#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "Misc/detail/TextScanKernels.h"
#include "support/OligoTestSupport.h"
#include "support/RunTool.h"

using Items = std::vector<std::string>;

TEST(OligoSourceBrint, OldGenerationSkipsCommentAndBlankLines) {
  std::string path = oligoFixture("lane.brint");
  std::unique_ptr<OligoSourceBrint> source;
  // The factory returns a raw pointer that the caller owns, hence the reset() into a unique_ptr.
  EXPECT_EQ(stderrOf([&] { source.reset(OligoSourceBrint::getOligoSourceBrint(path.c_str())); }),
            "getOligoSourceBrint: detected old format Brint file\n");
  ASSERT_NE(dynamic_cast<OligoSourceBrintOld*>(source.get()), nullptr);
  EXPECT_TRUE(source->useAssembleFormat());
  const Items expected = {"ACGTACGT|>1-25-312", "NNACG.TT|>1-25-318"};
  EXPECT_EQ(drainOligos(*source), expected);
  // Asking again after the end gives null once more and leaves the last oligo readable through
  // getLastOligo().
  EXPECT_EQ(source->getNextOligo(), nullptr);
  EXPECT_STREQ(source->getLastOligo(), "NNACG.TT");
  source->rewind();
  EXPECT_EQ(drainOligos(*source), expected);
}

TEST(OligoSourceBrint, NewGenerationHasFourNumbers) {
  TempDir dir;
  std::string path = dir / "new.txt";
  // The second data line holds both 32-bit limits. Names are built from the values, so "+2"
  // becomes 2, while a negative number keeps its sign after the separator: 2 and -2147483648 give
  // "2--2147483648".
  writeFile(path, "1 3 25 312 ACGT\n# c\n-1\t+2\t-2147483648\t2147483647\tgg..\tqual\n");
  std::unique_ptr<OligoSourceBrint> source;
  EXPECT_EQ(stderrOf([&] { source.reset(OligoSourceBrint::getOligoSourceBrint(path.c_str())); }),
            "getOligoSourceBrint: detected new format Brint file\n");
  ASSERT_NE(dynamic_cast<OligoSourceBrintNew*>(source.get()), nullptr);
  EXPECT_EQ(drainOligos(*source),
            (Items{"ACGT|>1-3-25-312", "gg..|>-1-2--2147483648-2147483647"}));
}

TEST(OligoSourceBrint, GenerationFollowsTheFirstDataLinesFourthField) {
  struct Case { std::string firstLines; const char* generation; };
  // The start of the fourth field decides: "+4x" begins as a number and means new, "ACGTN.ac" is a
  // sequence and means old.
  const std::vector<Case> cases = {
      {"1 2 3 17 AC\n", "new"},
      {"1 2 3 -3 AC\n", "new"},
      {"1 2 3 +4x AC\n", "new"},
      {"#h\n\n7 2 3 ACGTN.ac\n", "old"},
      {"1 2 3 acgtn\n", "old"},
      {"1 2 3 4\n", "new"},  // the fourth field is a number: no sequence follows
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / "p.txt";
    writeFile(path, c.firstLines);
    std::unique_ptr<OligoSourceBrint> source;
    // No oligo is read here, so a first line without a sequence can still show which generation
    // was chosen.
    std::string printed = stderrOf([&] { source.reset(OligoSourceBrint::getOligoSourceBrint(path.c_str())); });
    EXPECT_EQ(printed, std::string("getOligoSourceBrint: detected ") + c.generation + " format Brint file\n")
        << c.firstLines;
  }
}

TEST(OligoSourceBrint, FileWithoutDataLinesGivesNoReader) {
  TempDir dir;
  std::string path = dir / "comments.txt";
  // A line of blanks counts as blank, not as a bad data line: the result is null, with no message
  // and no exit.
  writeFile(path, "# only\n#comments\n\n  \n");
  OligoSourceBrint* source = nullptr;
  EXPECT_EQ(stderrOf([&] { source = OligoSourceBrint::getOligoSourceBrint(path.c_str()); }), "");
  EXPECT_EQ(source, nullptr);
}

TEST(OligoSourceBrintDeath, UnrecognisedFirstDataLine) {
  const std::vector<std::string> firstLines = {
      "1 2 3 ACGR\n", "1 2 3 12AC\n", "1 2 3 x\n", "1 2 3 -\n", "1 2 3\n", "1 2 x ACGT\n",
      "1 2 99999999999 ACGT\n",
  };
  TempDir dir;
  std::string path = dir / "bad.txt";
  for (const std::string& line : firstLines) {
    // A good line follows the bad one, so a factory that skipped ahead to find a usable line would
    // fail the test.
    writeFile(path, "# h\n" + line + "1 2 3 ACGT\n");
    // The pattern is anchored at both ends, so the child may print nothing besides this message.
    EXPECT_EXIT(OligoSourceBrint::getOligoSourceBrint(path.c_str()), testing::ExitedWithCode(1),
                "^error in getOligoSourceBrint: could not recognize format of file " + path + "\n$")
        << line;
  }
  EXPECT_EXIT(OligoSourceBrint::getOligoSourceBrint("/no/such.brint"), testing::ExitedWithCode(1),
              "^Error in getOligoSourceBrint: could not open file /no/such.brint\n$");
}

// A data line that does not scan completely is never read with the values of
// the line before it.
TEST(OligoSourceBrintDeath, DataLineThatDoesNotScanEndsTheReading) {
  struct Case { std::string text; bool newGeneration; const char* className; };
  const std::vector<Case> cases = {
      {"1 2 3 ACGT\n1 2 ACGT\n", false, "OligoSourceBrintOld"},
      {"1 2 3 ACGT\n1 2 3\n", false, "OligoSourceBrintOld"},
      {"1 2 3 ACGT\n1 2 3\nACGT\n", false, "OligoSourceBrintOld"},  // fields never span lines
      {"1 2 3 ACGT\n1 2\n3 ACGT\n", false, "OligoSourceBrintOld"},
      {"1 2 3 ACGT\n1 x 3 ACGT\n", false, "OligoSourceBrintOld"},
      {"1 2 3 4 AC\n1 2 3 x AC\n", true, "OligoSourceBrintNew"},
      {"1 2 3 4 AC\n1 2 3 4294967296 AC\n", true, "OligoSourceBrintNew"},
  };
  TempDir dir;
  std::string path = dir / "p.txt";
  for (const packutils::detail::PipelineLineKernel& kernel : packutils::detail::pipelineLineKernels()) {
    for (const Case& c : cases) {
      writeFile(path, c.text);
      EXPECT_EXIT(
          {
            std::unique_ptr<OligoSourceBrint> source;
            if (c.newGeneration) source = std::make_unique<OligoSourceBrintNew>(path.c_str());
            else source = std::make_unique<OligoSourceBrintOld>(path.c_str());
            source->useKernel(kernel.run);
            if (!source->getNextOligo()) std::exit(2);
            source->getNextOligo();
          },
          testing::ExitedWithCode(1),
          std::string("^Error in ") + c.className + ": could not parse line in file " + path + "\n$")
          << c.text << " (" << kernel.name() << ")";
    }
  }
}

// Lines cross the reader's block boundaries at every offset; comment and
// blank lines are mixed in, and a rewind in the middle starts again.
TEST(OligoSourceBrint, LinesAcrossBlockBoundariesAndRewindMidway) {
  std::string text;
  Items expected;
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 1 to 97 and, as 13 and 97 share no factor, take each value once in 97
    // lines. For i = 8 the length is 1 + 104 % 97 = 8 and the letter is G, so the entry expected
    // is "GGGGGGGG|>8-8--56".
    std::string sequence(1 + (i * 13) % 97, "ACGTN."[i % 6]);
    std::string ids = std::to_string(i % 9) + "\t" + std::to_string(i) + " " + std::to_string(-i * 7);
    text += ids + (i % 2 ? " " : "\t") + sequence + (i % 5 ? "\n" : "\tignored words\r\n");
    if (i % 7 == 0) text += "# comment " + std::to_string(i) + "\n";
    if (i % 11 == 0) text += " \t \n";
    expected.push_back(sequence + "|>" + std::to_string(i % 9) + "-" + std::to_string(i) + "-" +
                       std::to_string(-i * 7));
  }
  TempDir dir;
  std::string path = dir / "p.txt";
  writeFile(path, text);
  OligoSourceBrintOld source(path.c_str());
  // Stops well inside the file, so the rewind has to drop text that is already buffered as well as
  // move back to the start.
  for (int i = 0; i < 7777; ++i) {
    ASSERT_NE(source.getNextOligo(), nullptr);
    ASSERT_EQ(std::string(source.getLastOligo()) + "|" + source.getLastName(), expected[i]);
  }
  source.rewind();
  EXPECT_EQ(drainOligos(source), expected);
}

TEST(OligoSourceBrint, FieldsEndWhereALineReadAsTextEnds) {
  TempDir dir;
  std::string path = dir / "p.txt";
  const char text[] = "1 2 3 AC\0GT x\n1 2 3 GG\r\n#\n1 2 3 TT";
  // The length is passed explicitly to keep the zero byte inside the first line; sizeof less 1
  // drops just the literal's own terminator. That line ends at the zero byte for its fields, yet
  // reading resumes after its line break.
  writeFile(path, std::string(text, sizeof text - 1));
  OligoSourceBrintOld source(path.c_str());
  EXPECT_EQ(drainOligos(source), (Items{"AC|>1-2-3", "GG|>1-2-3", "TT|>1-2-3"}));
}

TEST(OligoSourceBrintDeath, LineLongerThanTheBuffer) {
  TempDir dir;
  std::string path = dir / "p.txt";
  std::string longLine = "1 2 3 " + std::string(8185, 'A') + "\n";  // 8192 characters
  writeFile(path, "1 2 3 ACGT\n" + longLine);
  EXPECT_EXIT(
      {
        OligoSourceBrintOld source(path.c_str());
        source.getNextOligo();
        source.getNextOligo();
      },
      testing::ExitedWithCode(1),
      "^Error in OligoSourceBrint: line longer than 8191 characters in file " + path + "\n$");
  writeFile(path, longLine);
  // With the long line first, the factory meets it while detecting the format, so the message
  // names the factory instead of the class.
  EXPECT_EXIT(OligoSourceBrint::getOligoSourceBrint(path.c_str()), testing::ExitedWithCode(1),
              "^Error in getOligoSourceBrint: line longer than 8191 characters in file " + path + "\n$");

  // Comment lines and lines that do not scan are held to the same limit.
  const std::string tooLong[] = {std::string(1, '#').append(8191, 'c').append("\n"),
                                 std::string("1 2 ").append(8188, 'A').append("\n")};
  for (const std::string& line : tooLong) {
    writeFile(path, "1 2 3 ACGT\n" + line + "1 2 3 ACGT\n");
    // The loop can end normally only if the long line is skipped or accepted; the child then does
    // not exit and the test fails.
    EXPECT_EXIT(
        {
          OligoSourceBrintOld source(path.c_str());
          while (source.getNextOligo()) {
          }
        },
        testing::ExitedWithCode(1),
        "^Error in OligoSourceBrint: line longer than 8191 characters in file " + path + "\n$");
  }

  // One character less fits, with a line break or as a last line without one.
  for (std::string ending : {"\n", "A"}) {
    // The limit counts the line break: 6 + 8184 + 1 = 8191 characters. With "A" as the ending
    // there is no break, and the sequence itself is 8185 letters long.
    writeFile(path, "1 2 3 ACGT\n1 2 3 " + std::string(8184, 'A') + ending);
    OligoSourceBrintOld source(path.c_str());
    ASSERT_NE(source.getNextOligo(), nullptr);
    ASSERT_NE(source.getNextOligo(), nullptr);
    EXPECT_EQ(std::string(source.getLastOligo()), std::string(8184 + (ending == "A"), 'A'));
    EXPECT_EQ(source.getNextOligo(), nullptr);
  }
}

namespace {
// A data line that scans completely, in and around the usual layout: signs,
// leading zeros, limit values, runs of blanks and tabs, other white space, a
// number right after another or right before the sequence, trailing fields.
std::string randomDataLine(std::mt19937& random, int idCount) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // All of these fit 32 bits, as the sscanf() that gives the expected values needs.
  const std::vector<std::string> numbers = {"0", "7", "-3", "+12", "120", "1999", "00042", "1234567",
                                            "12345678", "-2147483648", "2147483647", "+0"};
  const std::vector<std::string> spaces = {" ", "\t", "  ", "\t\t", " \t ", "\r", "\v\f"};
  std::string line = pick(6) == 0 ? spaces[pick(spaces.size())] : "";
  for (int i = 0; i < idCount; ++i) {
    std::string number = numbers[pick(numbers.size())];
    // Only a signed number may follow without a space: "7" and "-3" joined still scan as two
    // numbers, while "7" and "0" would become 70.
    bool joined = i > 0 && (number[0] == '-' || number[0] == '+') && pick(3) == 0;
    if (i > 0 && !joined) line += pick(4) ? "\t" : spaces[pick(spaces.size())];
    line += number;
  }
  if (pick(8)) line += pick(4) ? "\t" : spaces[pick(spaces.size())];
  std::string letters = "ACGTNacgtn.ACGT.x-9";
  int length = 1 + pick(pick(10) == 0 ? 200 : 60);
  // The first letter comes from the first 15, which leaves out '9': right after the number 12 it
  // would be read as 129.
  for (int k = 0; k < length; ++k) line += letters[pick(k == 0 ? 15 : letters.size())];
  if (pick(6) == 0) line += "\tqual 40 40";
  if (pick(6) == 0) line += " ";
  return line;
}
}  // namespace

// Both generations against a plain scan of each line, in one file so that
// lines also meet the ends of the reader's blocks; with each kernel.
TEST(OligoSourceBrint, AgreesWithAPlainScanOnRandomLines) {
  std::mt19937 random(20261222);
  TempDir dir;
  for (int idCount : {3, 4}) {
    std::vector<std::string> lines;
    std::string text;
    for (int i = 0; i < 5000; ++i) {
      lines.push_back(randomDataLine(random, idCount));
      text += lines.back() + "\n";
    }
    std::string path = dir / ("lines" + std::to_string(idCount));
    writeFile(path, text);
    for (const packutils::detail::PipelineLineKernel& kernel : packutils::detail::pipelineLineKernels()) {
      SCOPED_TRACE(kernel.name());
      std::unique_ptr<OligoSourceBrint> source;
      if (idCount == 3) source = std::make_unique<OligoSourceBrintOld>(path.c_str());
      else source = std::make_unique<OligoSourceBrintNew>(path.c_str());
      source->useKernel(kernel.run);
      for (const std::string& line : lines) {
        int ids[4] = {};
        static char sequence[8192];
        int scanned = idCount == 3 ? std::sscanf(line.c_str(), "%d %d %d %8191s", &ids[0], &ids[1], &ids[2], sequence)
                                   : std::sscanf(line.c_str(), "%d %d %d %d %8191s", &ids[0], &ids[1], &ids[2],
                                                 &ids[3], sequence);
        ASSERT_EQ(scanned, idCount + 1) << line;
        std::string name = ">";
        for (int i = 0; i < idCount; ++i) name.append(i ? "-" : "").append(std::to_string(ids[i]));
        const char* oligo = source->getNextOligo();
        ASSERT_NE(oligo, nullptr);
        ASSERT_STREQ(oligo, sequence) << line;
        ASSERT_EQ(source->getLastName(), name) << line;
      }
      EXPECT_EQ(source->getNextOligo(), nullptr);
    }
  }
}

// The kernels this processor runs: the portable one, which leaves every line
// to the exact scan, first; the vector ones take the usual line themselves.
TEST(OligoSourceBrint, KernelsTakeTheUsualLine) {
  std::string text = "12\t-7  +120\t1234567\tACGTNacgtn.ACGTTTTGGGGCCCCAAAATTTTGGGGCCCC\tq\n" + std::string(64, '\0');
  std::vector<std::string> names;
  for (const packutils::detail::PipelineLineKernel& kernel : packutils::detail::pipelineLineKernels()) {
    names.push_back(kernel.name());
    int32_t ids[4] = {}, oldIds[3];
    char sequence[8192];
    const char* end = kernel.run.readNew(text.c_str(), ids, sequence, sizeof sequence);
    if (names.size() == 1) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(kernel.run.readOld(text.c_str(), oldIds, sequence, sizeof sequence), nullptr);
      continue;
    }
    ASSERT_EQ(end, text.c_str() + text.find("\tq")) << kernel.name();
    EXPECT_STREQ(sequence, "ACGTNacgtn.ACGTTTTGGGGCCCCAAAATTTTGGGGCCCC") << kernel.name();
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), (std::vector<int32_t>{12, -7, 120, 1234567})) << kernel.name();
    EXPECT_EQ(kernel.run.readOld(text.c_str(), oldIds, sequence, sizeof sequence), nullptr) << kernel.name();
  }
  EXPECT_EQ(names.front(), "portable");
  EXPECT_EQ(names.size(), packutils::detail::qualityPositionKernels().size());
}
