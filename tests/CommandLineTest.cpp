// The command lines people type: options after the operands of the forms
// chosen by an option, "--", a set named by one of its files, a FASTA file
// given in place of a set, -o FILE and the order of a directory's sets.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;

const std::string sampleFasta = std::string(EXAMPLES_DIR) + "/sample.fa";
const std::string sampleList = "chrS1\t206\t174\nchrS2\t86\t76\nchrM\t100\t100\n";

// The sample squashed into `dir`/sets; returns the set's base path.
std::string squashSample(const TempDir& dir) {
  fs::create_directories(dir / "sets");
  RunResult r = runPacktool({"-q", dir / "sets", sampleFasta});
  EXPECT_EQ(r.status, 0) << r.err;
  return dir / "sets/sample.fa";
}

std::vector<std::string> filesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(CommandLine, OptionsMayFollowTheOperandsOfTheFormsChosenByAnOption) {
  TempDir dir;
  const std::string set = squashSample(dir);
  const std::string rc = ">chrS2:1-16/rc\nTGCAACGTTG\nCAACGT\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--fetch", "-i", "--width", "10", set, "chrS2:1-16"}, rc},
      {{"--fetch", set, "chrS2:1-16", "-i", "-n", "10"}, rc},
      {{"--fetch", set, "-n10", "chrS2:1-16", "--reverse-complement", "-q"}, rc},
      {{"--fetch", set, "chrS2:1-16", "--width=10", "-i"}, rc},
      {{set, "--fetch", "chrM:1-4"}, ">chrM:1-4\nGATC\n"},
      {{"--list", set, "-q"}, sampleList},
      {{"--records", set, "--quiet"}, ""},  // compared by its first line below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = runPacktool(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (!c.out.empty()) EXPECT_EQ(r.out, c.out);
    else EXPECT_TRUE(r.out.starts_with(">chrS1 sample chromosome one\n")) << r.out.substr(0, 80);
  }
  fs::create_directories(dir / "records");
  RunResult perRecord = runPacktool({"--per-record", dir / "records", sampleFasta, "--threads", "2", "-q"});
  EXPECT_EQ(perRecord.status, 0) << perRecord.err;
  EXPECT_EQ(perRecord.err, "");
  EXPECT_TRUE(fileExists(dir / "records/chrM.vld"));
}

