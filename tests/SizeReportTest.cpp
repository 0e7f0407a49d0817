/*
 * Runs the tool on a directory and checks the size report it prints, with one entry per region
 * file. An entry gives the position after the last valid base, or 0 when the file has no region.
 * Region files are mostly written by hand with regionFileBytes, while the round trip squashes
 * FASTA inputs first and works out the sizes from their text. Entry lines are sorted before
 * comparing. The last test calls outputSizesToXML directly, so that it can count this process's
 * open descriptors around a failure.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Misc/BaseTables.h"
#include "PackTool/Operations.h"
#include "support/OutputText.h"
#include "support/RunTool.h"
#include "support/TrapFailure.h"
#include "support/SquashedSetBuilder.h"

namespace {

const std::string header = "<SequenceSizes>\n", footer = "</SequenceSizes>\n";

// The report's entry lines, sorted: the report follows the directory's order.
std::vector<std::string> sortedEntries(const std::string& report) {
  // A failed EXPECT does not return, so the code below must also cope with a report that is empty
  // or cut short.
  EXPECT_TRUE(report.starts_with(header) && report.ends_with(footer)) << report;
  std::istringstream in(report);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Drops the root's opening and closing lines. With fewer than two lines the shortened range
  // would be invalid, hence the size check.
  if (lines.size() >= 2) lines = std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

TEST(SizeReport, DirectoryWithoutRegionFilesGivesTheEmptyRoot) {
  TempDir dir;
  RunResult empty = runPacktool({dir.path()});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, header + footer);
  // The other files of a set make no entry without a region file beside them.
  writeFile(dir / "a.fa.2bpb", packedBytesFor("ACGT"));
  writeFile(dir / "a.fa.idx", "0\t>a\n");
  RunResult others = runPacktool({dir.path()});
  EXPECT_EQ(others.status, 0) << others.err;
  EXPECT_EQ(others.out, header + footer);
}

TEST(SizeReport, ReportsThePositionAfterTheLastValidBaseOfEachSet) {
  TempDir dir;
  writeSquashedSet(dir / "trailing.fa", ">s", "NNNNACGTNN");               // (4, 7): 8
  writeFile(dir / "chr1.fa.vld", regionFileBytes(">chr1", {{0, 999}}));   // 1000
  writeFile(dir / "gaps.fa.vld", regionFileBytes(">g", {{0, 3}, {6, 9}}));  // 10
  writeFile(dir / "none.fa.vld", regionFileBytes(">no valid base, a long comment line", {}));
  writeFile(dir / "short.fa.vld", regionFileBytes(">s", {}));
  // Region ends are inclusive, so the size is 2147483646 + 1 = 2147483647, the largest signed
  // 32-bit value.
  writeFile(dir / "largest.fa.vld", regionFileBytes(">l", {{0, 2147483646}}));
  // A comment line longer than one read of the first line, with the last
  // record far from the start of the file.
  RegionList many;
  // The last region, for k = 1999, is (19990, 19994), which gives the expected size 19995.
  for (uint32_t k = 0; k < 2000; ++k) many.emplace_back(10 * k, 10 * k + 4);
  writeFile(dir / "long.fa.vld", regionFileBytes(">" + std::string(10000, 'c'), many));
  writeFile(dir / "longcomment.fa.vld", regionFileBytes(">" + std::string(5000, 'c'), {{7, 8}}));
  RunResult r = runPacktool({dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedEntries(r.out),
            (std::vector<std::string>{"<chr1.fa>1000</chr1.fa>", "<gaps.fa>10</gaps.fa>",
                                      "<largest.fa>2147483647</largest.fa>", "<long.fa>19995</long.fa>",
                                      "<longcomment.fa>9</longcomment.fa>", "<none.fa>0</none.fa>",
                                      "<short.fa>0</short.fa>", "<trailing.fa>8</trailing.fa>"}));
}

TEST(SizeReport, TakesOnlyNamesEndingInTheRegionSuffix) {
  TempDir dir;
  const std::string record = regionFileBytes(">s", {{0, 4}});
  // Only the last suffix is cut off: "my.vld.fa.vld" is reported as "my.vld.fa", and ".vld" alone
  // leaves an empty name. The other four names do not end in ".vld" and must give no entry,
  // although their content is a valid region file.
  for (const char* name : {".vld", "my.vld.fa.vld", "a.vld.bak", "a.vldx", "vld", "a.fa.2bpb"})
    writeFile(dir / name, record);
  RunResult r = runPacktool({dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedEntries(r.out), (std::vector<std::string>{"<>5</>", "<my.vld.fa>5</my.vld.fa>"}));
}

TEST(SizeReport, OneLineSetReportIsExact) {
  TempDir dir;
  writeFile(dir / "chr2.fa.vld", regionFileBytes(">chr2", {{10, 2499}}));
  RunResult r = runPacktool({dir.path() + "/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "<SequenceSizes>\n<chr2.fa>2500</chr2.fa>\n</SequenceSizes>\n");
}

TEST(SizeReport, ReportsLargerThanTheWriterBufferArriveWhole) {
  TempDir dir;
  std::vector<std::string> expected;
  for (int k = 0; k < 1500; ++k) {
    std::string name = "set-with-a-rather-long-name-" + std::to_string(k) + ".fa";
    // The last valid base is at k, so the entry says k + 1: 1 for the first file and 1500 for the
    // last.
    writeFile(dir / (name + ".vld"), regionFileBytes(">s", {{0, static_cast<uint32_t>(k)}}));
    expected.push_back("<" + name + ">" + std::to_string(k + 1) + "</" + name + ">");
  }
  // Plain string order, as in sortedEntries: "...-10.fa" comes before "...-2.fa". Numeric order
  // would not match.
  std::sort(expected.begin(), expected.end());
  RunResult r = runPacktool({dir.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The last entry line takes 80 bytes with its line break, and the 1500 lines come to about
  // 117,000 bytes. The check keeps the test meaningful if the names are ever shortened.
  EXPECT_GT(r.out.size(), 100000u);
  EXPECT_EQ(sortedEntries(r.out), expected);
}

TEST(SizeReport, DamagedOrUnreadableRegionFilesEndTheReport) {
  struct Case {
    const char* what;
    std::string bytes;  // "<dir>" or "<fifo>" for a directory or a named pipe of that name
    std::string error;
  };
  const Case cases[] = {
      {"no line break", ">s", "damaged file "},
      {"empty file", "", "damaged file "},
      {"region part not whole records", regionFileBytes(">s", {{0, 4}}) + "xyz", "damaged file "},
      {"a directory", "<dir>", "failed to fread in "},
      {"a named pipe", "<fifo>", "failed to fseek in "},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The two markers stand for things that writeFile cannot make. Nobody writes to the pipe, so a
    // plain blocking open for reading would wait for a writer and hang the test.
    if (c.bytes == "<dir>")
      mkdir((dir / "bad.fa.vld").c_str(), 0755);
    else if (c.bytes == "<fifo>")
      mkfifo((dir / "bad.fa.vld").c_str(), 0644);
    else
      writeFile(dir / "bad.fa.vld", c.bytes);
    // The message joins the argument as given with "/" and the file name, so an argument ending in
    // a slash shows a double slash.
    for (const std::string& given : {dir.path(), dir.path() + "/"}) {
      RunResult r = runPacktool({given});
      EXPECT_EQ(r.status, 1) << c.what;
      // Not even the root's opening line may appear: for a report this small, nothing may reach
      // standard output before a failure ends the run.
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(lastLine(r.err), "Error in outputSizesToXML: " + c.error + given + "/bad.fa.vld") << c.what;
    }
  }
}

TEST(SizeReport, FailsWhenStandardOutputCannotBeWritten) {
  TempDir dir;
  writeFile(dir / "a.fa.vld", regionFileBytes(">s", {{0, 4}}));
  RunOptions toFull;
  // Each write to /dev/full fails with "no space left". With buffered output the error may show
  // only at the flush, so the tool has to notice it there too.
  toFull.stdoutPath = "/dev/full";
  RunResult r = runPacktool({dir.path()}, toFull);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastLine(r.err), "Error in outputSizesToXML: could not write to standard output");
}

namespace {

// The position after the last valid base of the squashed `fasta`.
std::string expectedSize(const std::string& fasta) {
  std::string positions = positionsOf(fasta);
  // Holds the index of the latest valid base plus one. For the positions "NNACN" the valid bases
  // are at 2 and 3, so it ends at 4; the last N does not move it, and without a valid base it
  // stays 0.
  size_t size = 0;
  // The cast keeps a char above 127 from becoming a negative index; 255 in the table marks a
  // character that is no valid base.
  for (size_t i = 0; i < positions.size(); ++i)
    if (whichBase[static_cast<unsigned char>(positions[i])] != 255) size = i + 1;
  return std::to_string(size);
}

}  // namespace

TEST(SizeReportRoundTrip, ReportsEverySquashedInputOfADirectory) {
  std::vector<std::string> inputs = {std::string(TEST_DATA_DIR) + "/unsquash-mixed.fa"};
  // The real FASTA files are optional: without their directory the test runs on the other two
  // inputs.
  if (fileExists(REAL_FASTA_DIR))
    for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR))
      if (entry.path().extension() != ".md") inputs.push_back(entry.path().string());
  TempDir dir;
  // The n's stand in the header and the sequence is all '-', so the set has positions but no valid
  // base and must report 0.
  writeFile(dir / "nobases.fa", ">" + std::string(100, 'n') + "\n" + std::string(1000, '-') + "\n");
  inputs.push_back(dir / "nobases.fa");
  TempDir out;
  std::vector<std::string> expected;
  for (const std::string& input : inputs) {
    // Every set goes into the same directory, so that the single report below covers them all.
    RunResult squashed = runPacktool({out.path(), input});
    if (squashed.status != 0) continue;  // inputs the squasher refuses
    std::string name = input.substr(input.find_last_of('/') + 1);
    expected.push_back("<" + name + ">" + expectedSize(readFile(input)) + "</" + name + ">");
  }
  std::sort(expected.begin(), expected.end());
  RunResult r = runPacktool({out.path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sortedEntries(r.out), expected);
  // A refused input is skipped above, so the comparison alone could pass with too few sets. These
  // two checks make sure that both fixed inputs were squashed and reported.
  EXPECT_NE(std::find(expected.begin(), expected.end(), "<unsquash-mixed.fa>145</unsquash-mixed.fa>"), expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), "<nobases.fa>0</nobases.fa>"), expected.end());
}

TEST(SizeReport, AFailureHandlerThatUnwindsLeavesNoDescriptorOpen) {
  TempDir dir;
  writeFile(dir / "a.vld", ">a\n1234567");  // a partial record: damaged
  // Listing /proc/self/fd opens a descriptor of its own, which is counted both before and after
  // and so cancels out.
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = openDescriptors();
  // The directory stream is opened inside the trapped call, after the first count, so a stream
  // left open would raise the second count.
  TrappedRun run = runTrapped([&] { outputSizesToXML(dir.path().c_str(), opendir(dir.path().c_str())); });
  ASSERT_TRUE(run.failure);
  EXPECT_EQ(run.failure->message, "Error in outputSizesToXML: damaged file " + (dir / "a.vld"));
  EXPECT_EQ(openDescriptors(), before);  // the directory stream and the region file are closed
}
