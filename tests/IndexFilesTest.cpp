// The files other tools index a genome by: --dict against samtools dict,
// --records --fai against samtools faidx (of the FASTA written), --sizes
// against the .fai, --digests against an independent reading (pyfaidx and
// Python's hashlib), and the index files --records --index-files writes from
// one read against samtools faidx, samtools dict and bgzip, on soft-masked
// and IUPAC inputs and on the real files.

#include <gtest/gtest.h>

#include <algorithm>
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

// The real FASTA files a FASTA indexer takes: a first line ending in CR is
// refused as a DOS text file.
std::vector<std::string> realFastaFiles() {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(REAL_FASTA_DIR)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string text = readFile(entry.path());
    if (entry.path().extension() != ".md" && !text.substr(0, text.find('\n')).ends_with('\r'))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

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

// On the well-formed real files --dict is samtools dict of the file, and
// --digests what pyfaidx and hashlib make of it. Not on a file with a header
// whose name follows blanks (">  foo"): samtools dict names that record by the
// empty word before them, where samtools faidx, and so the sets, name it
// "foo"; nor, for the digests, on one pyfaidx refuses (lines of several widths).
TEST(IndexFiles, TheDictionaryAndDigestsAreThePeersOfTheRealFiles) {
  const std::string samtools = peerPath("samtools");
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed (Debian samtools)";
  const std::vector<std::string> files = realFastaFiles();
  if (files.empty()) GTEST_SKIP() << "no real FASTA folder " << REAL_FASTA_DIR;
  const bool pyfaidx = runProgram(python, {"-c", "import pyfaidx"}).status == 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    ASSERT_EQ(runPacktool({"-q", dir.path(), file}).status, 0);
    const std::string set = dir / std::filesystem::path(file).filename().string();
    const std::string theirs = runProgram(samtools, {"dict", "-u", "u", file}).out;
    if (theirs.find("SN:\t") == std::string::npos) {
      EXPECT_EQ(runPacktool({"--dict", "--uri", "u", set}).out, theirs);
    }
    if (!pyfaidx) continue;
    std::filesystem::copy_file(file, dir / "copy.fa");
    const RunResult digests = runProgram(python, {"-c", digestScript, dir / "copy.fa"});
    if (digests.status == 0) {
      EXPECT_EQ(runPacktool({"--digests", set}).out, digests.out);
    }
  }
  if (!pyfaidx) GTEST_SKIP() << "pyfaidx is not installed (Debian python3-pyfaidx): digests unchecked";
}

