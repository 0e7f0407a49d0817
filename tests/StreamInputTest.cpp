// Squash inputs that are streams: standard input ("-"), a pipe by its path,
// plain or gzip, give the set of the same file, through every squash form;
// a refused stream leaves nothing behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

// The three set files and what --records gives of the set (the extra file
// differs by its stamp of the files' inodes).
std::string setContent(const std::string& basePath) {
  std::string content = readFile(basePath + ".2bpb") + "|" + readFile(basePath + ".vld") + "|";
  if (fileExists(basePath + ".idx")) content += readFile(basePath + ".idx");
  return content + "|" + runPacktool({"--records", basePath}).out;
}

// Runs packtool with `args` while a thread writes `content` into the FIFO `fifo`.
RunResult runWithPipe(const std::string& fifo, const std::string& content, const std::vector<std::string>& args) {
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    for (size_t at = 0; at < content.size();) {
      const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  RunResult r = runPacktool(args);
  writer.join();
  return r;
}

}  // namespace

TEST(StreamInput, StandardInputAndPipesGiveTheSetOfTheFile) {
  TempDir dir;
  const std::string text = variedFasta();
  writeFile(dir / "in.fa", text);
  writeFile(dir / "in.fa.gz", gzipMember(text));
  writeFile(dir / "in.bgz", blockedGzip(text));
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "in.fa"}).status, 0);
  const std::string expected = setContent(dir / "in.fa");
  for (const char* input : {"in.fa", "in.fa.gz", "in.bgz"}) {
    SCOPED_TRACE(input);
    TempDir sets;
    RunOptions fromFile;
    fromFile.stdinPath = dir / input;
    const RunResult r = runPacktool({sets.path(), "-"}, fromFile);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Extracted file name:stdin\n"), std::string::npos) << r.err;
    EXPECT_EQ(setContent(sets / "stdin"), expected);
    ASSERT_EQ(runPacktool({"-q", "--set-name", "named", sets.path(), "-"}, fromFile).status, 0);
    EXPECT_EQ(setContent(sets / "named"), expected);
    ASSERT_EQ(::mkfifo((sets / "pipe").c_str(), 0600), 0);
    const RunResult piped = runWithPipe(sets / "pipe", readFile(dir / input), {"-q", sets.path(), sets / "pipe"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(setContent(sets / "pipe"), expected);
    // Nothing but the sets is left in the target directory.
    EXPECT_EQ(filesIn(sets.path()).size(), 1 + 3 * 4u);
  }
}

TEST(StreamInput, PerRecordAndTwoBitFormsReadStreamsToo) {
  TempDir dir, sets, fromStream;
  const std::string text = variedFasta();
  writeFile(dir / "in.fa", text);
  RunOptions fromFile;
  fromFile.stdinPath = dir / "in.fa";
  ASSERT_EQ(runPacktool({"-q", "--per-record", sets.path(), dir / "in.fa"}).status, 0);
  const RunResult r = runPacktool({"-q", "--per-record", fromStream.path(), "-"}, fromFile);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(fromStream.path()), filesIn(sets.path()));
  for (const SplitRecord& record : splitRecords(text)) {
    if (record.name.empty()) continue;
    EXPECT_EQ(readFile(fromStream / (record.name + ".2bpb")), readFile(sets / (record.name + ".2bpb")));
  }
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "file.2bit", dir / "in.fa"}).status, 0);
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "stream.2bit", "-"}, fromFile).status, 0);
  EXPECT_EQ(readFile(dir / "stream.2bit"), readFile(dir / "file.2bit"));
}

TEST(StreamInput, ARefusedStreamLeavesTheOldSetAsItWas) {
  TempDir dir, sets;
  writeFile(dir / "old.fa", ">old\nACGT\n");
  RunOptions fromFile;
  fromFile.stdinPath = dir / "old.fa";
  ASSERT_EQ(runPacktool({"-q", sets.path(), "-"}, fromFile).status, 0);
  const std::vector<std::string> before = filesIn(sets.path());
  const std::string old = setContent(sets / "stdin");
  writeFile(dir / "binary", std::string("\x01\x02\x00\x04", 4) + std::string(5000, 'x'));
  fromFile.stdinPath = dir / "binary";
  const RunResult r = runPacktool({"-q", sets.path(), "-"}, fromFile);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in squash: not a text file -\n");
  EXPECT_EQ(filesIn(sets.path()), before);
  EXPECT_EQ(setContent(sets / "stdin"), old);
  const RunResult twoInputs = runPacktool({"--set-name", "x", sets.path(), "-", dir / "binary"});
  EXPECT_EQ(twoInputs.status, 1);
  EXPECT_EQ(twoInputs.err, "packtool: --set-name needs the squash form with one input (TARGETDIR FILE)\n"
                           "Try 'packtool --help' for more information.\n");
}
