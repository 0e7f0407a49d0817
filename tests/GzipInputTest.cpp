// The default squash form on gzip input: the set of the decompressed text,
// whatever the input's name and however it was compressed; damaged input
// refused with nothing left behind.

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Misc/MappedFile.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/TempFiles.h"
#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

struct SetFiles {
  std::string words, regions, index;
};

SetFiles readSet(const std::string& basePath) {
  return {readFile(basePath + ".2bpb"), readFile(basePath + ".vld"),
          fileExists(basePath + ".idx") ? readFile(basePath + ".idx") : "none"};
}

// Standard error with the input's path and name and the size of the "opened file"
// line taken out, which are all that may differ between inputs.
std::string messagesWithout(std::string err, const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  for (const std::string& text : {path, name}) {
    for (size_t at; (at = err.find(text)) != std::string::npos;) err.replace(at, text.size(), "INPUT");
  }
  const size_t size = err.find(" of size ");
  if (size != std::string::npos) err.erase(size, err.find('\n', size) - size);
  const size_t firstTimer = err.find('\n'), lastTimer = err.rfind('\n', err.size() - 2);
  return err.substr(firstTimer, lastTimer - firstTimer);
}

}  // namespace

TEST(CompressedInput, EveryGzipFormGivesTheSetOfTheText) {
  TempDir dir;
  const std::string text = variedFasta();
  writeFile(dir / "plain.fa", text);
  RunResult plain = runPacktool({dir.path(), dir / "plain.fa"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const SetFiles expected = readSet(dir / "plain.fa");
  ASSERT_NE(expected.index, "none");

  const size_t half = text.size() / 2;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"one.fa.gz", gzipMember(text)},
      {"members.fa.gz", gzipMember(text.substr(0, half)) + gzipMember("") + gzipMember(text.substr(half))},
      {"blocked.fa.gz", blockedGzip(text)},
      {"small-blocks.fa.gz", blockedGzip(text, 1000)},
      {"no-suffix.fa", gzipMember(text)},  // found by its first bytes, not its name
  };
  for (const Case& c : cases) {
    writeFile(dir / c.name, c.content);
    RunResult r = runPacktool({dir.path(), dir / c.name});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    const SetFiles got = readSet(dir / c.name);
    EXPECT_EQ(got.words, expected.words) << c.name;
    EXPECT_EQ(got.regions, expected.regions) << c.name;
    EXPECT_EQ(got.index, expected.index) << c.name;
    EXPECT_EQ(messagesWithout(r.err, dir / c.name), messagesWithout(plain.err, dir / "plain.fa")) << c.name;
    // The "opened file" line gives the size of the file as it lies on disk.
    EXPECT_NE(r.err.find(" of size " + std::to_string(c.content.size()) + " bytes."), std::string::npos);
  }
}

TEST(CompressedInput, DamagedOrTruncatedInputLeavesNothingBehind) {
  const std::string member = gzipMember(variedFasta());
  std::string flipped = member, badChecksum = member, badSize = member;
  flipped[member.size() / 2] ^= 0x55;
  badChecksum[member.size() - 8] ^= 1;
  badSize[member.size() - 4] ^= 1;
  std::string blockedTruncated = blockedGzip(variedFasta());
  blockedTruncated.resize(blockedTruncated.size() - 100);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"truncated", member.substr(0, member.size() / 2)},
      {"no-trailer", member.substr(0, member.size() - 8)},
      {"magic-only", "\x1f\x8b"},
      {"flipped", flipped},
      {"bad-checksum", badChecksum},
      {"bad-size", badSize},
      {"trailing-bytes", member + "not gzip"},
      {"second-truncated", member + member.substr(0, member.size() / 2)},
      {"second-header-truncated", member + member.substr(0, 6)},
      {"blocked-truncated", blockedTruncated},
  };
  // One thread checks the members as it inflates; several check them apart.
  for (const char* threads : {"1", "4"}) {
    for (const Case& c : cases) {
      TempDir input, out;
      writeFile(input / c.name, c.content);
      RunResult r = runPacktool({"--threads", threads, out.path(), input / c.name});
      EXPECT_EQ(r.status, 1) << c.name << ", " << threads << " threads";
      EXPECT_NE(r.err.find("Error in squash: damaged compressed file " + (input / c.name) + "\n"), std::string::npos)
          << c.name << r.err;
      EXPECT_TRUE(filesIn(out.path()).empty()) << c.name;
    }
  }
}

