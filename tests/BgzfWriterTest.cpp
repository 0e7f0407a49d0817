// --records --bgzf: the BGZF file inflates (bgzip -d) to the FASTA --records
// writes, samtools faidx answers from it with our .fai and .gzi exactly as
// from the plain FASTA, and the index files are those samtools and bgzip make
// of it; the writer alone on text that does not compress and on no text.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "PackTool/BgzfWriter.h"
#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/Peers.h"
#include "support/RunTool.h"

namespace {

// The uncompressed offsets of a .gzi, which depend on the text alone.
std::vector<uint64_t> uncompressedOffsets(const std::string& gzi) {
  std::vector<uint64_t> offsets;
  auto at = [&](size_t i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | static_cast<unsigned char>(gzi[i + b]);
    return v;
  };
  for (size_t i = 16; i + 8 <= gzi.size(); i += 16) offsets.push_back(at(i));
  return offsets;
}

std::string bgzfOf(const std::string& text, unsigned threads, std::vector<BgzfBlockStart>& starts) {
  std::string out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  EXPECT_TRUE(writeBgzf(bytes, text.size(), threads, [&](const void* data, size_t size) {
    out.append(static_cast<const char*>(data), size);
    return true;
  }, starts));
  return out;
}

}  // namespace

TEST(BgzfWriter, SamtoolsAnswersFromTheBgzfAsFromThePlainFasta) {
  const std::string samtools = peerPath("samtools"), bgzip = peerPath("bgzip");
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed (Debian samtools)";
  if (bgzip.empty()) GTEST_SKIP() << "bgzip is not installed (Debian tabix)";
  std::mt19937 rng(3209);
  TempDir dir;
  // Enough records to span many blocks, with regions across block boundaries.
  std::string fasta;
  for (int i = 0; i < 40; ++i) fasta += wellFormedFasta(rng, 20, "ACGTacgtNNRYKM");
  for (size_t at = 0; (at = fasta.find(">rec", at)) != std::string::npos; ++at)
    fasta.insert(at + 4, std::to_string(at) + "_");  // names unique across the copies
  writeFile(dir / "ref.fa", fasta);
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "ref.fa"}).status, 0);
  const RunResult r = runPacktool({"--records", "--bgzf", "--threads", "4", "-o", dir / "out.fa.gz", dir / "ref.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runProgram(bgzip, {"-d", "-c", dir / "out.fa.gz"}).out, fasta);
  ASSERT_EQ(runProgram(samtools, {"faidx", dir / "ref.fa"}).status, 0);
  EXPECT_EQ(readFile(dir / "out.fa.gz.fai"), readFile(dir / "ref.fa.fai"));
  std::vector<std::string> regions;
  for (const std::string& line : splitLines(readFile(dir / "ref.fa.fai"))) {
    const std::string name = line.substr(0, line.find('\t'));
    const int length = std::stoi(line.substr(line.find('\t') + 1));
    regions.push_back(name + ":" + std::to_string(length / 4 + 1) + "-" + std::to_string(length));
  }
  std::vector<std::string> fromBgzf = {"faidx", dir / "out.fa.gz"}, fromPlain = {"faidx", dir / "ref.fa"};
  fromBgzf.insert(fromBgzf.end(), regions.begin(), regions.end());
  fromPlain.insert(fromPlain.end(), regions.begin(), regions.end());
  const RunResult answered = runProgram(samtools, fromBgzf);
  EXPECT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.out, runProgram(samtools, fromPlain).out);
  // bgzip cuts the same blocks: its index has the same text offsets.
  writeFile(dir / "plain.fa", fasta);
  ASSERT_EQ(runProgram(bgzip, {"-i", dir / "plain.fa"}).status, 0);
  EXPECT_EQ(uncompressedOffsets(readFile(dir / "out.fa.gz.gzi")), uncompressedOffsets(readFile(dir / "plain.fa.gz.gzi")));
  EXPECT_GT(uncompressedOffsets(readFile(dir / "out.fa.gz.gzi")).size(), 3u);
}

TEST(BgzfWriter, StoredBlocksEmptyTextAndRefusals) {
  const std::string bgzip = peerPath("bgzip");
  std::mt19937 rng(3210);
  std::string noise;
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>(rng());
  std::vector<BgzfBlockStart> starts;
  const std::string compressed = bgzfOf(noise, 3, starts);
  ASSERT_EQ(starts.size(), 4u);  // 300000 bytes in five blocks of 65280
  EXPECT_EQ(starts[1].uncompressed, 2u * 65280);
  std::vector<BgzfBlockStart> none;
  EXPECT_EQ(bgzfOf("", 2, none).size(), 28u);  // the end-of-file block alone
  EXPECT_TRUE(none.empty());
  TempDir dir;
  writeFile(dir / "in.fa", ">a\nACGT\n");
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "in.fa"}).status, 0);
  const RunResult toStdout = runPacktool({"--records", "--bgzf", "-o", "-", dir / "in.fa"});
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_EQ(toStdout.err, "packtool: --bgzf needs --records and -o FILE\nTry 'packtool --help' for more information.\n");
  if (bgzip.empty()) GTEST_SKIP() << "bgzip is not installed (Debian tabix)";
  writeFile(dir / "noise.gz", compressed);
  EXPECT_EQ(runProgram(bgzip, {"-d", "-c", dir / "noise.gz"}).out, noise);
}
