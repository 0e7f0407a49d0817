// What squash leaves on disk when things go wrong: a failed or interrupted run
// leaves an existing set exactly as it was and no temporary file; a
// successful run replaces a set whole, also with other runs at the same time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Misc/SetLock.h"
#include "Misc/TwoBit.h"
#include "support/ExtraFiles.h"
#include "support/RunTool.h"

namespace {

// The same with extra files compared but for where they were written: what
// two squashes of one input have alike.
DirectoryContents comparableContentsOf(const std::string& directory) {
  DirectoryContents contents = contentsOf(directory);
  for (auto& [name, content] : contents) content = withoutFilePlaces(name, content);
  return contents;
}

// Names and sizes, for a failure message that stays short when a file is large.
std::string listing(const DirectoryContents& contents) {
  std::string text;
  for (const auto& [name, content] : contents) text += name + " (" + std::to_string(content.size()) + " bytes) ";
  return text;
}

std::string lastLine(const std::string& text) {
  size_t start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  return start == std::string::npos ? text : text.substr(start + 1);
}

const std::string oldSet = ">old a\nACGTACGT\n>old b\nGGGG\n";

// A directory `out` holding the set x.fa squashed from `oldSet`.
struct OutWithOldSet {
  TempDir dir;
  std::string out = dir / "out";
  DirectoryContents before;
  OutWithOldSet() {
    std::filesystem::create_directories(dir / "old");
    std::filesystem::create_directories(out);
    writeFile(dir / "old/x.fa", oldSet);
    RunResult r = runPacktool({out, dir / "old/x.fa"});
    EXPECT_EQ(r.status, 0) << r.err;
    before = contentsOf(out);
    EXPECT_EQ(before.size(), 4u);  // with the extra file
  }
  // An input file x.fa with `text`, in a folder of its own.
  std::string input(const std::string& folder, const std::string& text) {
    std::filesystem::create_directories(dir / folder);
    writeFile(dir / (folder + "/x.fa"), text);
    return dir / (folder + "/x.fa");
  }
};

// A large input whose scan takes long enough to act during it: real text at
// the start (no NUL where squash looks), the rest a hole of zero bytes.
std::string writeLargeInput(const std::string& path) {
  writeFile(path, ">big\n" + std::string(1 << 20, 'A') + "\n");
  EXPECT_EQ(truncate(path.c_str(), 1L << 30), 0);
  return path;
}

// What a process's /proc file holds; empty when the process is gone (other
// processes come and go while the test looks).
std::string readProcFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The state letter and the parent's pid from a process's stat line.
bool readProcessStat(const std::string& pid, char& state, int& parent) {
  const std::string stat = readProcFile("/proc/" + pid + "/stat");
  const size_t afterName = stat.rfind(')');
  return afterName != std::string::npos && std::sscanf(stat.c_str() + afterName + 1, " %c %d", &state, &parent) == 2;
}

// The one child process this test has running (the program it started), found
// by its parent's pid; -1 when there is none or more than one.
int onlyChild() {
  int child = -1;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    char state = 0;
    int parent = -1;
    if (name.find_first_not_of("0123456789") != std::string::npos || !readProcessStat(name, state, parent) ||
        parent != getpid())
      continue;
    if (child >= 0) return -1;
    child = std::stoi(name);
  }
  return child;
}

char processState(int pid) {
  char state = 0;
  int parent = -1;
  return readProcessStat(std::to_string(pid), state, parent) ? state : 0;
}

// Stops the process and waits until it is stopped, or has ended meanwhile.
void stop(RunningProgram& program, int pid) {
  program.sendSignal(SIGSTOP);
  const timespec pause{0, 1000000};
  for (char state = processState(pid); state != 'T' && state != 'Z' && state != 0; state = processState(pid))
    nanosleep(&pause, nullptr);
}

// Whether the process has `path` open or mapped.
bool holdsFile(int pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream maps(readProcFile(proc + "/maps"));
  for (std::string line; std::getline(maps, line);)
    if (line.ends_with(" " + path)) return true;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", ignored))
    if (std::filesystem::read_symlink(entry.path(), ignored) == path) return true;
  return false;
}

struct User {
  int uid = -1, gid = -1;
};

