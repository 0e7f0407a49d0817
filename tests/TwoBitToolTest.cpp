// --2bit and .2bit input: an independent reader (py2bit) and aligner (lastz)
// agree with the files packtool writes, a written file squashed again gives
// the FASTA's records back, and damaged files are refused, leaving nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Misc/Regions.h"
#include "Misc/SetExtras.h"
#include "support/FastaRecords.h"
#include "support/RealFasta.h"
#include "support/RunTool.h"
#include "support/TwoBitFiles.h"

namespace {

const std::string python = "/usr/bin/python3";
const std::string lastz = "/usr/bin/lastz";
const std::string realTwoBit = REAL_TWOBIT_DIR "/foo.2bit";

// Each record as py2bit reads it: name, length, sequence with soft-masked
// positions in lower case, and the N blocks, one line per record.
const char* py2bitDump = R"(import sys, py2bit
f = py2bit.open(sys.argv[1], True)
for name, length in f.chroms().items():
    blocks = ",".join("%d-%d" % b for b in f.hardMaskedBlocks(name))
    print("%s\t%d\t%s\t%s" % (name, length, f.sequence(name) if length else "", blocks))
)";

// Tries the import in a separate interpreter, so that a machine without the module skips the tests
// that need it instead of failing them.
bool havePy2bit() { return runProgram(python, {"-c", "import py2bit"}).status == 0; }

// What py2bit must return for a FASTA text: names are the first word of each
// header; letters other than A, C, G, T (either case) are N, in N blocks.
std::string expectedDump(const std::string& fasta) {
  std::string out;
  for (const SplitRecord& record : splitRecords(fasta)) {
    std::string sequence;
    const size_t lineEnd = record.text.find('\n');
    // A record without a line break is a header alone: the loop then starts at the end of the text
    // and the sequence stays empty. Line breaks are dropped, so positions count letters across
    // lines.
    for (size_t i = lineEnd == std::string::npos ? record.text.size() : lineEnd + 1; i < record.text.size(); ++i) {
      if (record.text[i] != '\n') sequence += record.text[i];
    }
    std::string blocks;
    for (size_t i = 0; i < sequence.size(); ++i) {
      if (std::string_view("ACGTacgt").find(sequence[i]) != std::string_view::npos) continue;
      // Blocks are half open. For ACNNRGT the run starts at 2 and the inner loop stops at 5, which
      // gives the block 2-5 and the sequence ACNNNGT. The run is overwritten in place, so the
      // sequence and its blocks cannot disagree.
      const size_t start = i;
      while (i < sequence.size() && std::string_view("ACGTacgt").find(sequence[i]) == std::string_view::npos) sequence[i++] = 'N';
      if (!blocks.empty()) blocks += ',';
      blocks += std::to_string(start);
      blocks += '-';
      blocks += std::to_string(i);
      // The inner loop stopped on the first letter after the run, and the outer loop is about to
      // step forward, so one step back keeps that letter from being skipped.
      --i;
    }
    // Same columns, tabs and line end as the Python dump prints, because the two texts are
    // compared whole.
    out += record.name + "\t" + std::to_string(sequence.size()) + "\t" + sequence + "\t" + blocks + "\n";
  }
  return out;
}

