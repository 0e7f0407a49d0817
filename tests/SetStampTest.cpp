// The stamp in a set's extra file against files put in place by hand: a file
// of another set of the same size put where one of the set's files was (a new
// file that may get the old one's inode, one written over in place, one
// unpacked over it) is refused by every reader, the classic unsquash
// included; a set copied whole opens, and --verify stamps it for its new
// files so that later opens need not hash it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Misc/MappedFile.h"
#include "Misc/SetExtras.h"
#include "support/RunTool.h"

namespace {

// Two inputs whose sets have files of the same sizes but other bytes.
const std::string fastaA = ">a one\nACGTACGTacgtNNAC\n>b\nGGGGCCCC\n";
const std::string fastaB = ">c two\nTTTTGGGGccccNNTT\n>d\nAAAATTTT\n";

struct TwoSets {
  TempDir dir;
  std::string set = dir / "sets/x.fa", other = dir / "others/x.fa";
  TwoSets() {
    for (const auto& [folder, text] : {std::pair{"sets", fastaA}, std::pair{"others", fastaB}}) {
      const std::string input = dir / (std::string(folder) + "-input/x.fa");
      std::filesystem::create_directories(dir / folder);
      std::filesystem::create_directories(dir / (std::string(folder) + "-input"));
      writeFile(input, text);
      const RunResult r = runPacktool({"-q", dir / folder, input});
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
};

// Every reader of a set, each with what it writes for `set`.
std::vector<std::vector<std::string>> readersOf(const std::string& set) {
  return {{"-q", "--records", set}, {"-q", "--fetch", set, "a:1-4"}, {"-q", "--list", set}, {"-q", set}};
}

TEST(SetStamp, AFileOfAnotherSetPutInPlaceIsRefusedByEveryReader) {
  struct Case {
    const char* what;
    void (*put)(const std::string& from, const std::string& to);
  };
  const Case cases[] = {
      {"removed, then a copy made in its place",
       [](const std::string& from, const std::string& to) {
         std::filesystem::remove(to);
         std::filesystem::copy_file(from, to);
       }},
      {"copied into the file",
       [](const std::string& from, const std::string& to) { writeFile(to, readFile(from)); }},
      {"unpacked over it, its time kept to the second",
       [](const std::string& from, const std::string& to) {
         struct stat old {};
         ASSERT_EQ(stat(to.c_str(), &old), 0);
         const std::string unpacked = to + ".unpacked";
         std::filesystem::copy_file(from, unpacked);
         const timespec times[2] = {{old.st_atim.tv_sec, 0}, {old.st_mtim.tv_sec, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, unpacked.c_str(), times, 0), 0);
         std::filesystem::rename(unpacked, to);
       }},
  };
  for (const Case& c : cases) {
    for (const char* suffix : {".2bpb", ".vld", ".idx"}) {
      SCOPED_TRACE(std::string(c.what) + " " + suffix);
      TwoSets s;
      c.put(s.other + suffix, s.set + suffix);
      for (const std::vector<std::string>& reader : readersOf(s.set)) {
        const RunResult r = runPacktool(reader);
        EXPECT_EQ(r.status, 1) << reader[1];
        EXPECT_EQ(r.out, "") << reader[1];
        EXPECT_NE(r.err.find("Error in SquashedSet: set changed or damaged: " + s.set + suffix), std::string::npos)
            << reader[1] << ": " << r.err;
      }
    }
  }
}

TEST(SetStamp, TheClassicUnsquashOfAGoodSetIsAsWithoutTheExtraFile) {
  TwoSets s;
  const RunResult stamped = runPacktool({"-q", s.set});
  ASSERT_EQ(stamped.status, 0) << stamped.err;
  std::filesystem::remove(s.set + ".extra");
  const RunResult plain = runPacktool({"-q", s.set});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(stamped.out, plain.out);
  EXPECT_EQ(stamped.out, ">a one\nACGTACGTACGTNNACGGGGCCCC\n");
}

FileStamp stampInExtraFile(const std::string& set, const char* suffix) {
  const std::string bytes = readFile(set + ".extra");
  SetExtrasView view;
  std::string why;
  EXPECT_TRUE(view.openHeader({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, why)) << why;
  const std::string s = suffix;
  return s == ".2bpb" ? view.stamp().packedBases : s == ".vld" ? view.stamp().validRegions : view.stamp().recordIndex;
}

TEST(SetStamp, VerifyStampsACopiedSetForItsNewFiles) {
  TwoSets s;
  const std::string copy = s.dir / "copy";
  std::filesystem::copy(s.dir / "sets", copy);
  const std::string copied = copy + "/x.fa";
  const RunResult expected = runPacktool({"-q", "--records", s.set});
  // A plain read of the copy hashes it and leaves it as it is.
  const std::string extraBefore = readFile(copied + ".extra");
  RunResult r = runPacktool({"--records", copied});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(readFile(copied + ".extra"), extraBefore);
  // --verify checks it whole, then stamps it for the files it has.
  for (const char* form : {"--records", "--list"}) {
    SCOPED_TRACE(form);
    std::filesystem::remove_all(copy);
    std::filesystem::copy(s.dir / "sets", copy);
    r = runPacktool({form, "--verify", copied});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("verify: stamped " + copied + ".extra for the files beside it\n"), std::string::npos) << r.err;
    for (const char* suffix : {".2bpb", ".vld", ".idx"}) {
      MappedFile file;
      ASSERT_TRUE(file.open(copied + suffix));
      const FileStamp stamp = stampInExtraFile(copied, suffix);
      EXPECT_EQ(stamp.inode, file.instance().inode) << suffix;
      EXPECT_EQ(stamp.modified, file.instance().modified) << suffix;
      EXPECT_EQ(stamp.born, file.instance().born) << suffix;
    }
    // Once only: the next --verify finds the stamp naming the files.
    r = runPacktool({form, "--verify", copied});
    EXPECT_EQ(r.err.find("verify: stamped"), std::string::npos) << r.err;
  }
  EXPECT_EQ(runPacktool({"-q", "--records", copied}).out, expected.out);
  // A copy in a folder the reader may not write stays as it was, and reads.
  if (geteuid() != 0) {
    std::filesystem::remove_all(copy);
    std::filesystem::copy(s.dir / "sets", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    r = runPacktool({"-q", "--records", "--verify", copied});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(copied + ".extra"), extraBefore);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  }
}

}  // namespace
