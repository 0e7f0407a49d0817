// Sets written on a file system that refuses flock, as some cluster file
// systems do when mounted without lock support: this executable's own flock
// (which the tool's code calls in place of the C library's) fails with ENOSYS
// while `refuseFlock` is set. Sets are written whole without any lock, and the
// clean-up of temporary files, which cannot tell a live writer from a gone one
// there, removes none.

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "PackTool/SetWriter.h"
#include "support/RunTool.h"

namespace {

bool refuseFlock = false;

// Set while a test runs.
struct FlockRefused {
  FlockRefused() { refuseFlock = true; }
  ~FlockRefused() { refuseFlock = false; }
};

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  if (refuseFlock) {
    errno = ENOSYS;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace {

TEST(RefusedFlock, ASetIsWrittenWholeWithoutLocksAndNothingIsLeftBehind) {
  TempDir dir;
  FlockRefused refused;
  AtomicSet set(dir / "s.fa");
  const std::string bases = "packed", regions = ">s\nregions";
  ASSERT_TRUE(set.open(SetPart::packedBases) && set.open(SetPart::validRegions));
  ASSERT_TRUE(set.write(SetPart::packedBases, bases.data(), bases.size()) &&
              set.write(SetPart::validRegions, regions.data(), regions.size()));
  SetPart failed{};
  ASSERT_TRUE(set.commit(failed));  // under the set lock, refused too
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"s.fa.2bpb", "s.fa.vld"}));
  EXPECT_EQ(readFile(dir / "s.fa.vld"), regions);
}

TEST(RefusedFlock, TheCleanUpRemovesNoTemporaryFile) {
  TempDir dir;
  FlockRefused refused;
  writeFile(dir / ".x.fa.2bpb.abcdefgh", "maybe a live squash's on another machine");
  removeAbandonedTempFiles(dir.path());
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".x.fa.2bpb.abcdefgh"}));
}

}  // namespace
