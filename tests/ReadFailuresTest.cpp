// How the library's readers fail on input they cannot read: read errors,
// paths that are not regular files, values out of range. Each failure is run
// through an unwinding failure handler, as a host that observes failures
// would, and must leave no descriptor open (and, under the leak checker, no
// memory or stream behind).

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "support/RunTool.h"
#include "support/TrapFailure.h"

namespace {

int openDescriptors() {
  int count = 0;
  if (DIR* fds = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(fds)) count += entry->d_name[0] != '.';
    closedir(fds);
  }
  return count;
}

// A source read to its end.
void drain(OligoSource* made) {
  std::unique_ptr<OligoSource> source(made);
  while (source && source->getNextOligo()) {
  }
}

class NoRead : public OligoSource {
 public:
  const char* getNextOligo() override { return nullptr; }
  const char* getLastOligo() const override { return ""; }
  void rewind() override {}
  bool useAssembleFormat() const override { return true; }
};

struct Case {
  std::string what;
  std::function<void()> body;
  std::string message;
};

// Runs each case with failures trapped: it must fail with its message and
// status 1, and release everything it held.
void expectFailures(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    int before = openDescriptors();
    TrappedRun run = runTrapped(c.body);
    ASSERT_TRUE(run.failure.has_value()) << c.what;
    EXPECT_EQ(run.failure->message, c.message) << c.what;
    EXPECT_EQ(run.failure->status, 1) << c.what;
    EXPECT_EQ(openDescriptors(), before) << c.what << ": a descriptor left open";
  }
}

// Every file reader, made on `path` and read to the end.
std::vector<std::pair<std::string, std::function<void()>>> readersOn(const std::string& path) {
  return {
      {"OligoSourceRaw", [path] { drain(new OligoSourceRaw(path.c_str())); }},
      {"OligoSourceFasta", [path] { drain(new OligoSourceFasta(path.c_str())); }},
      {"OligoSourceBrintOld", [path] { drain(new OligoSourceBrintOld(path.c_str())); }},
      {"OligoSourceBrintNew", [path] { drain(new OligoSourceBrintNew(path.c_str())); }},
      {"OligoSourceScore", [path] { drain(new OligoSourceScore(path.c_str())); }},
  };
}

}  // namespace

// A read error is never taken for the end of the input: reading a directory
// as a file fails with EISDIR, and each reader says so with its own name.
TEST(ReadFailures, ReadErrorsEndTheProcess) {
  TempDir dir;
  std::vector<Case> cases;
  for (auto& [name, body] : readersOn(dir.path()))
    cases.push_back({name, body, "Error in " + name + ": read error in file " + dir.path()});
  std::string d = dir.path();
  cases.push_back({"pipeline detection", [d] { drain(OligoSourceBrint::getOligoSourceBrint(d.c_str())); },
                   "Error in getOligoSourceBrint: read error in file " + dir.path()});
  NoRead read;
  cases.push_back({"score file", [&read, d] { ScoreSourceCycle scores(read, d.c_str()); },
                   "Error in ScoreSourceCycle: read error in file " + dir.path()});
  // A regular file whose reads fail: memory at address 0 is never mapped.
  if (FILE* mem = std::fopen("/proc/self/mem", "r")) {
    char byte;
    bool fails = std::fread(&byte, 1, 1, mem) == 0 && std::ferror(mem);
    std::fclose(mem);
    if (fails)
      cases.push_back({"an I/O error", [] { drain(new OligoSourceRaw("/proc/self/mem")); },
                       "Error in OligoSourceRaw: read error in file /proc/self/mem"});
  }
  expectFailures(cases);
}

// A FIFO or a device could not be read twice (detection, then the reader),
// and a FIFO without a writer would never answer: refused before any read,
// without waiting.
TEST(ReadFailures, NotRegularFilesAreRefused) {
  TempDir dir;
  std::string fifo = dir / "reads.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<Case> cases;
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    for (auto& [name, body] : readersOn(path))
      cases.push_back({name + " on " + path, body, "Error in OligoSourceFile: not a regular file: " + path});
    cases.push_back({"detection on " + path, [path] { drain(OligoSource::getOligoSource(path.c_str())); },
                     "Error in getOligoSourceFile: not a regular file: " + path});
  }
  writeFile(dir / "a.txt", "ACGT\n");  // a folder holding a FIFO fails when the walk reaches it
  std::string d = dir.path();
  cases.push_back({"a folder holding a FIFO", [d] { drain(OligoSource::getOligoSource(d.c_str())); },
                   "Error in getOligoSourceFile: not a regular file: " + fifo});
  expectFailures(cases);
}

// Failures in the middle of reading, once the sources hold open streams,
// folders and buffers: all released while the failure unwinds.
TEST(ReadFailures, FailuresReleaseWhatTheyHold) {
  TempDir dir;
  std::string longLine = dir / "long.brint";
  writeFile(longLine, "# comment\n" + std::string(9000, '1') + "\n");
  std::string fasta = dir / "f.fa";
  writeFile(fasta, ">a\nACGT\n>b\n");
  std::string scores = dir / "s.scores";
  writeFile(scores, ">1\tA\t1\t2\t3\t4\n>2\tA\t1\t2\t3\t70000\n");
  std::string quality = dir / "q.txt";
  writeFile(quality, " 1 2 3 4\n 1 2 3 4\t5 6 7 -40000\n");
  std::string folder = dir / "reads";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  writeFile(folder + "/a.txt", "ACGT\n");
  writeFile(folder + "/b.txt", "");
  writeFile(folder + "/c.txt", "GGTT\n");
  NoRead read;
  expectFailures({
      {"pipeline detection", [&] { drain(OligoSource::getOligoSource(longLine.c_str())); },
       "Error in getOligoSourceBrint: line longer than 8191 characters in file " + longLine},
      {"FASTA", [&] { drain(OligoSource::getOligoSource(fasta.c_str())); },
       "Error in OligoSourceFasta: found name but no sequence"},
      {"score file", [&] { ScoreSourceCycle cycle(read, scores.c_str()); },
       "Error in ScoreSourceCycle: value out of range in file " + scores},
      {"quality values", [&] { drain(OligoSource::getOligoSource(quality.c_str())); },
       "Error in OligoSourceScore: value out of range in file " + quality},
      {"a folder with an empty file", [&] { drain(OligoSource::getOligoSource(folder.c_str())); },
       "Error in getOligoSourceFile: could not read first char from file " + folder + "/b.txt"},
  });
}