std::string py2bitRead(const std::string& path) {
  // EXPECT is used because an ASSERT would need a function returning void. After a failure the
  // caller still gets whatever was printed, and its own comparison fails as well.
  const RunResult r = runProgram(python, {"-c", py2bitDump, path});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// Records with soft-masked runs, N runs, IUPAC codes, a record of N alone and
// one of lower case alone, in lines of 60.
std::string maskedFasta(unsigned seed) {
  // The seed is fixed by the caller, so a failing test can be repeated with the same text.
  std::mt19937 random(seed);
  auto sequence = [&](size_t n) {
    std::string s;
    while (s.size() < n) {
      const size_t run = 1 + random() % 40;
      // Of the ten kinds, 0 to 4 give upper case, 5 to 7 lower case, 8 a run of N, and 9 IUPAC
      // codes drawn anew for each position. Adding 32 turns an ASCII capital into its small
      // letter, as A (65) into a (97).
      const unsigned kind = random() % 10;
      for (size_t i = 0; i < run; ++i) {
        const char base = "ACGT"[random() % 4];
        s += kind < 5 ? base : kind < 8 ? static_cast<char>(base + 32) : kind < 9 ? 'N' : "RYKMSWBDHV"[random() % 10];
      }
    }
    // The last run may go past the wanted length, so the surplus is cut off.
    s.resize(n);
    return s;
  };
  auto lines = [](const std::string& s) {
    std::string out;
    // The last line may be shorter: 130 letters become lines of 60, 60 and 10. An empty sequence
    // gives no line.
    for (size_t at = 0; at < s.size(); at += 60) out += s.substr(at, 60) + "\n";
    return out;
  };
  // One header has its description after a space and another after a tab, so both ways of ending a
  // name are covered. The lengths 5003, 37 and 999 are not multiples of 4, which leaves a last
  // packed byte partly filled.
  return ">chr1 first record\n" + lines(sequence(5003)) + ">chr2\n" + lines(sequence(37)) + ">gap\tonly N\n" +
         lines(std::string(130, 'N')) + ">soft\n" + lines("acgtacgtacgtttgca") + ">chr3\n" + lines(sequence(999));
}

// The --records output of the set squashed from `input` into `dir`.
std::string recordsOf(const TempDir& dir, const std::string& input) {
  // The first run makes the set in the directory, named after the input's file name with its
  // extension kept. That is why the second run looks for the last path component inside the same
  // directory.
  RunResult r = runPacktool({"-q", dir.path(), input});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runPacktool({"--records", dir / std::filesystem::path(input).filename().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

// Writes .2bit from the FASTA first and checks it against the text itself. The other three inputs
// are then held to the same expected dump, so a loss in any conversion on the way shows up.
TEST(TwoBitTool, Py2bitReadsTheRecordsOfTheFastaFromEveryKindOfInput) {
  if (!havePy2bit()) GTEST_SKIP() << "py2bit is not installed (Debian python3-py2bit)";
  TempDir dir;
  const std::string fasta = maskedFasta(5);
  writeFile(dir / "in.fa", fasta);
  const std::string expected = expectedDump(fasta);
  RunResult r = runPacktool({"-q", "--2bit", dir / "fasta.2bit", dir / "in.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(py2bitRead(dir / "fasta.2bit"), expected);
  // The IUPAC codes, counted in one warning line.
  size_t iupac = 0;
  for (const SplitRecord& record : splitRecords(fasta)) {
    // Counting starts at the line break after the header, so letters in names and descriptions are
    // left out.
    const std::string sequence = record.text.substr(record.text.find('\n'));
    iupac += static_cast<size_t>(std::count_if(sequence.begin(), sequence.end(), [](char c) {
      return std::string_view("RYKMSWBDHV").find(c) != std::string_view::npos;
    }));
  }
  // Without a single such code in the random text no warning would be due, and the comparison
  // below would test nothing.
  ASSERT_GT(iupac, 0u);
  // The whole error output is compared, so with -q the warning must be the sole thing printed.
  EXPECT_EQ(r.err, "2bit: warning: " + std::to_string(iupac) +
                       " positions held letters other than A, C, G, T and N; written as N\n");

  // The same records through a set, a directory of sets and a .2bit file.
  std::filesystem::create_directory(dir / "sets");
  ASSERT_EQ(runPacktool({"-q", dir / "sets", dir / "in.fa"}).status, 0);
  // The last input was itself written by packtool, so this round also shows that its own output
  // can be read and written again. The output file is replaced in each round.
  for (const std::string& input : {dir / "sets/in.fa", dir / "sets", dir / "fasta.2bit"}) {
    r = runPacktool({"-q", "--2bit", dir / "again.2bit", input});
    ASSERT_EQ(r.status, 0) << input << r.err;
    EXPECT_EQ(py2bitRead(dir / "again.2bit"), expected) << input;
  }
}

TEST(TwoBitTool, Py2bitAgreesOnRealFiles) {
  SKIP_WITHOUT_REAL_FASTA();
  if (!havePy2bit()) GTEST_SKIP() << "py2bit is not installed (Debian python3-py2bit)";
  TempDir dir;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string path = entry.path();
    // Notes kept beside the sequence files are not input.
    if (entry.path().extension() == ".md") continue;
    const std::string fasta = readFile(path);
    std::set<std::string> names;
    bool unwritable = false;  // a name repeated or empty
    for (const SplitRecord& record : splitRecords(fasta)) {
      // The insertion stands first in the condition so that it runs for every record. Placed after
      // the flag, it would be skipped once the flag is set.
      unwritable = !names.insert(record.name).second || record.name.empty() || unwritable;
    }
    const RunResult r = runPacktool({"-q", "--2bit", dir / "real.2bit", path});
    if (unwritable) {
      EXPECT_EQ(r.status, 1) << path;
      // Searching backwards from position 0 can match just at the start, so this checks the prefix
      // and leaves the rest of the message open.
      EXPECT_EQ(r.err.rfind("Error in 2bit: ", 0), 0u) << path << r.err;
      continue;
    }
    ASSERT_EQ(r.status, 0) << path << r.err;
    EXPECT_EQ(py2bitRead(dir / "real.2bit"), expectedDump(fasta)) << path;
  }
}

TEST(TwoBitTool, LastzAlignsAgainstTheWrittenFileAsAgainstTheFasta) {
  if (!std::filesystem::exists(lastz)) GTEST_SKIP() << "lastz is not installed (Debian lastz)";
  TempDir dir;
  const std::string fasta = maskedFasta(9);
  writeFile(dir / "target.fa", fasta);
  // A query from two records, with a few changes.
  std::string query = ">query\n" + fasta.substr(fasta.find('\n') + 1, 600) + fasta.substr(fasta.find(">chr3") + 6, 400);
  // Starts past the 7 characters of the header line and changes every 97th character, so the query
  // is close to the target without being equal to it. An A becomes C and anything else becomes A;
  // a line break that is hit merely joins two lines.
  for (size_t at = 50; at < query.size(); at += 97) query[at] = query[at] == 'A' ? 'C' : 'A';
  writeFile(dir / "query.fa", query);
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "target.2bit", dir / "target.fa"}).status, 0);
  const std::vector<std::string> options = {dir / "query.fa", "--format=general", "--strand=both", "--ambiguous=iupac"};
  // The target holds several sequences, which lastz accepts for a target when the file name
  // carries the multiple action.
  std::vector<std::string> onFasta = {dir / "target.fa[multiple]"}, onTwoBit = {dir / "target.2bit[multiple]"};
  onFasta.insert(onFasta.end(), options.begin(), options.end());
  onTwoBit.insert(onTwoBit.end(), options.begin(), options.end());
  const RunResult fromFasta = runProgram(lastz, onFasta), fromTwoBit = runProgram(lastz, onTwoBit);
  ASSERT_EQ(fromFasta.status, 0) << fromFasta.err;
  ASSERT_EQ(fromTwoBit.status, 0) << fromTwoBit.err;
  // Two empty reports would also be equal, so an alignment to chr1 has to be present before the
  // comparison means anything.
  EXPECT_NE(fromFasta.out.find("chr1"), std::string::npos) << fromFasta.out;
  EXPECT_EQ(fromTwoBit.out, fromFasta.out);
}

TEST(TwoBitTool, AWrittenFileSquashedAgainGivesTheFastasRecordsInEitherByteOrder) {
  TempDir dir, fromFasta, fromTwoBit, fromSwapped;
  const std::string fasta = maskedFasta(13);
  writeFile(dir / "in.fa", fasta);
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "in.2bit", dir / "in.fa"}).status, 0);
  writeFile(dir / "swapped", swappedTwoBit(readFile(dir / "in.2bit")));  // any name: told by its signature
  // The FASTA's records with headers cut to their names and IUPAC codes as N.
  const std::string fromText = recordsOf(fromFasta, dir / "in.fa");
  std::string expected;
  for (size_t i = 0; i < fromText.size(); ++i) {
    if (fromText[i] == '>') {
      // A header is copied up to its first blank, and the index then moves to its line break,
      // which the code below appends: ">chr1 first record" becomes ">chr1". Without the jump the
      // letters of the header would be turned into N. The smaller bound matters when the header
      // has no blank, since the search would then run on into later lines.
      const size_t end = fromText.find('\n', i);
      expected += fromText.substr(i, std::min(end, fromText.find_first_of(" \t", i)) - i);
      i = end;
    }
    const char c = fromText[i];
    expected += std::string_view("ACGTacgt\n").find(c) == std::string_view::npos ? 'N' : c;
  }
  EXPECT_EQ(recordsOf(fromTwoBit, dir / "in.2bit"), expected);
  EXPECT_EQ(recordsOf(fromSwapped, dir / "swapped"), expected);
  // Byte order must leave no trace in the set: these files have to be equal byte for byte, not
  // just give the same records.
  for (const char* suffix : {".2bpb", ".vld", ".idx"}) {
    EXPECT_EQ(readFile(fromSwapped / (std::string("swapped") + suffix)), readFile(fromTwoBit / (std::string("in.2bit") + suffix)))
        << suffix;
  }
}