// Root writes read-only files anyway: as root, the runs that must meet a
// read-only file run as nobody.
User unprivilegedUser() {
  User user;
  if (geteuid() != 0) return user;
  if (const passwd* nobody = getpwnam("nobody")) user = {static_cast<int>(nobody->pw_uid), static_cast<int>(nobody->pw_gid)};
  return user;
}

}  // namespace

TEST(SquashSafety, ARefusedInputLeavesTheOldSetAsItWas) {
  OutWithOldSet s;
  const std::string missing = s.dir / "missing/x.fa";
  std::filesystem::create_directories(s.dir / "directory/x.fa");
  // One record too large for a set, sparse past its first lines: no disk space used.
  std::string hugeText = ">s\n";
  size_t hugeLines = 0;
  for (; hugeText.size() < (size_t{64} << 10); ++hugeLines) hugeText += "ACGTACGTAC\n";
  const std::string huge = s.input("huge", hugeText);
  const long hugeSize = (1L << 31) + (1L << 20);
  ASSERT_EQ(truncate(huge.c_str(), hugeSize), 0);
  const std::string hugePositions = std::to_string(hugeSize - 3 - static_cast<long>(hugeLines));
  struct Case {
    std::string input;
    int status;
    std::string lastLine;
  } cases[] = {
      {missing, 1, "Error in squash: could not open file " + missing + "\n"},
      {s.dir / "directory/x.fa", 1, "Error in squash: not a regular file " + s.dir / "directory/x.fa" + "\n"},
      {huge, 1, "Error in squash: record 's' of " + huge + " holds " + hugePositions +
                    " positions, more than a set holds (2147483647)\n"},
      {s.input("dos", ">s\r\nACGT\r\n"), 255,
       "ERROR: can't squash file " + s.dir / "dos/x.fa" + " as it's a DOS format text file!!\n"},
      {s.input("fastq", "@r1\nACGT\n+\nIIII\n"), 1, "Error in squash: not FASTA (looks like FASTQ) " + s.dir / "fastq/x.fa" + "\n"},
      {s.input("binary", ">s\nAC" + std::string(1, '\0') + "GT\n"), 1, "Error in squash: not a text file " + s.dir / "binary/x.fa" + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    RunResult r = runPacktool({s.out, c.input});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(lastLine(r.err), c.lastLine) << r.err;
    EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
  }
}

// A .2bit file's record count is only a claim: a small file claiming 2^32 - 1
// records, or a sparse one whose index of 2^26 records is zero bytes, is
// refused with one line, in every form that reads it, before anything is
// allocated for its records. The tool runs in little address space, so that
// an allocation for the claim would end it visibly instead.
TEST(SquashSafety, A2bitClaimingManyRecordsIsRefusedBeforeAllocatingForThem) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit leaves";
#endif
  TempDir dir;
  auto claiming = [&](const std::string& name, uint32_t records, off_t size) {
    std::string header(16, '\0');
    const uint32_t fields[] = {twoBitSignature, 0, records, 0};
    std::memcpy(header.data(), fields, sizeof fields);
    const std::string path = dir / name;
    writeFile(path, header);
    EXPECT_EQ(truncate(path.c_str(), size), 0);
    return path;
  };
  const off_t sparseSize = 16 + (off_t{6} << 26);
  const std::string tiny = claiming("tiny.2bit", UINT32_MAX, 4096);
  const std::string sparse = claiming("sparse.2bit", uint32_t{1} << 26, sparseSize);
  writeFile(dir / "small.fa", ">a\nACGT\n>b\nacgtNNAC\n");
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "small.2bit", dir / "small.fa"}).status, 0);
  RunOptions little;
  little.addressSpaceLimit = (1L << 30) + sparseSize;
  struct Case {
    std::vector<std::string> form;  // the input follows
    std::string prefix;             // of the refusal, before ": WHY"
  };
  const Case cases[] = {
      {{dir / "out"}, "Error in squash: damaged .2bit file "},
      {{"--genome", dir / "out"}, "Error in squash: damaged .2bit file "},
      {{"--per-record", dir / "out"}, "Error in squash: damaged .2bit file "},
      {{"--2bit", dir / "out.2bit"}, "Error in squash: damaged .2bit file "},
  };
  for (const Case& c : cases) {
    struct Input {
      std::string path, why;
    };
    for (const Input& input : {Input{tiny, "index runs past the end of the file"},
                               Input{sparse, "bad record name in the index"}, Input{dir / "small.2bit", ""}}) {
      std::filesystem::remove_all(dir / "out");
      std::filesystem::create_directories(dir / "out");
      std::vector<std::string> args = c.form;
      args.insert(args.begin(), "-q");
      args.push_back(input.path);
      SCOPED_TRACE(args[1] + " " + input.path);
      const RunResult r = runPacktool(args, little);
      if (input.why.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;  // the limit leaves room for a real run
        continue;
      }
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.prefix + input.path + ": " + input.why + "\n");
      EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    }
  }
}