TEST(CompressedInput, TheTextChecksApplyAfterDecompression) {
  TempDir dir;
  writeFile(dir / "reads.fq.gz", gzipMember("@r1\nACGT\n+\nIIII\n"));
  writeFile(dir / "binary.gz", gzipMember(std::string("\0\1\2", 3)));
  RunResult fastq = runPacktool({dir.path(), dir / "reads.fq.gz"});
  EXPECT_EQ(fastq.status, 1);
  EXPECT_NE(fastq.err.find("Error in squash: not FASTA (looks like FASTQ) " + (dir / "reads.fq.gz")), std::string::npos);
  RunResult binary = runPacktool({dir.path(), dir / "binary.gz"});
  EXPECT_EQ(binary.status, 1);
  EXPECT_NE(binary.err.find("Error in squash: not a text file " + (dir / "binary.gz")), std::string::npos);
}

// The text of 2^31 bytes is refused once that many bytes have been inflated;
// a few megabytes of compressed input stand for it.
// A text too large for one set becomes a genome; one record too large for a
// set is refused whole, with one line naming it, and nothing left behind.
TEST(CompressedInput, ARecordOfTwoGigabytesOrMoreIsRefused) {
  TempDir dir;
  const std::string line = std::string(60, 'A') + "\n";
  std::string block;
  while (block.size() + line.size() <= 65280) block += line;
  // Blocked gzip of a text ends with the empty end-of-file member, which is
  // all that blocked gzip of no text holds.
  const size_t endMember = blockedGzip("").size();
  std::string member = blockedGzip(block);
  member.resize(member.size() - endMember);
  // Positions are the letters alone: past 2^31 - 1 of them, not of bytes.
  const size_t members = (size_t{1} << 31) / (block.size() / line.size() * 60) + 1;
  std::string content = blockedGzip(">big\n");
  content.resize(content.size() - endMember);
  content.reserve(content.size() + members * member.size());
  for (size_t i = 0; i < members; ++i) content += member;
  writeFile(dir / "big.fa.gz", content);
  RunResult r = runPacktool({dir.path(), dir / "big.fa.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error in squash: record 'big' of " + (dir / "big.fa.gz") + " holds "), std::string::npos)
      << r.err;
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"big.fa.gz"});
}

// A blocked input that shrinks while its blocks inflate on several threads:
// whichever thread meets the missing pages, the run ends with the message.
// (The test runs again in the child process, so the path differs there.)
TEST(CompressedInputDeathTest, AShrinkingBlockedInputIsAChangedFileOnEveryThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = dir / "big.fa.gz";
  std::string text = ">s\n";
  for (size_t i = 0; text.size() < (size_t{24} << 20); ++i) text += "ACGTTGCAAC"[(i * 7919) % 10];
  writeFile(path, blockedGzip(text));
  auto inflateShrunk = [&] {
    installTempFileCleanup();
    MappedFile input;
    if (!input.open(path) || !input.map()) return;
    MappedReadNote shrinking("squash", path, input.begin(), input.mappedSize());
    auto reader = std::make_unique<GzipBlockReader>(input.begin(), findGzipBlocks(input.begin(), input.mappedSize()), 8);
    if (truncate(path.c_str(), 4096) != 0) return;
    std::vector<unsigned char> out(text.size());
    size_t produced = 0;
    reader->read(out.data(), out.size(), produced);
  };
  EXPECT_EXIT(inflateShrunk(), testing::ExitedWithCode(1), "Error in squash: file changed while reading .*/big.fa.gz");
}
