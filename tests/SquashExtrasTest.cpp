// The set's extra file as both squash forms write it: what it keeps of each
// record, its stamp of the three files, --no-extra, and the two inputs whose
// sets it corrects (empty records, repeated names).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Misc/MappedFile.h"
#include "Misc/SetExtras.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The records of the extra file of the set at `base`, decoded; its stamp
// checked against the three files beside it.
std::vector<ExtraRecord> extraRecordsOf(const std::string& base) {
  const std::string bytes = readFile(base + ".extra");
  SetExtrasView view;
  std::string why;
  EXPECT_TRUE(view.open(bytesOf(bytes), why)) << base << ": " << why;
  const std::pair<const FileStamp*, const char*> files[] = {{&view.stamp().packedBases, ".2bpb"},
                                                            {&view.stamp().validRegions, ".vld"},
                                                            {&view.stamp().recordIndex, ".idx"}};
  EXPECT_EQ(view.stamp().hasRecordIndex, fileExists(base + ".idx"));
  for (const auto& [stamp, suffix] : files) {
    if (!fileExists(base + suffix)) continue;
    const std::string content = readFile(base + suffix);
    MappedFile file;
    EXPECT_TRUE(file.open(base + suffix));
    const FileInstance& instance = file.instance();
    EXPECT_EQ(*stamp, (FileStamp{content.size(), contentHash(content.data(), content.size()), instance.device,
                                 instance.inode, instance.modified, instance.born}))
        << base << suffix;
  }
  std::vector<ExtraRecord> records(view.recordCount());
  for (size_t i = 0; i < records.size(); ++i) EXPECT_TRUE(view.decodeRecord(i, records[i])) << base << " " << i;
  return records;
}

// Soft-masked and IUPAC runs, whole headers, several line widths, trailing N
// and invalid positions, an empty record and a name given twice.
const std::string genome =
    ">chr1 the first\tone\n"
    "ACGTacgtNN\n"
    "nnRYKMacgT\n"
    "AC\n"
    ">empty record\n"
    ">chr2\n"
    "ACGTTG\n"
    "TTNNNN\n"
    ">chr1 again\n"
    "acgtNN-*\n"
    "NNNN\n";

// Positions count sequence characters without line breaks. The first record has lines of 10, 10
// and 2, so its length is 22 and its width 10. Its lower-case runs are "acgt" at 4, "nn" at 10 and
// "acg" at 16. R, Y, K and M from 12 to 15 differ from each other, so each is a run of one. N adds
// to the length but gives no letter run.
std::vector<ExtraRecord> genomeRecords() {
  return {
      {">chr1 the first\tone", 22, 10, {{4, 4}, {10, 2}, {16, 3}}, {{12, 1, 'R'}, {13, 1, 'Y'}, {14, 1, 'K'}, {15, 1, 'M'}}},
      {">empty record", 0, 0, {}, {}},
      {">chr2", 12, 6, {}, {}},
      {">chr1 again", 12, 8, {{0, 4}}, {{6, 1, '-'}, {7, 1, '*'}}},
  };
}

}  // namespace

TEST(SquashExtras, KeepWholeHeadersTrueLengthsLineWidthsAndCaseAndLetterRuns) {
  TempDir dir;
  writeFile(dir / "g.fa", genome);
  writeFile(dir / "g.fa.gz", gzipMember(genome));
  for (const char* input : {"g.fa", "g.fa.gz"}) {
    SCOPED_TRACE(input);
    // Each input gets its own directory, so neither run can find files left by the other.
    const std::string out = dir / (std::string("out-") + input);
    std::filesystem::create_directories(out);
    RunResult r = runPacktool({out, dir / input});
    ASSERT_EQ(r.status, 0) << r.err;
    // The set keeps the whole input name, so the compressed input's set is called "g.fa.gz". Its
    // records must equal those of the plain text.
    EXPECT_EQ(extraRecordsOf(out + "/" + input), genomeRecords());
  }
}