TEST(SquashSafety, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyIsChanged) {
  const User user = unprivilegedUser();
  if (geteuid() == 0 && user.uid < 0) GTEST_SKIP() << "running as root without a user 'nobody'";
  for (const char* suffix : {".2bpb", ".vld", ".idx"}) {
    SCOPED_TRACE(suffix);
    OutWithOldSet s;
    const std::string input = s.input("new", ">n1\nTTTT\n>n2\nCC\n");
    const std::string readOnly = s.out + "/x.fa" + suffix;
    for (const auto& [name, content] : s.before) ASSERT_EQ(chmod((s.out + "/" + name).c_str(), 0666), 0);
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(chmod(s.dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(s.out.c_str(), 0777), 0);
    RunOptions options;
    options.uid = user.uid;
    options.gid = user.gid;
    RunResult r = runPacktool({s.out, input}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "Error in squash: could not open file " + readOnly + "\n") << r.err;
    EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
  }
}

TEST(SquashSafety, AFailedWriteOfAnyOutputLeavesTheOldSetAsItWas) {
  std::string manyRecords;
  for (int i = 0; i < 300; ++i) manyRecords += ">record" + std::to_string(i) + std::string(60, 'n') + "\nA\n";
  std::string alternating;
  for (int i = 0; i < 4000; ++i) alternating += "AN";
  std::string lowerAndUpper;  // a lower-case run every other position
  for (int i = 0; i < 4000; ++i) lowerAndUpper += "aA";
  struct Case {
    const char* suffix;  // the output that outgrows the limit
    std::string input;
  } cases[] = {
      {".2bpb", ">s\n" + std::string(40000, 'A') + "\n"},
      {".vld", ">s\n" + alternating + "\n"},
      {".idx", manyRecords},
      {".extra", ">s\n" + lowerAndUpper + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    OutWithOldSet s;
    RunOptions limited;
    limited.fileSizeLimit = 6000;  // above what standard error takes
    RunResult r = runPacktool({s.out, s.input("new", c.input)}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "Error in squash: could not write file " + s.out + "/x.fa" + c.suffix + "\n") << r.err;
    EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
  }
}

// A plain record large enough to be scanned in chunks, its words written
// from where the chunks scanned them while a helper hashes them: a write
// that fails there leaves the old set and no temporary file either.
TEST(SquashSafety, AFailedWriteOfWordsScannedOnThreadsLeavesTheOldSetAsItWas) {
  std::string text = ">s\n";
  const std::string line = "ACGTACGTACGTNACGTTGCAacgtACGTACGTACGTACGTTTGACCAGTAGCATCAGTA\n";
  while (text.size() < (size_t{10} << 20)) text += line;
  OutWithOldSet s;
  RunOptions limited;
  limited.fileSizeLimit = 1 << 20;  // a part of the 2.5 MB of packed bases
  RunResult r = runPacktool({"--threads", "8", s.out, s.input("new", text)}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastLine(r.err), "Error in squash: could not write file " + s.out + "/x.fa.2bpb\n") << r.err;
  EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
}

TEST(SquashSafety, ANewSetReplacesTheOldOneWholeAndDropsItsStaleIndex) {
  OutWithOldSet s;
  TempDir fresh;
  const std::string input = s.input("new", ">one\nTTTTCC\n");
  ASSERT_EQ(runPacktool({s.out, input}).status, 0);
  ASSERT_EQ(runPacktool({fresh.path(), input}).status, 0);
  EXPECT_TRUE(comparableContentsOf(s.out) == comparableContentsOf(fresh.path())) << listing(contentsOf(s.out));
  EXPECT_FALSE(fileExists(s.out + "/x.fa.idx"));
}

TEST(SquashSafety, OperandsThatCannotGiveOneSetPerInputAreRefusedBeforeAnySquash) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "out");
  writeFile(dir / "a/x.fa", ">a\nAC\n");
  writeFile(dir / "b/x.fa", ">b\nGT\n");
  writeFile(dir / "ok.fa", ">ok\nGT\n");
  const std::string out = dir / "out";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{out, dir / "ok.fa", dir / "a/x.fa", dir / "b/x.fa"},
       "Error in squash: " + dir / "a/x.fa" + " and " + dir / "b/x.fa" + " would both write the set " + out + "/x.fa"},
      {{out, dir / "a/x.fa", dir / "a/x.fa"},
       "Error in squash: " + dir / "a/x.fa" + " and " + dir / "a/x.fa" + " would both write the set " + out + "/x.fa"},
      {{out, dir / "ok.fa", dir / "a/"}, "Error in squash: no file name in input path " + dir / "a/"},
      {{out, dir / "ok.fa", ""}, "Error in squash: empty input path"},
      {{"", dir / "ok.fa"}, "Error in squash: empty target directory name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = runPacktool(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error + "\n");  // one line, before the timer's first
    EXPECT_TRUE(contentsOf(out).empty());
  }
}