TEST(CommandLine, DoubleDashEndsOptionsAndUnknownOptionsAreErrorsAfterTheOperandsToo) {
  TempDir dir;
  const std::string set = squashSample(dir);
  RunResult named = runPacktool({"--fetch", set, "--", "-i"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err, "Error in fetch: region '-i': no record named '-i'\n");
  RunResult unknown = runPacktool({"--fetch", set, "chrM", "-x"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "packtool: unknown option -x\nTry 'packtool --help' for more information.\n");
  EXPECT_EQ(unknown.out, "");
}

TEST(CommandLine, InTheOperandFormsOnlyWholeKnownOptionsFollowTheFirstOperand) {
  TempDir dir;
  fs::create_directories(dir / "sets");
  // -odd.fa is no option spelled out whole: it stays an input, as it always was.
  writeFile(dir / "-odd.fa", ">odd\nACGT\n");
  RunResult odd = runProgram("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" sets -odd.fa", "sh", dir.path(), PACKTOOL_BIN});
  EXPECT_EQ(odd.status, 0) << odd.err;
  EXPECT_TRUE(fileExists(dir / "sets/-odd.fa.vld"));
  // -q spelled out after the operands is the option.
  RunResult quiet = runPacktool({dir / "sets", sampleFasta, "-q"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // After "--" it is an input again.
  RunResult dashed = runPacktool({"-q", "--", dir / "sets", "-q"});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.err, "Error in squash: could not open file -q\n");
}

TEST(CommandLine, ASetMayBeNamedByOneOfItsFiles) {
  TempDir dir;
  const std::string set = squashSample(dir);
  for (const char* suffix : {"", ".2bpb", ".vld", ".idx", ".extra"}) {
    SCOPED_TRACE(suffix);
    RunResult listed = runPacktool({"--list", set + suffix});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, sampleList);
    RunResult fetched = runPacktool({"--fetch", set + suffix, "chrM:1-4"});
    EXPECT_EQ(fetched.out, ">chrM:1-4\nGATC\n");
    RunResult records = runPacktool({"--records", set + suffix});
    EXPECT_TRUE(records.out.starts_with(">chrS1 sample chromosome one\n")) << records.err;
  }
  // A set whose own name ends in a suffix is found by that name.
  fs::create_directories(dir / "odd");
  fs::copy_file(sampleFasta, dir / "odd/x.vld");
  ASSERT_EQ(runPacktool({"-q", dir / "odd", dir / "odd/x.vld"}).status, 0);
  EXPECT_EQ(runPacktool({"--list", dir / "odd/x.vld"}).out, sampleList);
}

TEST(CommandLine, AFastaFileInPlaceOfASetSaysToSquashItFirst) {
  TempDir dir;
  fs::copy_file(sampleFasta, dir / "x.fa");
  for (const char* form : {"--list", "--records"}) {
    RunResult r = runPacktool({form, dir / "x.fa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error in ") + (form[2] == 'l' ? "list" : "records") + ": " + (dir / "x.fa") +
                         " is a FASTA file; squash it first: packtool DIR " + (dir / "x.fa") + "\n");
  }
  RunResult fetched = runPacktool({"--fetch", dir / "x.fa", "chrM"});
  EXPECT_EQ(fetched.err, "Error in fetch: " + (dir / "x.fa") + " is a FASTA file; squash it first: packtool DIR " +
                             (dir / "x.fa") + "\n");
  // Anything else missing keeps the set's own message.
  RunResult missing = runPacktool({"--list", dir / "none"});
  EXPECT_EQ(missing.err, "Error in SquashedSet: could not open file " + (dir / "none") + ".2bpb\n");
}

TEST(CommandLine, OutputFileAppearsWholeOrNotAtAll) {
  TempDir dir;
  const std::string set = squashSample(dir);
  const std::string out = dir / "out/regions.fa";
  fs::create_directories(dir / "out");
  RunResult written = runPacktool({"--fetch", set, "chrM:1-4", "-o", out});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(readFile(out), ">chrM:1-4\nGATC\n");
  RunResult listed = runPacktool({"--list", "-o", out, set});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(readFile(out), sampleList);

  // A bad region ends the run: the old file stays as it was, no temporary file is left.
  RunResult failed = runPacktool({"--fetch", "-o", out, set, "chrM:1-4", "chrX"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "Error in fetch: region 'chrX': no record named 'chrX'\n");
  EXPECT_EQ(readFile(out), sampleList);
  EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"regions.fa"});
  // --continue writes what it could, and says so in its status.
  RunResult continued = runPacktool({"--fetch", "--continue", "-o", out, set, "chrX", "chrM:1-4"});
  EXPECT_EQ(continued.status, 1);
  EXPECT_EQ(readFile(out), ">chrM:1-4\nGATC\n");

  RunResult nowhere = runPacktool({"--list", set, "-o", dir / "missing/x"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "Error in list: could not open file " + (dir / "missing/x") + "\n");
  RunResult folder = runPacktool({"--records", set, "-o", dir / "out"});
  EXPECT_EQ(folder.err, "Error in records: could not open file " + (dir / "out") + "\n");
}

TEST(CommandLine, ADirectoryOfSetsIsReadInNameOrder) {
  TempDir dir;
  fs::create_directories(dir / "sets");
  std::string expected;
  // Created in an order that no file system sorts by name.
  for (const char* name : {"m", "b", "z", "a", "q"}) {
    writeFile(dir / (std::string(name) + ".fa"), std::string(">") + name + "\nACGT\n");
    ASSERT_EQ(runPacktool({"-q", dir / "sets", dir / (std::string(name) + ".fa")}).status, 0);
  }
  for (const char* name : {"a", "b", "m", "q", "z"}) expected += std::string(name) + "\t4\t4\n";
  RunResult listed = runPacktool({"--list", dir / "sets"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, expected);
}
