// The set writer as the per-record squash uses it: many sets written at once
// from several threads, each whole once committed, nothing left of the rest.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Misc/SetExtras.h"
#include "Misc/MappedFile.h"
#include "PackTool/SetWriter.h"
#include "PackTool/TempFiles.h"
#include "support/RunTool.h"

namespace {

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Built piece by piece: gcc 12 warns falsely (-Wrestrict) on a chain of + here.
std::string setName(int thread, int k) {
  std::string name = "t";
  name += std::to_string(thread);
  name += 's';
  name += std::to_string(k);
  return name;
}

bool writeParts(AtomicSet& set, const std::string& text, bool withIndex) {
  bool ok = set.open(SetPart::packedBases) && set.open(SetPart::validRegions) &&
            set.write(SetPart::packedBases, text.data(), text.size()) &&
            set.write(SetPart::validRegions, text.data(), text.size());
  if (withIndex) ok = ok && set.open(SetPart::recordIndex) && set.write(SetPart::recordIndex, text.data(), text.size());
  return ok;
}

}  // namespace

TEST(AtomicSet, ThreadsWritingManySetsAtOnceCommitEachWholeAndDiscardTheRest) {
  TempDir dir;
  constexpr int threadCount = 8, setsPerThread = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < setsPerThread; ++k) {
        const std::string name = setName(t, k);
        AtomicSet set(dir / name);
        ASSERT_TRUE(writeParts(set, name, k % 2 == 0));
        if (k % 5 == 4) continue;  // dropped: the destructor removes its files
        SetPart failed{};
        ASSERT_TRUE(set.commit(failed));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> expected;
  for (int t = 0; t < threadCount; ++t)
    for (int k = 0; k < setsPerThread; ++k) {
      if (k % 5 == 4) continue;
      const std::string name = setName(t, k);
      expected.push_back(name + ".2bpb");
      expected.push_back(name + ".vld");
      if (k % 2 == 0) expected.push_back(name + ".idx");
      EXPECT_EQ(readFile(dir / (name + ".vld")), name);
    }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir.path()), expected);
}

TEST(AtomicSet, RegisteredTemporaryFilesAreWhatTheCleanUpRemoves) {
  TempDir dir;
  writeFile(dir / "kept", "x");
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<AtomicSet>> sets;
  for (int t = 0; t < 4; ++t) sets.push_back(std::make_unique<AtomicSet>(dir / setName(t, 0)));
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { ASSERT_TRUE(writeParts(*sets[t], "abc", true)); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(namesIn(dir.path()).size(), 13u);  // 4 sets of 3 temporary files, and "kept"
  removeTempFiles();                           // what a signal or an exit does
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept"});
}

TEST(AtomicSet, TheStampOfTheWrittenPartsIsWhatTheCommittedFilesAre) {
  TempDir dir;
  writeFile(dir / "s.extra", "stale");
  for (bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex);
    AtomicSet set(dir / "s");
    ASSERT_TRUE(writeParts(set, withIndex ? "with an index" : "without", withIndex));
    ASSERT_TRUE(set.write(SetPart::packedBases, "more", 4));  // hashed across writes
    const SetStamp stamp = set.stampOfWrittenParts();
    SetPart failed{};
    ASSERT_TRUE(set.commit(failed));
    EXPECT_FALSE(fileExists(dir / "s.extra"));  // a set without one loses the old one
    EXPECT_EQ(stamp.hasRecordIndex, withIndex);
    const std::pair<const FileStamp*, const char*> files[] = {
        {&stamp.packedBases, ".2bpb"}, {&stamp.validRegions, ".vld"}, {&stamp.recordIndex, ".idx"}};
    for (const auto& [file, suffix] : files) {
      if (!withIndex && std::string(suffix) == ".idx") {
        EXPECT_EQ(*file, FileStamp{});
        continue;
      }
      const std::string content = readFile(dir / (std::string("s") + suffix));
      MappedFile committed;
      ASSERT_TRUE(committed.open(dir / (std::string("s") + suffix)));
      const FileInstance& instance = committed.instance();
      EXPECT_EQ(*file, (FileStamp{content.size(), contentHash(content.data(), content.size()), instance.device,
                                  instance.inode, instance.modified, instance.born}))
          << suffix;
      EXPECT_NE(instance.modified, 0u) << suffix;
    }
  }
}

TEST(AtomicSet, TheCleanUpOfADirectoryRemovesOnlyTemporaryFilesNobodyHolds) {
  TempDir dir;
  AtomicSet live(dir / "live");
  ASSERT_TRUE(writeParts(live, "being written", true));
  const std::vector<std::string> others = {".x.fa.2bpb", ".notes.abcdefgh", "x.fa.vld.abcdefgh", ".x.fa.vld.abc"};
  for (const std::string& name : others) writeFile(dir / name, "kept");
  for (const char* abandoned : {".x.fa.2bpb.abcdefgh", ".x.fa.extra.ABCD1234", ".chr1.idx.00000000"}) {
    writeFile(dir / abandoned, "left by a killed squash");
  }
  const std::vector<std::string> before = namesIn(dir.path());
  removeAbandonedTempFiles(dir.path());
  std::vector<std::string> expected = others;
  for (const std::string& name : before) {
    if (name.starts_with(".live.")) expected.push_back(name);  // its writer holds them
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesIn(dir.path()), expected);
  SetPart failed{};
  EXPECT_TRUE(live.commit(failed));
}