TEST(SquashSafety, ConcurrentSquashesOfOneNameEndWithOneWholeSet) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  std::string multi, single = ">single\n";
  for (int i = 0; i < 200; ++i) multi += ">m" + std::to_string(i) + "\n" + std::string(1000, "ACGTN"[i % 5]) + "\n";
  for (int i = 0; i < 5000; ++i) single += std::string(59, "TGCA"[i % 4]) + "N\n";
  writeFile(dir / "a/x.fa", multi);
  writeFile(dir / "b/x.fa", single);
  struct Expected {
    DirectoryContents set;
    std::string unsquashed, sizes;
  } expected[2];
  for (int k = 0; k < 2; ++k) {
    const std::string alone = dir / ("alone" + std::to_string(k));
    std::filesystem::create_directories(alone);
    ASSERT_EQ(runPacktool({alone, dir / (k == 0 ? "a/x.fa" : "b/x.fa")}).status, 0);
    expected[k] = {comparableContentsOf(alone), runPacktool({alone + "/x.fa"}).out, runPacktool({alone}).out};
  }
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  ASSERT_EQ(runPacktool({out, dir / "a/x.fa"}).status, 0);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    RunOptions toFile;
    toFile.stdoutPath = dir / "unsquashed";
    RunningProgram first(PACKTOOL_BIN, {out, dir / "a/x.fa"});
    RunningProgram second(PACKTOOL_BIN, {out, dir / "b/x.fa"});
    RunningProgram reader(PACKTOOL_BIN, {out + "/x.fa"}, toFile);
    RunResult sizes = runPacktool({out});
    const RunResult firstRun = first.finish(), secondRun = second.finish(), readerRun = reader.finish();
    EXPECT_EQ(firstRun.status, 0) << firstRun.err;
    EXPECT_EQ(secondRun.status, 0) << secondRun.err;
    EXPECT_EQ(readerRun.status, 0) << readerRun.err;
    const std::string unsquashed = readFile(dir / "unsquashed");
    EXPECT_TRUE(unsquashed == expected[0].unsquashed || unsquashed == expected[1].unsquashed);
    EXPECT_EQ(sizes.status, 0) << sizes.err;
    EXPECT_TRUE(sizes.out == expected[0].sizes || sizes.out == expected[1].sizes) << sizes.out;
    const DirectoryContents now = comparableContentsOf(out);
    ASSERT_TRUE(now == expected[0].set || now == expected[1].set) << listing(now);
  }
}

TEST(SquashSafety, ASignalDuringSquashLeavesTheOldSetAsItWas) {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    OutWithOldSet s;
    std::filesystem::create_directories(s.dir / "big");
    const std::string input = writeLargeInput(s.dir / "big/x.fa");
    // Held as a reader holds it, the set lock keeps the squash from its
    // renames however fast it scans: the signal always comes before them.
    SetLock reading(s.out + "/x.fa", SetLock::shared);
    RunningProgram squash(PACKTOOL_BIN, {s.out, input});
    EXPECT_TRUE(squash.waitForError("squash: opened file "));
    squash.sendSignal(signalNumber);
    RunResult r = squash.finish();
    EXPECT_EQ(r.status, 128 + signalNumber) << r.err;
    EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
  }
}

