// The files other tools index a genome by: --dict against samtools dict,
// --records --fai against samtools faidx (of the FASTA written), --sizes
// against the .fai, --digests against an independent reading (pyfaidx and
// Python's hashlib), on soft-masked and IUPAC inputs and on the real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/Peers.h"
#include "support/RunTool.h"

namespace {

const char* python = "/usr/bin/python3";

// name, length, MD5 and SQ.sha512t24u of each record, as pyfaidx reads it.
const char* digestScript = R"(import sys, hashlib, base64, pyfaidx
for record in pyfaidx.Fasta(sys.argv[1], as_raw=True, read_long_names=False, rebuild=True):
    seq = record[:].upper().encode()
    sha = base64.urlsafe_b64encode(hashlib.sha512(seq).digest()[:24]).decode()
    print(record.name, len(seq), hashlib.md5(seq).hexdigest(), "SQ." + sha, sep="\t")
)";

// The first two columns of each line.
std::string firstTwoColumns(const std::string& table) {
  std::string out;
  for (const std::string& line : splitLines(table)) out += line.substr(0, line.find('\t', line.find('\t') + 1)) + "\n";
  return out;
}

}  // namespace

TEST(IndexFiles, DictFaiSizesAndDigestsMatchThePeers) {
  const std::string samtools = peerPath("samtools");
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed (Debian samtools)";
  const bool pyfaidx = runProgram(python, {"-c", "import pyfaidx"}).status == 0;
  std::mt19937 rng(3204);
  for (const std::string alphabet : {"ACGTACGTNN", "ACGTacgtNNnnACGT", "ACGTRYKMSWBDHVNacgtrykmswbdhvn-*"}) {
    SCOPED_TRACE(alphabet);
    TempDir dir;
    // samtools refuses an empty record at the end of a file, not before.
    const std::string fasta = ">empty record\n" + wellFormedFasta(rng, 12, alphabet);
    writeFile(dir / "ref.fa", fasta);
    // The set's base path is the FASTA's path, so the dictionaries' URs agree.
    ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "ref.fa"}).status, 0);
    const RunResult dict = runPacktool({"--dict", dir / "ref.fa", "--threads", "3"});
    EXPECT_EQ(dict.status, 0) << dict.err;
    EXPECT_EQ(dict.out, runProgram(samtools, {"dict", dir / "ref.fa"}).out);
    EXPECT_EQ(runPacktool({"--dict", "--uri", "ftp://x/y", dir / "ref.fa"}).out,
              runProgram(samtools, {"dict", "-u", "ftp://x/y", dir / "ref.fa"}).out);

    const RunResult written = runPacktool({"--records", "--fai", "-o", dir / "out.fa", dir / "ref.fa"});
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(readFile(dir / "out.fa"), fasta);
    ASSERT_EQ(runProgram(samtools, {"faidx", dir / "ref.fa"}).status, 0);
    EXPECT_EQ(readFile(dir / "out.fa.fai"), readFile(dir / "ref.fa.fai"));
    // --sizes lists the empty record, which the .fai leaves out.
    EXPECT_EQ(runPacktool({"--sizes", dir / "ref.fa"}).out, "empty\t0\n" + firstTwoColumns(readFile(dir / "ref.fa.fai")));
    if (!pyfaidx) continue;
    writeFile(dir / "nonempty.fa", fasta.substr(fasta.find('\n') + 1));
    const RunResult expected = runProgram(python, {"-c", digestScript, dir / "nonempty.fa"});
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(runPacktool({"--digests", dir / "ref.fa"}).out,
              "empty\t0\td41d8cd98f00b204e9800998ecf8427e\tSQ.z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXc\n" + expected.out);
  }
  if (!pyfaidx) GTEST_SKIP() << "pyfaidx is not installed (Debian python3-pyfaidx): digests unchecked";
}

// Whatever the input, the .fai written is the one samtools makes of the FASTA
// written beside it, with each record's own width or one given width.
TEST(IndexFiles, TheFaiIsSamtoolsFaidxOfTheFastaWrittenForTheRealFiles) {
  const std::string samtools = peerPath("samtools");
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed (Debian samtools)";
  if (!std::filesystem::is_directory(REAL_FASTA_DIR)) GTEST_SKIP() << "no real FASTA folder " << REAL_FASTA_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string text = readFile(entry.path());
    // A first line ending in CR is refused as a DOS text file.
    if (entry.path().extension() == ".md" || text.substr(0, text.find('\n')).ends_with('\r')) continue;
    SCOPED_TRACE(entry.path().string());
    TempDir dir;
    ASSERT_EQ(runPacktool({"-q", dir.path(), entry.path()}).status, 0);
    const std::string set = dir / entry.path().filename().string();
    for (const std::vector<std::string>& width : {std::vector<std::string>{}, {"--width", "0"}, {"--width", "13"}}) {
      std::vector<std::string> args = {"--records", "--fai", "-o", dir / "out.fa", set};
      args.insert(args.end(), width.begin(), width.end());
      const RunResult r = runPacktool(args);
      ASSERT_EQ(r.status, 0) << r.err;
      std::filesystem::copy_file(dir / "out.fa", dir / "copy.fa", std::filesystem::copy_options::overwrite_existing);
      const RunResult theirs = runProgram(samtools, {"faidx", dir / "copy.fa"});
      if (theirs.status != 0) continue;  // names samtools refuses, such as a repeated one
      EXPECT_EQ(readFile(dir / "out.fa.fai"), readFile(dir / "copy.fa.fai"));
    }
  }
}

TEST(IndexFiles, RefusalsAndFailuresLeaveNoFile) {
  TempDir dir;
  writeFile(dir / "in.fa", ">a\nACGT\n");
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "in.fa"}).status, 0);
  const RunResult noOutput = runPacktool({"--records", "--fai", dir / "in.fa"});
  EXPECT_EQ(noOutput.status, 1);
  EXPECT_EQ(noOutput.err, "packtool: --fai needs --records and -o FILE\nTry 'packtool --help' for more information.\n");
  const RunResult missingFolder = runPacktool({"--records", "--fai", "-o", dir / "no/out.fa", dir / "in.fa"});
  EXPECT_EQ(missingFolder.status, 1);
  EXPECT_FALSE(fileExists(dir / "no/out.fa.fai"));
  const RunResult noSet = runPacktool({"--dict", dir / "none"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_EQ(noSet.out, "");
  EXPECT_EQ(noSet.err, "Error in SquashedSet: could not open file " + (dir / "none.2bpb") + "\n");
}
