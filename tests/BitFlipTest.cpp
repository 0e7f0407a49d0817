// One flipped bit anywhere in a set with an extra file is never read as
// data: a reader either refuses the set in one line or gives what the set
// held. A sample of bits of each of the four files, flipped one at a time in
// place with the file's times kept, as a disk would flip them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace {

// Soft-masked runs, IUPAC letters, N runs, several records and line widths,
// long enough that the packed bases fill several blocks of hashes.
std::string sampleFasta() {
  std::mt19937 random(28);
  std::string text;
  for (int record = 0; record < 5; ++record) {
    text += ">r" + std::to_string(record) + " sample record\n";
    const size_t length = 50000 + 40000 * record;
    std::string line;
    for (size_t i = 0; i < length; ++i) {
      const unsigned roll = random() % 1000;
      char c = "ACGT"[random() % 4];
      if (roll < 3) c = "RYKMN"[roll];
      if (i / 700 % 5 == 1) c = static_cast<char>(c + ('a' - 'A'));
      line += c;
      if (line.size() == 60u + static_cast<size_t>(record)) {
        text += line + "\n";
        line.clear();
      }
    }
    if (!line.empty()) text += line + "\n";
  }
  return text;
}

// Writes `bytes` into the file at `path` in place, its times kept: the set's
// stamp still names the file, so only the set's own hashes can tell.
void writeInPlace(const std::string& path, const std::string& bytes) {
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  writeFile(path, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(BitFlip, AFlippedBitInAnyFileOfTheSetIsNeverReadAsData) {
  constexpr int flipsPerFile = 48, inParallel = 8;
  TempDir dir;
  writeFile(dir / "x.fa", sampleFasta());
  // Sets squashed where they are read, one per reader in flight: a copy would
  // have other files than its stamp names, and be hashed whole at every open.
  std::vector<std::string> sets;
  for (int i = 0; i < inParallel; ++i) {
    const std::string folder = dir / ("set" + std::to_string(i));
    std::filesystem::create_directories(folder);
    ASSERT_EQ(runPacktool({"-q", folder, dir / "x.fa"}).status, 0);
    sets.push_back(folder + "/x.fa");
  }
  auto readsOf = [](const std::string& set) {
    return std::vector<std::vector<std::string>>{{"-q", "--records", set}, {"-q", "--fetch", set, "r2:1000-90000"}};
  };
  std::vector<std::string> expected;
  for (const auto& args : readsOf(sets[0])) expected.push_back(runPacktool(args).out);
  std::mt19937_64 random(2028);
  int flips = 0;
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"}) {
    std::vector<std::string> originals;  // the extra files differ: each stamp names its own files
    for (const std::string& set : sets) originals.push_back(readFile(set + suffix));
    ASSERT_FALSE(originals[0].empty()) << suffix;
    for (int batch = 0; batch < flipsPerFile / inParallel; ++batch) {
      std::vector<std::future<std::string>> runs;
      for (int i = 0; i < inParallel; ++i, ++flips) {
        const uint64_t bit = random() % (8 * originals[i].size());
        std::string flipped = originals[i];
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        writeInPlace(sets[i] + suffix, flipped);
        runs.push_back(std::async(std::launch::async, [=, &expected] {
          std::string wrong;
          const auto reads = readsOf(sets[i]);
          for (size_t r = 0; r < reads.size(); ++r) {
            const RunResult result = runPacktool(reads[r]);
            const bool refused = result.status == 1 && result.out.empty() &&
                                 result.err.find('\n') == result.err.size() - 1;
            if (!(result.status == 0 && result.out == expected[r]) && !refused)
              wrong += std::string(suffix) + " bit " + std::to_string(bit) + " " + reads[r][1] + ": status " +
                       std::to_string(result.status) + " " + result.err.substr(0, 200) + "\n";
          }
          return wrong;
        }));
      }
      for (auto& run : runs) EXPECT_EQ(run.get(), "");
      for (int i = 0; i < inParallel; ++i) writeInPlace(sets[i] + suffix, originals[i]);
    }
  }
  EXPECT_EQ(flips, 4 * flipsPerFile);
  // Put back whole, every set reads as before: the flips were read from the files the stamps name.
  for (const std::string& set : sets) EXPECT_EQ(runPacktool(readsOf(set)[0]).out, expected[0]);
}

}  // namespace