// The hidden temporary files in `directory`.
std::vector<std::string> temporaryFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with('.')) names.push_back(name);
  }
  return names;
}

TEST(SquashSafety, TheNextSquashRemovesTheTemporaryFilesOfAKilledOneButNotOfALiveOne) {
  for (const bool perRecord : {false, true}) {
    SCOPED_TRACE(perRecord ? "--per-record" : "default form");
    OutWithOldSet s;
    const std::string input = s.input("big", ">big\n" + std::string(100000, 'A') + "\n");
    writeFile(s.dir / "other.fa", ">other\nACGT\n");
    auto args = [&](const std::string& in) {
      return perRecord ? std::vector<std::string>{"--per-record", s.out, in} : std::vector<std::string>{s.out, in};
    };
    auto count = [&](const std::string& setName) {
      size_t n = 0;
      for (const std::string& name : temporaryFilesIn(s.out)) n += name.starts_with("." + setName + ".");
      return n;
    };
    const std::string bigSet = perRecord ? "big" : "x.fa", otherSet = perRecord ? "other" : "other.fa";
    // Held as a reader holds it, the lock of the sets' directory keeps every
    // squash from its renames once its temporary files are written.
    auto reading = std::make_unique<SetLock>(s.out + "/x.fa", SetLock::shared);
    RunningProgram killed(PACKTOOL_BIN, args(input));
    RunningProgram live(PACKTOOL_BIN, args(input));
    for (int wait = 0; wait < 4000 && count(bigSet) < 6; ++wait) usleep(5000);
    ASSERT_EQ(count(bigSet), 6u);
    killed.sendSignal(SIGKILL);
    EXPECT_EQ(killed.finish().status, 128 + SIGKILL);
    EXPECT_EQ(count(bigSet), 6u);
    // The next squash cleans up before it writes its own temporary files.
    RunningProgram next(PACKTOOL_BIN, args(s.dir / "other.fa"));
    for (int wait = 0; wait < 4000 && count(otherSet) < 3; ++wait) usleep(5000);
    EXPECT_EQ(count(otherSet), 3u);
    EXPECT_EQ(count(bigSet), 3u);  // the live squash's
    reading.reset();
    const RunResult nextRun = next.finish(), liveRun = live.finish();
    EXPECT_EQ(nextRun.status, 0) << nextRun.err;
    EXPECT_EQ(liveRun.status, 0) << liveRun.err;
    EXPECT_TRUE(temporaryFilesIn(s.out).empty());
  }
}

