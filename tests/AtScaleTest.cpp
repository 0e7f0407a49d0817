// The recipe of doc/at-scale.md for squashing many genomes on one machine (one packtool
// process per input, run side by side by xargs -P) gives the same sets as
// squashing the inputs one after another.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/ExtraFiles.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;

// The recipe as doc/at-scale.md gives it, run from `dir` with the built packtool on PATH.
const char* const parallelRecipe = "mkdir -p sets\nprintf '%s\\0' genomes/*.fa | xargs -0 -n 1 -P 4 packtool -q sets\n";
const char* const sequentialRun = "mkdir -p one-by-one\nfor f in genomes/*.fa; do packtool -q one-by-one \"$f\" || exit 1; done\n";

RunResult runShell(const std::string& dir, const std::string& script) {
  const std::string toolDir = fs::path(PACKTOOL_BIN).parent_path().string();
  return runProgram("/bin/sh", {"-c", "cd \"$1\" && PATH=\"$2:$PATH\" && " + script, "sh", dir, toolDir});
}

std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[name] = withoutFilePlaces(name, readFile(entry.path()));
  }
  return files;
}

void writeGenomes(const TempDir& dir, int count) {
  fs::create_directory(dir / "genomes");
  for (int i = 0; i < count; ++i) {
    std::string text = ">g" + std::to_string(i) + " genome\n";
    for (int line = 0; line < 20 + 7 * i; ++line) text += line % 5 == i % 5 ? "ACGTNNNNacgtTTGA\n" : "GATTACACCGGTTAAC\n";
    if (i % 2) text += ">plasmid" + std::to_string(i) + "\nCCCCGGGGNNAATT\n";
    writeFile(dir / ("genomes/g" + std::to_string(i) + ".fa"), text);
  }
}

TEST(AtScale, XargsRecipeGivesTheSetsOfASequentialRun) {
  TempDir dir;
  writeGenomes(dir, 9);
  RunResult parallel = runShell(dir.path(), parallelRecipe);
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "");
  EXPECT_EQ(parallel.err, "");  // -q: nothing but errors
  RunResult sequential = runShell(dir.path(), sequentialRun);
  ASSERT_EQ(sequential.status, 0) << sequential.err;

  const auto sets = filesIn(dir / "sets");
  EXPECT_EQ(sets.size(), 9u * 3 + 4);  // .2bpb, .vld and .extra each, .idx for the four with two records
  EXPECT_EQ(sets, filesIn(dir / "one-by-one"));
}

TEST(AtScale, OneFailingInputShowsInTheExitStatusAndSparesTheOthers) {
  TempDir dir;
  writeGenomes(dir, 3);
  fs::create_directory(dir / "genomes/folder.fa");  // not a regular file: exit status 1
  RunResult parallel = runShell(dir.path(), parallelRecipe);
  EXPECT_EQ(parallel.status, 123) << parallel.err;  // xargs: some command exited 1 to 125
  EXPECT_EQ(parallel.err, "Error in squash: not a regular file genomes/folder.fa\n");
  for (const char* name : {"g0.fa.vld", "g1.fa.vld", "g2.fa.vld"}) EXPECT_TRUE(fileExists(dir / "sets/" + name));
}

}  // namespace