// A file of no records is what an empty text writes; squashed, it must open
// and read as the squashed empty text does, not as a set that disagrees with
// its own extra file.
TEST(TwoBitTool, AFileOfNoRecordsSquashesAsTheEmptyText) {
  TempDir dir, fromText, fromTwoBit;
  writeFile(dir / "empty.fa", "");
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "empty.2bit", dir / "empty.fa"}).status, 0);
  EXPECT_EQ(recordsOf(fromTwoBit, dir / "empty.2bit"), recordsOf(fromText, dir / "empty.fa"));
  for (const char* form : {"--list", "--records"}) {
    const RunResult twoBit = runPacktool({"--verify", form, fromTwoBit / "empty.2bit"});
    const RunResult text = runPacktool({"--verify", form, fromText / "empty.fa"});
    EXPECT_EQ(twoBit.status, 0) << form << ": " << twoBit.err;
    EXPECT_EQ(twoBit.out, text.out) << form;
  }
}

TEST(TwoBitTool, ARealFileIsReadAsItsReaderReadsIt) {
  if (!std::filesystem::exists(realTwoBit)) GTEST_SKIP() << "no real .2bit file at " << realTwoBit;
  TempDir dir;
  const RunResult r = runPacktool({"-q", dir.path(), realTwoBit});
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult list = runPacktool({"--list", dir / "foo.2bit"});
  EXPECT_EQ(list.out, "chr1\t150\t50\nchr2\t100\t50\n");
  // The extra file keeps the whole lengths, the soft-masked run and the names.
  const std::string extra = readFile(dir / "foo.2bit.extra");
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open({reinterpret_cast<const unsigned char*>(extra.data()), extra.size()}, why)) << why;
  // Stops here on a wrong count, because the lines below decode records 0 and 1.
  ASSERT_EQ(view.recordCount(), 2u);
  ExtraRecord chr1, chr2;
  ASSERT_TRUE(view.decodeRecord(0, chr1) && view.decodeRecord(1, chr2));
  EXPECT_EQ(chr1, (ExtraRecord{">chr1", 150, 60, {{62, 8}}, {}}));
  EXPECT_EQ(chr2, (ExtraRecord{">chr2", 100, 60, {}, {}}));
  // Written again, it is the same file byte for byte.
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "again.2bit", realTwoBit}).status, 0);
  // Comparing bytes is stricter than comparing records, as it also covers the order and layout of
  // everything in the file.
  EXPECT_EQ(readFile(dir / "again.2bit"), readFile(realTwoBit));
}

