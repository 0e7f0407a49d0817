/*
 * Runs the setSummary example as a separate program and checks its one-line summary, its log and
 * its exit status. A stored fixture gives fixed expected text; a freshly squashed sample is
 * checked against the statistics that packtool itself printed, so the two programs must agree on
 * the same set.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/RunTool.h"

namespace {
const std::string setSummary = std::string(EXAMPLES_BIN_DIR) + "/setSummary";
const std::string fixture = std::string(TEST_DATA_DIR) + "/reader-chr1";
}  // namespace

TEST(SetSummaryExample, PrintsWordsRegionsAndValidBases) {
  RunResult run = runProgram(setSummary, {fixture});
  EXPECT_EQ(run.status, 0) << run.err;
  // A word is four bytes holding 16 bases, so the 7 words here match the 28 bytes of the .2bpb
  // file in the log below.
  EXPECT_EQ(run.out, fixture + ": 7 words, 2 regions, 98 valid bases\n");
  EXPECT_EQ(run.err, "FileReader: opened file " + fixture + ".2bpb of size 28 bytes.\n" +
                         "squash: opened file " + fixture + ".vld of size 31 bytes.\n" +
                         "Comment: >chr1 test set\n" +
                         "finished making FileReader\n"
                         "FileReader: unmapping 28 bytes of memory\n"
                         "FileReader: unmapping 31 bytes of memory\n");
}

TEST(SetSummaryExample, MissingSetExitsOneWithOneLine) {
  RunResult run = runProgram(setSummary, {fixture + "-missing"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error in FileReader: could not open file " + fixture + "-missing.2bpb\n");

  RunResult usage = runProgram(setSummary, {});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "Usage: setSummary <base path of a squashed set>\n");
}

namespace {
// The number in front of `suffix` on the line of `text` that ends with it.
long numberBefore(const std::string& text, const std::string& suffix) {
  // Finds the first match, then steps back to the start of that line, where stol reads the number
  // and ignores the rest. The suffix has to be specific: " bases" with its line break does not
  // match the " valid bases (" line. A suffix that is not found gives -1.
  size_t at = text.find(suffix);
  if (at == std::string::npos) return -1;
  size_t lineStart = text.rfind('\n', at);
  return std::stol(text.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
}
}  // namespace

// The example agrees with the statistics the squasher prints for the same set.
TEST(SetSummaryExample, AgreesWithTheSquasherOnASquashedSample) {
  TempDir dir;
  RunResult squashed = runPacktool({dir.path(), std::string(EXAMPLES_DIR) + "/sample.fa"});
  ASSERT_EQ(squashed.status, 0) << squashed.err;
  long bases = numberBefore(squashed.err, " bases\n");
  long validBases = numberBefore(squashed.err, " valid bases (");
  long regions = numberBefore(squashed.err, " valid regions\n");
  // Also stops the test when the bases line was not found, since numberBefore then returned -1.
  ASSERT_GT(bases, 0);

  // The set's base path is the input's file name inside the target directory, without any of the
  // set's own suffixes.
  const std::string base = dir / "sample.fa";
  RunResult run = runProgram(setSummary, {base});
  EXPECT_EQ(run.status, 0) << run.err;
  // Words are the bases divided by 16, rounded up: 392 bases would give 407 / 16 = 25 words, the
  // last one half full.
  EXPECT_EQ(run.out, base + ": " + std::to_string((bases + 15) / 16) + " words, " + std::to_string(regions) +
                         " regions, " + std::to_string(validBases) + " valid bases\n");
  // The leading line break requires the comment to start a line of its own.
  EXPECT_NE(run.err.find("\nComment: >chrS1 sample chromosome one\n"), std::string::npos);
}
