// .2bit files read in place by the forms that read sets: every answer is the
// one of the set that squashing the file makes, and what py2bit reads of the
// file (sequences with their soft masks, soft-masked and N blocks as BED);
// every form but --stats makes no set of the file; nothing is left in the
// temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/RunTool.h"

namespace {

const char* python = "/usr/bin/python3";

// Per record: name, length, the soft-masked and the N blocks as BED lines,
// and the sequence of [length / 3, length) as FASTA under name:begin+1-end.
const char* py2bitScript = R"(import sys, py2bit
f = py2bit.open(sys.argv[1], True)
masks, blocks, regions = "", "", ""
for name, length in f.chroms().items():
    masks += "".join("%s\t%d\t%d\n" % (name, b, e) for b, e in f.softMaskedBlocks(name))
    blocks += "".join("%s\t%d\t%d\n" % (name, b, e) for b, e in f.hardMaskedBlocks(name))
    if length:
        begin = length // 3
        regions += ">%s:%d-%d\n%s\n" % (name, begin + 1, length, f.sequence(name, begin, length))
sys.stdout.write(masks + "=\n" + blocks + "=\n" + regions)
)";

// packtool with `args` and its temporary folder `folder`.
RunResult runWithTemporaryFolder(const std::string& folder, const std::vector<std::string>& args) {
  std::vector<std::string> envArgs = {"TMPDIR=" + folder, PACKTOOL_BIN};
  envArgs.insert(envArgs.end(), args.begin(), args.end());
  return runProgram("/usr/bin/env", envArgs);
}

// The .2bit files to read: the real one, when it is there, and one written
// from soft-masked FASTA with N runs and IUPAC codes (N in the file).
std::vector<std::string> twoBitFiles(const TempDir& dir) {
  std::vector<std::string> files;
  if (fileExists(REAL_TWOBIT_DIR "/foo.2bit")) files.push_back(REAL_TWOBIT_DIR "/foo.2bit");
  std::mt19937 rng(3208);
  writeFile(dir / "in.fa", wellFormedFasta(rng, 9, "ACGTacgtNNNNNNnnnRY"));
  EXPECT_EQ(runPacktool({"-q", "--2bit", dir / "made.2bit", dir / "in.fa"}).status, 0);
  files.push_back(dir / "made.2bit");
  return files;
}

}  // namespace

TEST(TwoBitSets, EveryFormAnswersAsTheSquashedSetOfTheFile) {
  TempDir dir, temporary;
  for (const std::string& file : twoBitFiles(dir)) {
    SCOPED_TRACE(file);
    TempDir sets;
    ASSERT_EQ(runPacktool({"-q", sets.path(), file}).status, 0);
    const std::string set = sets / std::filesystem::path(file).filename().string();
    std::vector<std::string> regions;
    for (const std::string& line : splitLines(runPacktool({"--list", set}).out)) {
      const std::string name = line.substr(0, line.find('\t'));
      regions.push_back(name);
      regions.push_back(name + ":3-17");
    }
    const std::vector<std::vector<std::string>> forms = {
        {"--list"}, {"--records"}, {"--records", "--upper", "--width", "7"}, {"--stats"}, {"--stats", "--by-record"},
        {"--dict", "--uri", "u"}, {"--digests"}, {"--sizes"}, {"--mask-bed"}, {"--n-bed"}};
    for (std::vector<std::string> form : forms) {
      form.push_back(file);
      const RunResult inPlace = runWithTemporaryFolder(temporary.path(), form);
      form.back() = set;
      const RunResult squashed = runPacktool(form);
      EXPECT_EQ(inPlace.status, 0) << inPlace.err;
      EXPECT_EQ(inPlace.err, "");
      std::string expected = squashed.out;
      if (form[0] == "--stats" && form.size() == 2) expected.replace(expected.find(set), set.size(), file);
      EXPECT_EQ(inPlace.out, expected) << form[0];
    }
    std::vector<std::string> fetch = {"--fetch", "-i", file};
    fetch.insert(fetch.end(), regions.begin(), regions.end());
    const RunResult fetched = runPacktool(fetch);
    fetch[2] = set;
    EXPECT_EQ(fetched.out, runPacktool(fetch).out);
  }
  // The translated sets are gone with their runs.
  EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

TEST(TwoBitSets, EveryFormButStatsReadsTheFileItself) {
  TempDir dir;
  const std::string file = twoBitFiles(dir).back();
  // No temporary folder to make a set in: the file is read as it is.
  const std::string none = dir / "no-such-folder";
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"--fetch", file, "rec1:2-30"}, {"--list", file}, {"--records", file, "rec2"},
        {"--dict", "--uri", "u", file}, {"--digests", file}, {"--sizes", file}, {"--mask-bed", file},
        {"--n-bed", file}}) {
    SCOPED_TRACE(form[0]);
    const RunResult r = runWithTemporaryFolder(none, form);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out, "");
  }
  // A damaged file: one line, nothing on standard output.
  const std::string whole = readFile(file);
  writeFile(dir / "short.2bit", whole.substr(0, whole.size() - 1));
  for (const std::vector<std::string>& form : {std::vector<std::string>{"--fetch", dir / "short.2bit", "rec1"},
                                               {"--list", dir / "short.2bit"}, {"--records", dir / "short.2bit"}}) {
    SCOPED_TRACE(form[0]);
    const RunResult r = runPacktool(form);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error in TwoBitSet: damaged .2bit file " + (dir / "short.2bit") + ": truncated record", 0), 0u)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  }
}

TEST(TwoBitSets, AnswersAsPy2bitReadsTheFile) {
  if (runProgram(python, {"-c", "import py2bit"}).status != 0)
    GTEST_SKIP() << "py2bit is not installed (Debian python3-py2bit)";
  TempDir dir;
  for (const std::string& file : twoBitFiles(dir)) {
    SCOPED_TRACE(file);
    const RunResult expected = runProgram(python, {"-c", py2bitScript, file});
    ASSERT_EQ(expected.status, 0) << expected.err;
    std::vector<std::string> regions;
    for (const std::string& line : splitLines(runPacktool({"--sizes", file}).out)) {
      const std::string name = line.substr(0, line.find('\t'));
      const uint64_t length = std::stoull(line.substr(line.find('\t') + 1));
      if (length > 0) regions.push_back(name + ":" + std::to_string(length / 3 + 1) + "-" + std::to_string(length));
    }
    std::vector<std::string> fetch = {"--fetch", "--width", "0", file};
    fetch.insert(fetch.end(), regions.begin(), regions.end());
    // py2bit gives N where an N block and a soft-masked block meet; the sets, as
    // the file's own tools do, n.
    std::string fetched = runPacktool(fetch).out;
    for (char& c : fetched) c = c == 'n' ? 'N' : c;
    const std::string ours = runPacktool({"--mask-bed", file}).out + "=\n" + runPacktool({"--n-bed", file}).out + "=\n" +
                             fetched;
    EXPECT_EQ(ours, expected.out);
  }
}