TEST(SquashExtras, AHeaderRightAfterAHeaderIsAnEmptyRecordAndARepeatedNameIsWarnedOf) {
  TempDir dir;
  writeFile(dir / "g.fa", genome);
  RunResult r = runPacktool({dir.path(), dir / "g.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each offset is the sum of the lengths before it: 0, 22, 22 + 0 = 22 and 22 + 12 = 34. The
  // empty record therefore shares its offset with chr2.
  EXPECT_EQ(readFile(dir / "g.fa.idx"), "0\t>chr1\n22\t>empty\n22\t>chr2\n34\t>chr1\n");
  // A repeated name is only warned of and the run still ends with status 0. The search text also
  // fixes where the warning stands, between the entry and the finished message.
  EXPECT_NE(r.err.find("Adding entry\nWarning in squash: name 'chr1' names 2 records\nfinished file "),
            std::string::npos)
      << r.err;
  // The lengths add up to 22 + 0 + 12 + 12 = 46, trailing N included.
  EXPECT_NE(r.err.find("\n46 bases\n"), std::string::npos) << r.err;
}

TEST(SquashExtras, PerRecordSetsHaveOneRecordEachWithItsTrueLength) {
  TempDir dir;
  writeFile(dir / "g.fa", ">a x\nACGTNN\nNN\n>b\n>c\nacgRN\n");
  writeFile(dir / "g.fa.gz", blockedGzip(readFile(dir / "g.fa"), 7));
  for (const char* input : {"g.fa", "g.fa.gz"}) {
    SCOPED_TRACE(input);
    const std::string out = dir / (std::string("out-") + input);
    std::filesystem::create_directories(out);
    RunResult r = runPacktool({"--per-record", out, dir / input});
    ASSERT_EQ(r.status, 0) << r.err;
    // The set is named after the header's first word, while the record keeps the whole header ">a
    // x". Its length is 6 + 2 = 8, with the N's counted.
    EXPECT_EQ(extraRecordsOf(out + "/a"), (std::vector<ExtraRecord>{{">a x", 8, 6, {}, {}}}));
    EXPECT_EQ(extraRecordsOf(out + "/b"), (std::vector<ExtraRecord>{{">b", 0, 0, {}, {}}}));
    // In "acgRN" the lower-case run covers 0 to 2 and R stands at 3; the N adds only to the
    // length.
    EXPECT_EQ(extraRecordsOf(out + "/c"), (std::vector<ExtraRecord>{{">c", 5, 5, {{0, 3}}, {{3, 1, 'R'}}}}));
  }
}

TEST(SquashExtras, NoExtraWritesTheThreeFilesAloneAndRemovesAStaleOne) {
  TempDir dir;
  writeFile(dir / "g.fa", genome);
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(runPacktool({out, dir / "g.fa"}).status, 0);
  // One set per record would need two sets named chr1, so this form refuses the input that the
  // whole-file form only warns about.
  ASSERT_EQ(runPacktool({"--per-record", out, dir / "g.fa"}).status, 1);  // chr1 twice
  const std::string threeFiles[] = {"g.fa.2bpb", "g.fa.vld", "g.fa.idx"};
  // Read before the --no-extra run writes to the same directory, so that the comparison shows the
  // option leaves the bytes of these three files unchanged.
  std::vector<std::string> before;
  for (const std::string& name : threeFiles) before.push_back(readFile(out + "/" + name));
  RunResult r = runPacktool({"--no-extra", out, dir / "g.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fileExists(out + "/g.fa.extra"));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(readFile(out + "/" + threeFiles[i]), before[i]) << threeFiles[i];

  writeFile(dir / "one.fa", ">one\nACGT\n");
  ASSERT_EQ(runPacktool({"--per-record", out, dir / "one.fa"}).status, 0);
  // Proves that there is an extra file to remove; otherwise its absence after the next run would
  // show nothing.
  ASSERT_TRUE(fileExists(out + "/one.extra"));
  ASSERT_EQ(runPacktool({"--per-record", "--no-extra", out, dir / "one.fa"}).status, 0);
  EXPECT_FALSE(fileExists(out + "/one.extra"));
  EXPECT_TRUE(fileExists(out + "/one.vld"));

  // Neither form squashes anything: one lists a set and the other gets only a set's path, so the
  // option must be refused, not ignored.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-extra", "--list", out + "/g.fa"},
                                                std::vector<std::string>{"--no-extra", out + "/g.fa"}}) {
    RunResult refused = runPacktool(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--no-extra needs a squash form"), std::string::npos) << refused.err;
  }
}
