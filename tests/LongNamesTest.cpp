// A name of the input that a message echoes is cut to a few hundred bytes:
// a header of megabytes gives an error line of its first bytes and "...",
// not one of its own size; a header line of more than 64 MiB is refused
// before a set is built from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

TEST(LongNames, AMessageEchoesTheStartOfALongName) {
  TempDir dir;
  const std::string name(1 << 20, 'n');
  writeFile(dir / "long.fa", ">" + name + " description\nACGT\n");
  writeFile(dir / "twice.fa", ">" + name + "\nACGT\n>" + name + "\nACGT\n");
  writeFile(dir / "bad.fa", ">a\nAC\n>" + name + "/x\nGT\n");
  std::filesystem::create_directories(dir / "out");
  struct Case {
    std::vector<std::string> args;
    std::string start;  // what the line begins with
  };
  const Case cases[] = {
      {{"--2bit", dir / "out.2bit", dir / "long.fa"}, "Error in 2bit: record name too long for .2bit: nnnn"},
      {{"--2bit", dir / "out.2bit", dir / "twice.fa"}, "Error in 2bit: record name too long for .2bit: nnnn"},
      {{"--per-record", dir / "out", dir / "long.fa"}, "Error in squash: record name too long"},
      {{"--per-record", dir / "out", dir / "bad.fa"}, "Error in squash: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-q");
    const RunResult r = runPacktool(args);
    EXPECT_EQ(r.status, 1) << c.start;
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 600u) << c.start;
    EXPECT_NE(r.err.find("..."), std::string::npos) << r.err.substr(0, 300);
  }
}

// Every header line of more than 64 MiB is refused, in every squash form,
// as its scan reaches it (the first line before the scan): one line, the old
// set intact, no temporary file, and no piece of text grown to hold it.
TEST(LongNames, AHeaderLineOfMoreThan64MiBIsRefusedInEverySquashForm) {
  TempDir dir;
  const size_t limit = size_t{64} << 20;
  const std::string longest = ">l " + std::string(limit - 3, 'h'), tooLong = longest + "h";
  struct Input {
    std::string name, text;
  };
  const Input inputs[] = {
      {"first.fa", tooLong + "\nACGT\n"},
      {"firstLongest.fa", longest + "\nACGT\n"},
      {"later.fa", ">a\nACGT\n" + tooLong + " description\nACGT\n>b\nAC\n"},
      {"laterLongest.fa", ">a\nACGT\n" + longest + "\nACGT\n"},
      {"last.fa", ">a\nACGT\n" + tooLong},
      {"inLine.fa", ">a\nACGT" + tooLong + "\nACGT\n"},  // a '>' inside a line begins a header too
  };
  for (const Input& input : inputs) {
    writeFile(dir / input.name, input.text);
    if (input.name == "first.fa" || input.name == "later.fa") writeFile(dir / (input.name + ".gz"), gzipMember(input.text));
  }
  // The sets a run may replace, made from small inputs of the same names.
  std::filesystem::create_directories(dir / "small");
  std::filesystem::create_directories(dir / "out");
  for (const char* name : {"first.fa", "later.fa", "later.fa.gz", "last.fa", "inLine.fa"}) {
    writeFile(dir / ("small/" + std::string(name)), ">a\nAC\n>b\nGT\n");
    ASSERT_EQ(runPacktool({"-q", dir / "out", dir / ("small/" + std::string(name))}).status, 0);
  }
  ASSERT_EQ(runPacktool({"-q", "--per-record", dir / "out", dir / "small/first.fa"}).status, 0);
  struct Case {
    std::vector<std::string> args;  // the input last
    bool refused;
  };
  const std::string out = dir / "out";
  const Case cases[] = {
      {{out, "first.fa"}, true},
      {{out, "first.fa.gz"}, true},
      {{out, "firstLongest.fa"}, false},
      {{out, "later.fa"}, true},
      {{"--threads", "4", out, "later.fa"}, true},
      {{out, "later.fa.gz"}, true},
      {{out, "last.fa"}, true},
      {{out, "inLine.fa"}, true},
      {{out, "laterLongest.fa"}, false},
      {{"--genome", out, "later.fa"}, true},
      {{"--per-record", out, "later.fa"}, true},  // before any set is written
      {{"--per-record", out, "later.fa.gz"}, true},
      {{"--per-record", out, "inLine.fa"}, true},
      {{"--2bit", dir / "out/x.2bit", "later.fa"}, true},
      {{"--2bit", dir / "out/x.2bit", "later.fa.gz"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const std::string input = dir / args.back();
    args.back() = input;
    args.insert(args.begin(), "-q");
    SCOPED_TRACE(args[1] + " " + args.back());
    const auto before = contentsOf(out);
    const RunResult r = runPacktool(args);
    if (!c.refused) {
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error in squash: header line too long (over 67108864 bytes) in " + input + "\n");
    EXPECT_TRUE(contentsOf(out) == before);
  }
}

}  // namespace