TEST(SquashSafety, AFetchFromADirectoryReadsOneVersionOfEachSetOrFails) {
  // The fetch learns the names of the directory's sets, then opens a set again
  // for its regions: a set replaced in between is refused, one left alone read.
  struct Case {
    const char* replacement;  // null: none
    int status;
    std::string out, err;
  } cases[] = {
      {"b", 1, "", "Error in fetch: file changed while reading OUT/x.fa\n"},
      {nullptr, 0, ">r1\nAAAA\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replacement ? c.replacement : "none");
    TempDir dir;
    for (const char* folder : {"a", "b", "out"}) std::filesystem::create_directories(dir / folder);
    writeFile(dir / "a/x.fa", ">r1\nAAAA\n>r2\nCC\n");
    writeFile(dir / "b/x.fa", ">r1\nGGGG\n>r2\nTT\n");
    writeFile(dir / "y.fa", ">y1\nACGT\n");
    const std::string out = dir / "out";
    ASSERT_EQ(runPacktool({"-q", out, dir / "a/x.fa", dir / "y.fa"}).status, 0);
    const std::string regions = dir / "regions";
    ASSERT_EQ(mkfifo(regions.c_str(), 0666), 0);
    RunOptions toFile;
    toFile.stdoutPath = dir / "fetched";
    RunningProgram fetch(PACKTOOL_BIN, {"--fetch", out, "--regions", regions}, toFile);
    // The fetch opens its region file once it has learnt the sets' names.
    const int fd = open(regions.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (c.replacement) {
      EXPECT_EQ(runPacktool({"-q", out, dir / (std::string(c.replacement) + "/x.fa")}).status, 0);
    }
    EXPECT_EQ(write(fd, "r1\n", 3), 3);
    close(fd);
    const RunResult r = fetch.finish();
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    if (const size_t at = err.find("OUT"); at != std::string::npos) err.replace(at, 3, out);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(readFile(dir / "fetched"), c.out);
  }
}

// A multi-record input whose bases, letter case, N runs, record count and
// lengths all follow `seed`, so that two seeds differ in each.
std::string seededVersion(uint32_t seed, int records) {
  uint32_t x = seed;
  auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
  std::string text;
  for (int r = 1; r <= records; ++r) {
    text += ">r" + std::to_string(r) + " version " + std::to_string(seed) + "\n";
    const uint32_t length = 300 + next() % 3000;
    for (uint32_t i = 0; i < length; ++i) {
      char letter = i % 700 < 20 + seed ? 'N' : "ACGT"[next() % 4];
      if ((i / 90 + seed) % 3 == 0) letter = static_cast<char>(letter | 0x20);
      text += letter;
      if (i % 60 == 59 || i + 1 == length) text += '\n';
    }
  }
  return text;
}

TEST(SquashSafety, A2bitOfADirectoryWhoseSetIsReplacedMeanwhileIsOneVersionOrRefused) {
  // --2bit reads a set's layouts, then (after the directory's other set) its
  // bases: squashes of two versions in turn meet some runs between the two.
  TempDir dir;
  std::string inputs[2], expected[2];
  for (int v = 0; v < 2; ++v) {
    const std::string alone = dir / ("alone" + std::to_string(v));
    std::filesystem::create_directories(alone);
    inputs[v] = alone + "/x.fa";
    writeFile(inputs[v], seededVersion(v + 1, 3 + v));
    writeFile(alone + "/y.fa", ">y1\nACGT\n");
    ASSERT_EQ(runPacktool({"-q", alone, inputs[v], alone + "/y.fa"}).status, 0);
    ASSERT_EQ(runPacktool({"--2bit", dir / "expected.2bit", "-q", alone}).status, 0);
    expected[v] = readFile(dir / "expected.2bit");
  }
  const std::string set = dir / "set";
  std::filesystem::create_directories(set);
  ASSERT_EQ(runPacktool({"-q", set, inputs[0], dir / "alone0/y.fa"}).status, 0);
  for (int round = 0; round < 40; ++round) {
    RunningProgram squash(PACKTOOL_BIN, {"-q", set, inputs[1 - round % 2]});
    const RunResult r = runPacktool({"--2bit", dir / "out.2bit", "-q", set});
    if (r.status == 0) {
      const std::string out = readFile(dir / "out.2bit");
      EXPECT_TRUE(out == expected[0] || out == expected[1]) << "round " << round << " wrote a mix";
    } else {
      EXPECT_EQ(r.err, "Error in 2bit: file changed while reading " + set + "/x.fa\n");
    }
    EXPECT_EQ(squash.finish().status, 0);
  }
}

TEST(SquashSafety, ReadersWithoutTheSetLockReadOneVersionOrRefuse) {
  // Two versions squashed in turn, every fourth squash killed at some moment,
  // while readers run as a user who cannot open the directory (mode 0711), so
  // cannot take the set lock: only the extra file's stamp keeps them from
  // reading a mix. bench/mixing-loop.sh is the long form of this loop.
  const User user = unprivilegedUser();
  if (user.uid < 0) GTEST_SKIP() << "needs root and a user 'nobody': the readers run as another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string set = dir / "set";
  std::filesystem::create_directories(set);
  ASSERT_EQ(chmod(set.c_str(), 0711), 0);
  const std::vector<std::string> regions = {"r1:5-700", "r2", "r3:100-"};
  struct Read {
    std::vector<std::string> args;
    std::string expected[2];
  } reads[] = {{{"--fetch", set + "/x.fa"}, {}},
               {{"--list", set + "/x.fa"}, {}},
               {{"--records", set + "/x.fa"}, {}},
               {{"-q", set + "/x.fa"}, {}}};  // the classic unsquash
  reads[0].args.insert(reads[0].args.end(), regions.begin(), regions.end());
  std::string inputs[2];
  for (int v = 0; v < 2; ++v) {
    const std::string alone = dir / ("alone" + std::to_string(v));
    std::filesystem::create_directories(alone);
    inputs[v] = alone + "/x.fa";
    writeFile(inputs[v], seededVersion(v + 1, 4 + 2 * v));
    ASSERT_EQ(runPacktool({"-q", alone, inputs[v]}).status, 0);
    for (Read& read : reads) {
      std::vector<std::string> args = read.args;
      args[1] = alone + "/x.fa";
      const RunResult r = runPacktool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      read.expected[v] = r.out;
    }
  }
  ASSERT_NE(reads[0].expected[0], reads[0].expected[1]);
  ASSERT_EQ(runPacktool({"-q", set, inputs[0]}).status, 0);
  RunOptions asNobody;
  asNobody.uid = user.uid;
  asNobody.gid = user.gid;
  auto readOnce = [&](const Read& read) {
    const RunResult r = runPacktool(read.args, asNobody);
    if (r.status != 0) {
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
      EXPECT_TRUE(r.err.find("set changed or damaged") != std::string::npos ||
                  r.err.find("could not open file") != std::string::npos)
          << r.err;
    } else {
      EXPECT_TRUE(r.out == read.expected[0] || r.out == read.expected[1]) << read.args[0] << " read a mix";
    }
  };
  int inPlace = 0;
  for (int round = 0; round < 80; ++round) {
    RunningProgram squash(PACKTOOL_BIN, {"-q", set, inputs[1 - inPlace]});
    const bool kill = round % 4 == 3;
    if (kill) usleep(static_cast<useconds_t>(round * 137 % 3000));
    if (kill) squash.sendSignal(SIGKILL);
    for (int i = 0; i < 4; ++i) readOnce(reads[(round + i) % 4]);
    if (squash.finish().status == 0) inPlace = 1 - inPlace;
    readOnce(reads[round % 4]);  // what it left
  }
  // The last squash removed what the killed ones left behind.
  ASSERT_EQ(runPacktool({"-q", set, inputs[0]}).status, 0);
  EXPECT_TRUE(temporaryFilesIn(set).empty()) << listing(contentsOf(set));
  EXPECT_EQ(runPacktool(reads[0].args, asNobody).out, reads[0].expected[0]);
}

TEST(SquashSafety, AnInputThatShrinksDuringSquashIsAnErrorAndChangesNothing) {
  // The input is cut while the squash, stopped, still has it open or mapped:
  // from its open to the end of its scan. A squash that a loaded machine let
  // finish its scan before it could be stopped has read the input whole, and
  // is tried again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    OutWithOldSet s;
    std::filesystem::create_directories(s.dir / "big");
    const std::string input = writeLargeInput(s.dir / "big/x.fa");
    RunningProgram squash(PACKTOOL_BIN, {s.out, input});
    ASSERT_TRUE(squash.waitForError("squash: opened file "));
    const int pid = onlyChild();
    ASSERT_GT(pid, 0);
    stop(squash, pid);
    const bool reading = holdsFile(pid, input);
    if (reading) {
      EXPECT_EQ(truncate(input.c_str(), 128 << 10), 0);  // past the bytes the text checks look at
    }
    squash.sendSignal(SIGCONT);
    RunResult r = squash.finish();
    if (!reading) continue;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lastLine(r.err), "Error in squash: file changed while reading " + input + "\n") << r.err;
    EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
    return;
  }
  FAIL() << "the squash was never caught reading its input";
}