// --index-files: the .fai is samtools faidx's of the FASTA written, the
// dictionary samtools dict's of it (UR its path), the BGZF file inflates to
// it with the .gzi bgzip makes of the file, and the sizes and digests are
// those --sizes and --digests give; for plain and BGZF output alike.
TEST(IndexFiles, IndexFilesFromOneReadAreThoseThePeersMakeOfTheFastaWritten) {
  const std::string samtools = peerPath("samtools"), bgzip = peerPath("bgzip");
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed (Debian samtools)";
  if (bgzip.empty()) GTEST_SKIP() << "bgzip is not installed (Debian tabix)";
  TempDir inputs;
  std::mt19937 rng(3205);
  writeFile(inputs / "masked.fa", ">empty record\n" + wellFormedFasta(rng, 12, "ACGTRYKMSWBDHVNacgtrykmswbdhvnNNNN"));
  std::vector<std::string> files = {inputs / "masked.fa"};
  for (const std::string& file : realFastaFiles()) files.push_back(file);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TempDir dir;
    ASSERT_EQ(runPacktool({"-q", dir.path(), file}).status, 0);
    const std::string set = dir / std::filesystem::path(file).filename().string();
    const RunResult plain = runPacktool({"--records", "--index-files", "-o", dir / "out.fa", set, "--threads", "3"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(readFile(dir / "out.chrom.sizes"), runPacktool({"--sizes", set}).out);
    EXPECT_EQ(readFile(dir / "out.digests"), runPacktool({"--digests", set}).out);
    const RunResult dict = runProgram(samtools, {"dict", dir / "out.fa"});
    if (dict.out.find("SN:\t") == std::string::npos) {
      EXPECT_EQ(readFile(dir / "out.dict"), dict.out);
    }
    std::filesystem::copy_file(dir / "out.fa", dir / "copy.fa");
    const bool indexed = runProgram(samtools, {"faidx", dir / "copy.fa"}).status == 0;  // no repeated name
    if (indexed) {
      EXPECT_EQ(readFile(dir / "out.fa.fai"), readFile(dir / "copy.fa.fai"));
    }

    const RunResult bgzf = runPacktool({"--records", "--bgzf", "--index-files", "-o", dir / "out.fa.gz", set});
    ASSERT_EQ(bgzf.status, 0) << bgzf.err;
    EXPECT_EQ(runProgram(bgzip, {"-d", "-c", dir / "out.fa.gz"}).out, readFile(dir / "out.fa"));
    EXPECT_EQ(readFile(dir / "out.fa.gz.fai"), readFile(dir / "out.fa.fai"));
    const RunResult gzDict = runProgram(samtools, {"dict", dir / "out.fa.gz"});
    if (gzDict.out.find("SN:\t") == std::string::npos) {
      EXPECT_EQ(readFile(dir / "out.dict"), gzDict.out);
    }
    std::filesystem::copy_file(dir / "out.fa.gz", dir / "theirs.fa.gz");
    ASSERT_EQ(runProgram(bgzip, {"-r", dir / "theirs.fa.gz"}).status, 0);
    EXPECT_EQ(readFile(dir / "out.fa.gz.gzi"), readFile(dir / "theirs.fa.gz.gzi"));
    if (!indexed) continue;
    const std::string fai = readFile(dir / "out.fa.fai");
    const std::string firstName = fai.substr(0, fai.find('\t'));
    for (const std::string& region : {firstName, firstName + ":2-9"})
      EXPECT_EQ(runProgram(samtools, {"faidx", dir / "out.fa.gz", region}).out,
                runProgram(samtools, {"faidx", dir / "out.fa", region}).out);
  }
}

TEST(IndexFiles, RefusalsAndFailuresLeaveNoFile) {
  TempDir dir;
  writeFile(dir / "in.fa", ">a\nACGT\n");
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "in.fa"}).status, 0);
  const RunResult noOutput = runPacktool({"--records", "--fai", dir / "in.fa"});
  EXPECT_EQ(noOutput.status, 1);
  EXPECT_EQ(noOutput.err, "packtool: --fai needs --records and -o FILE\nTry 'packtool --help' for more information.\n");
  EXPECT_EQ(runPacktool({"--records", "--index-files", dir / "in.fa"}).err,
            "packtool: --index-files needs --records and -o FILE\nTry 'packtool --help' for more information.\n");
  const RunResult missingFolder = runPacktool({"--records", "--fai", "-o", dir / "no/out.fa", dir / "in.fa"});
  EXPECT_EQ(missingFolder.status, 1);
  EXPECT_FALSE(fileExists(dir / "no/out.fa.fai"));
  // A FASTA that cannot be put in place leaves none of its index files.
  std::filesystem::create_directory(dir / "out.fa");
  const RunResult overFolder = runPacktool({"--records", "--index-files", "-o", dir / "out.fa", dir / "in.fa"});
  EXPECT_EQ(overFolder.status, 1);
  for (const char* name : {"out.fa.fai", "out.dict", "out.chrom.sizes", "out.digests"}) EXPECT_FALSE(fileExists(dir / name)) << name;
  const RunResult noSet = runPacktool({"--dict", dir / "none"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_EQ(noSet.out, "");
  EXPECT_EQ(noSet.err, "Error in SquashedSet: could not open file " + (dir / "none.2bpb") + "\n");
}
