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