TEST(SquashSafety, APackedFileThatShrinksDuringUnsquashIsAnError) {
  TempDir dir;
  // 2^30 positions, all in one run; the packed words are a hole of zeros.
  const std::string packed = dir / "set.2bpb";
  writeFile(packed, "");
  ASSERT_EQ(truncate(packed.c_str(), 1L << 28), 0);
  const uint32_t last = (1u << 30) - 1;
  std::string regions = ">s\n" + std::string(4, '\0');
  for (int i = 0; i < 4; ++i) regions += static_cast<char>((last >> (8 * i)) & 0xFF);
  writeFile(dir / "set.vld", regions);
  // Its output goes into a pipe that is read only once the file is cut, so
  // the unsquash waits in its first writes however fast it decodes.
  const std::string output = dir / "output";
  ASSERT_EQ(mkfifo(output.c_str(), 0666), 0);
  RunOptions toPipe;
  toPipe.stdoutPath = output;
  RunningProgram unsquash(PACKTOOL_BIN, {dir / "set"}, toPipe);
  const int pipe = open(output.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  char buffer[4096];
  EXPECT_GT(read(pipe, buffer, 1), 0);  // the set is mapped and checked: decoding has begun
  EXPECT_EQ(truncate(packed.c_str(), 0), 0);
  while (read(pipe, buffer, sizeof buffer) > 0) {
  }
  close(pipe);
  RunResult r = unsquash.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastLine(r.err), "Error in unsquash: file changed while reading " + packed + "\n") << r.err;
}