TEST(TwoBitTool, DamagedFilesAreRefusedLeavingNothing) {
  TempDir dir;
  writeFile(dir / "in.fa", maskedFasta(3));
  ASSERT_EQ(runPacktool({"-q", "--2bit", dir / "good.2bit", dir / "in.fa"}).status, 0);
  const std::string good = readFile(dir / "good.2bit");
  std::string outside = good;
  outside[16 + 1 + 4] = '\x7F';  // the first record's offset, far past the end
  // The file called "header" keeps 10 of the 16 header bytes and has no .2bit suffix, so it must
  // be recognised by its signature before it can be refused as a damaged .2bit file.
  const std::pair<const char*, std::string> damaged[] = {
      {"cut.2bit", good.substr(0, good.size() - 1)},
      {"header", good.substr(0, 10)},
      {"outside.2bit", outside},
  };
  for (const auto& [name, bytes] : damaged) {
    writeFile(dir / name, bytes);
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"-q"}, {"-q", "--per-record"}}) {
      // A new directory for each run, so that finding it empty afterwards speaks for this run
      // alone.
      TempDir out;
      std::vector<std::string> args = form;
      args.push_back(out.path());
      args.push_back(dir / name);
      const RunResult r = runPacktool(args);
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err.rfind(std::string("Error in squash: damaged .2bit file ") + (dir / name) + ": ", 0), 0u) << r.err;
      // One line break means one message: the failure is not reported a second time further up.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(filesIn(out.path()).empty()) << name;
    }
  }
}

TEST(TwoBitTool, RefusedNamesAndFailedWritesLeaveTheOldFile) {
  TempDir dir;
  const std::string longName(256, 'x');
  writeFile(dir / "long.fa", ">" + longName + " description\nACGT\n");
  writeFile(dir / "a.fa", ">chr1\nACGT\n>chr2\nAC\n");
  writeFile(dir / "b.fa", ">chr2 again\nGG\n");
  writeFile(dir / "out.2bit", "old");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{dir / "long.fa"}, "Error in 2bit: record name too long for .2bit: " + shownText(longName) + "\n"},
      {{dir / "a.fa", dir / "b.fa"}, "Error in 2bit: repeated record name chr2\n"},
      {{dir / "missing.fa"}, "Error in 2bit: could not open file " + (dir / "missing.fa") + "\n"},
  };
  for (const auto& [inputs, message] : cases) {
    std::vector<std::string> args = {"-q", "--2bit", dir / "out.2bit"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult r = runPacktool(args);
    EXPECT_EQ(r.status, 1) << inputs[0];
    if (!message.empty()) {
      EXPECT_EQ(r.err, message);
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(readFile(dir / "out.2bit"), "old");
  }
  // A write that fails half way (the file size limit) leaves the old file too.
  writeFile(dir / "big.fa", maskedFasta(1));
  RunOptions limited;
  limited.fileSizeLimit = 1000;
  const RunResult r = runPacktool({"-q", "--2bit", dir / "out.2bit", dir / "big.fa"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in 2bit: could not write file " + (dir / "out.2bit") + "\n");
  EXPECT_EQ(readFile(dir / "out.2bit"), "old");
  EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"a.fa", "b.fa", "big.fa", "long.fa", "out.2bit"}));
}
