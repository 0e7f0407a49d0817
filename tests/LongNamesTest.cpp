// A name of the input that a message echoes is cut to a few hundred bytes:
// a header of megabytes gives an error line of its first bytes and "...",
// not one of its own size; a first line of more than 64 MiB is refused
// before a set is built from it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

TEST(LongNames, AFirstLineOfMoreThan64MiBIsRefusedBeforeTheScan) {
  TempDir dir;
  std::filesystem::create_directories(dir / "out");
  for (const size_t length : {size_t{64} << 20, (size_t{64} << 20) + 1}) {
    std::string text(length, 'h');
    text[0] = '>';
    text += "\nACGT\n";
    writeFile(dir / "x.fa", text);
    const RunResult r = runPacktool({"-q", dir / "out", dir / "x.fa"});
    if (length == size_t{64} << 20) {
      EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error in squash: header line too long (over 67108864 bytes) in " + (dir / "x.fa") + "\n");
  }
}

}  // namespace