TEST(SquashSafety, OnlyPlainFastqAndEarlyNulBytesAreRefused) {
  const std::string pastTheLook = ">s\n" + std::string(64 * 1024, 'A') + std::string(1, '\0') + "ACGT\n";
  struct Case {
    const char* name;
    std::string input;
    std::string error;  // empty: squashed
  } cases[] = {
      {"FASTQ", "@r1 x\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n", "not FASTA (looks like FASTQ) "},
      {"FASTQ with an empty sequence", "@r1\n\n+\n\n", "not FASTA (looks like FASTQ) "},
      {"'@' first line without a '+' third line", "@comment\nACGT\nACGT\n", ""},
      {"'+' third line without a leading '@'", ">s\nACGT\n+ACGT\n", ""},
      {"NUL in the first 64 KiB", std::string(1, '\0') + ">s\nACGT\n", "not a text file "},
      {"NUL past the first 64 KiB", pastTheLook, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir / "in.fa", c.input);
    RunResult r = runPacktool({dir.path(), dir / "in.fa"});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fileExists(dir / "in.fa.vld"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(" bytes.\nError in squash: " + c.error + dir / "in.fa" + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(contentsOf(dir.path()).size(), 1u);  // the input alone
    }
  }
}

namespace {

TEST(SquashSafety, ALockHeldByAnotherProcessIsWaitedForABoundedTime) {
  // Anyone who may open the directory may hold its lock. A squash waits for
  // it a bounded time and fails, leaving the old set; a reader that can check
  // the stamp reads without it; one that cannot fails. Each says once what it
  // waits for. All run at once, so the test waits the bound once.
  OutWithOldSet s;
  const std::string plain = s.dir / "plain";
  std::filesystem::create_directories(plain);
  ASSERT_EQ(runPacktool({"-q", "--no-extra", plain, s.dir / "old/x.fa"}).status, 0);
  const std::string input = s.input("new", ">new\nTTTT\n");
  const std::string expected = runPacktool({"-q", "--records", s.out + "/x.fa"}).out;
  const int held[] = {open(s.out.c_str(), O_RDONLY | O_DIRECTORY), open(plain.c_str(), O_RDONLY | O_DIRECTORY)};
  for (int fd : held) ASSERT_EQ(flock(fd, LOCK_EX), 0);
  RunOptions toFile;
  toFile.stdoutPath = s.dir / "records.out";
  RunningProgram squash(PACKTOOL_BIN, {"-q", s.out, input});
  RunningProgram reader(PACKTOOL_BIN, {"-q", "--records", s.out + "/x.fa"}, toFile);
  RunningProgram unstamped(PACKTOOL_BIN, {"-q", plain + "/x.fa"});
  const RunResult squashed = squash.finish(), read = reader.finish(), unsquashed = unstamped.finish();
  for (int fd : held) close(fd);
  EXPECT_EQ(squashed.status, 1);
  EXPECT_EQ(squashed.err, "squash: waiting for the set lock of " + s.out + ", held by another process\n" +
                              "Error in squash: the set lock of " + s.out +
                              " was held by another process for 20 seconds\n");
  EXPECT_TRUE(contentsOf(s.out) == s.before) << listing(contentsOf(s.out));
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "SquashedSet: waiting for the set lock of " + s.out + ", held by another process\n");
  EXPECT_EQ(readFile(s.dir / "records.out"), expected);
  EXPECT_EQ(unsquashed.status, 1);
  EXPECT_EQ(lastLine(unsquashed.err),
            "Error in unsquash: the set lock of " + plain + " was held by another process for 20 seconds\n");
}

}  // namespace
