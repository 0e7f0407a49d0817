#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <cstring>

#include "PackTool/SquashScan.h"
#include "PackTool/SetWriter.h"
#include "PackTool/SquashInput.h"
#include "PackTool/SquashTextScan.h"
#include "support/FastaRecords.h"
#include "support/ReferenceSquash.h"
#include "support/RealFasta.h"
#include "support/RunTool.h"

namespace {

// Shifts the value out lowest byte first, so the result does not depend on the byte order of the
// machine: 0x1B1B0000 gives the bytes 00 00 1B 1B.
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

template <typename Words>
std::string wordsBytes(const Words& words) {
  std::string s;
  for (uint32_t w : words) s += le32(w);
  return s;
}

// Eight bytes per run, its first and then its last position, both inclusive: the run {4, 7} gives
// 04 00 00 00 07 00 00 00.
template <typename Regions>
std::string regionsBytes(const Regions& regions) {
  std::string s;
  for (auto r : regions) s += le32(r.first) + le32(r.last);
  return s;
}

// A kernel's scan over an exactly sized heap copy, so that any read past the
// end is caught by the address sanitizer.
SquashScan scanWith(const SquashScanKernel& kernel, const std::string& input) {
  SquashScan out;
  size_t lf = input.find('\n');
  // The scan needs the position of the line feed that ends the first line. Without one there is
  // nothing to hand it, and the result stays as constructed.
  if (lf == std::string::npos) return out;
  std::unique_ptr<unsigned char[]> exact(new unsigned char[input.size()]);
  std::memcpy(exact.get(), input.data(), input.size());
  scanSquashInput(exact.get(), input.size(), lf, out, kernel.run);
  return out;
}

// The three outputs are kept as raw bytes. `hasIndex` is separate because an empty `index` alone
// could not tell an absent .idx file from an empty one.
struct Squashed {
  RunResult run;
  std::string words, regions, index;
  bool hasIndex = false;
};

// Input and set share one directory, which works because each output adds a suffix to the input's
// name. The exit status is not checked here, so a caller asserts `run.status` before it trusts the
// bytes.
Squashed squashText(const TempDir& dir, const std::string& text, const std::string& name = "in.fa") {
  writeFile(dir / name, text);
  Squashed s;
  s.run = runPacktool({dir.path(), dir / name});
  s.words = readFile(dir / (name + ".2bpb"));
  s.regions = readFile(dir / (name + ".vld"));
  s.hasIndex = fileExists(dir / (name + ".idx"));
  if (s.hasIndex) s.index = readFile(dir / (name + ".idx"));
  return s;
}

// Standard error without the two timer lines.
std::string operationLines(const std::string& err) {
  size_t first = err.find('\n');
  // The search starts before the final line feed, so it finds the one that ends the line before
  // the last. For "t1\nA\nt2\n", first is 2 and last is 4, and the two characters from position 3
  // are "A\n", with its line feed kept.
  size_t last = err.rfind('\n', err.size() - 2);
  return err.substr(first + 1, last - first);
}

}  // namespace

struct FormatCase {
  const char* name;
  std::string input;
  // Two bits per position, sixteen positions to a word, the first in the highest bits, with A=0,
  // C=1, G=2 and T=3. ACGT is thus 00 01 10 11, or 0x1B in the top byte. An N packs as 0 just like
  // an A, so only the regions tell them apart.
  std::vector<uint32_t> words;
  // Positions count through the whole input and do not restart at a record. A header still ends a
  // run: in "two records", {0, 1} and {2, 3} touch but stay separate.
  std::vector<ValidRegion> regions;
  std::string statistics;  // the three count lines
  // One line per record: the position where its bases start, a tab, and its header up to the first
  // space. An input with a single record has no index.
  std::string index;       // empty: no .idx file
};

// An empty line between sequence lines takes up a position that is not valid. In "empty line
// inside" it is position 4, so the second run starts at 5 and the count is 9 bases. In "seventeen
// positions" the last G opens a second word, where its bits 10 at the top make 0x80000000.
TEST(Squash, WritesTheSetFormatByteForByte) {
  const std::vector<FormatCase> cases = {
      {"two lines", ">s\nACGT\nACGT\n", {0x1B1B0000}, {{0, 7}}, "8 bases\n8 valid bases (100%)\n1 valid regions\n", ""},
      {"N at both ends", ">s\nNNNNACGTNN\n", {0x001B0000}, {{4, 7}}, "10 bases\n4 valid bases (40%)\n1 valid regions\n", ""},
      {"empty line inside", ">s\nACGT\n\nACGT\n", {0x1B06C000}, {{0, 3}, {5, 8}},
       "9 bases\n8 valid bases (88.8889%)\n2 valid regions\n", ""},
      {"two records", ">a x\nAC\n>b y\nGT\n", {0x1B000000}, {{0, 1}, {2, 3}},
       "4 bases\n4 valid bases (100%)\n2 valid regions\n", "0\t>a\n2\t>b\n"},
      {"sixteen positions", ">s\nACGTAAAAAAAAAAAA\n", {0x1B000000}, {{0, 15}},
       "16 bases\n16 valid bases (100%)\n1 valid regions\n", ""},
      {"seventeen positions", ">s\nAAAAAAAAAAAAAAAAG\n", {0, 0x80000000}, {{0, 16}},
       "17 bases\n17 valid bases (100%)\n1 valid regions\n", ""},
      {"lower case and a gap", ">s\nacgtNNacgt\n", {0x1B01B000}, {{0, 3}, {6, 9}},
       "10 bases\n8 valid bases (80%)\n2 valid regions\n", ""},
      {"only N", ">s\nNNNN\n", {0}, {}, "4 bases\n0 valid bases (0%)\n0 valid regions\n", ""},
      {"empty line after the first line is skipped", ">s\n\nAC\n", {0x10000000}, {{0, 1}},
       "2 bases\n2 valid bases (100%)\n1 valid regions\n", ""},
      {"three line feeds give one position", ">s\nA\n\n\nC\n", {0x04000000}, {{0, 0}, {2, 2}},
       "3 bases\n2 valid bases (66.6667%)\n2 valid regions\n", ""},
      {"a header right after a later header gives an empty record", ">s\n>a\n>b\nAC\n", {0x10000000}, {{0, 1}},
       "2 bases\n2 valid bases (100%)\n1 valid regions\n", "0\t>s\n0\t>a\n0\t>b\n"},
      {"header ends the input without a line feed", ">a\nAC\n>b x", {0x10000000}, {{0, 1}},
       "2 bases\n2 valid bases (100%)\n1 valid regions\n", "0\t>a\n2\t>b\n"},
      {"no line feed at all", ">only a comment", {}, {}, "0 bases\n0 valid bases (0%)\n0 valid regions\n", ""},
      {"empty file", "", {}, {}, "0 bases\n0 valid bases (0%)\n0 valid regions\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Squashed s = squashText(dir, c.input);
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    EXPECT_EQ(s.words, wordsBytes(c.words));
    size_t lf = c.input.find('\n');
    // The .vld file starts with the input's first line. If the input has no line feed, the whole
    // text is that line, and the file still gets a line feed after it.
    std::string comment = c.input.substr(0, lf == std::string::npos ? c.input.size() : lf);
    EXPECT_EQ(s.regions, comment + "\n" + regionsBytes(c.regions));
    EXPECT_EQ(s.hasIndex, !c.index.empty());
    EXPECT_EQ(s.index, c.index);
    // The counts are searched for together with the "finished file" line, so they must follow it
    // directly and in this order.
    EXPECT_NE(s.run.err.find("finished file " + (dir / "in.fa") + "\n" + c.statistics), std::string::npos)
        << s.run.err;
    if (!c.index.empty()) {
      const auto entries = std::count(c.index.begin(), c.index.end(), '\n');
      EXPECT_NE(s.run.err.find(std::to_string(entries) + " entries\n"), std::string::npos);
    }
  }
}

// Compares the complete text between the timer lines, so an added, missing or reordered message
// fails. The input lies in a subfolder to show that only the last part of its path names the set.
TEST(Squash, PrintsItsProgressLinesInOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "in/sub");
  std::filesystem::create_directories(dir / "out");
  writeFile(dir / "in/sub/chr1.fa", ">a x\nAC\n>b y\nGT\n");
  RunResult r = runPacktool({dir / "out", dir / "in/sub/chr1.fa"});
  ASSERT_EQ(r.status, 0);
  const std::string in = dir / "in/sub/chr1.fa", out = dir / "out/chr1.fa";
  EXPECT_EQ(operationLines(r.err),
            "Full file path: " + in + "\nExtracted file name:chr1.fa\n" + out + ".2bpb " + out +
                ".vld\nsquash: opened file " + in + " of size 16 bytes.\nOpened file " + out +
                ".idx\nAdding entry\nAdding entry\nfinished file " + in +
                "\n4 bases\n4 valid bases (100%)\n2 valid regions\n2 entries\n");
  EXPECT_TRUE(fileExists(out + ".2bpb") && fileExists(out + ".vld") && fileExists(out + ".idx"));
}

TEST(Squash, SeveralInputsInCommandLineOrderAndABareName) {
  TempDir dir;
  writeFile(dir / "a.fa", ">a\nAC\n");
  writeFile(dir / "b.fa", ">b\nGT\n");
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  RunResult r = runPacktool({".", "a.fa", "b.fa"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.err.find("finished file a.fa"), r.err.find("Full file path: b.fa"));
  EXPECT_NE(r.err.find("Extracted file name:a.fa\n./a.fa.2bpb ./a.fa.vld\n"), std::string::npos);
  // The explicit length keeps the NUL bytes, at the first of which a plain literal would end. The
  // eight bytes are one run from 0 to 1.
  EXPECT_EQ(readFile(dir / "b.fa.vld"), ">b\n" + std::string("\0\0\0\0\1\0\0\0", 8));
}

TEST(Squash, FailuresEndTheRunWithOneLine) {
  TempDir dir;
  writeFile(dir / "dos.fa", ">s\r\nACGT\r\n");
  writeFile(dir / "ok.fa", ">s\nACGT\n");
  std::filesystem::create_directories(dir / "adir");
  std::filesystem::create_directories(dir / "blocked/multi.fa.idx");
  writeFile(dir / "multi.fa", ">a\nAC\n>b\nGT\n");
  // The first bytes of each format, as its compressor writes them.
  writeFile(dir / "in.zst", std::string("\x28\xb5\x2f\xfd\x24\x07\x39\x00", 8));
  writeFile(dir / "in.bz2", "BZh91AY&SY\x4e\xec\xe8\x36");
  writeFile(dir / "in.xz", std::string("\xfd" "7zXZ\0\0\x04\xe6\xd6\xb4\x46", 12));
  writeFile(dir / "in.lz4", std::string("\x04\x22\x4d\x18\x64\x40\xa7", 7));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string lastLine;
  } cases[] = {
      {{dir.path(), dir / "missing.fa"}, 1, "Error in squash: could not open file " + (dir / "missing.fa") + "\n"},
      {{dir.path(), dir / "adir"}, 1, "Error in squash: not a regular file " + (dir / "adir") + "\n"},
      {{dir / "nodir", dir / "ok.fa"}, 1, "Error in squash: could not open file " + (dir / "nodir/ok.fa.2bpb") + "\n"},
      {{dir.path(), dir / "dos.fa"}, 255, "ERROR: can't squash file " + (dir / "dos.fa") + " as it's a DOS format text file!!\n"},
      {{dir / "blocked", dir / "multi.fa"}, 1, "Error in squash: could not open file " + (dir / "blocked/multi.fa.idx") + "\n"},
      {{dir.path(), dir / "in.zst"}, 1, "Error in squash: compressed with zstd, only gzip is read " + (dir / "in.zst") + "\n"},
      {{dir.path(), dir / "in.bz2"}, 1, "Error in squash: compressed with bzip2, only gzip is read " + (dir / "in.bz2") + "\n"},
      {{dir.path(), dir / "in.xz"}, 1, "Error in squash: compressed with xz, only gzip is read " + (dir / "in.xz") + "\n"},
      {{dir.path(), dir / "in.lz4"}, 1, "Error in squash: compressed with lz4, only gzip is read " + (dir / "in.lz4") + "\n"},
  };
  for (const auto& c : cases) {
    RunResult r = runPacktool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    ASSERT_GE(r.err.size(), c.lastLine.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.lastLine.size()), c.lastLine) << r.err;
  }
  // A refused input leaves no output and no temporary file behind.
  EXPECT_FALSE(fileExists(dir / "dos.fa.2bpb") || fileExists(dir / "dos.fa.vld"));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

// Readers map no file of 2^31 bytes or more, so no squash writes one: the
// .vld of more than 2^28 runs, or of a comment line almost that long, and the
// .idx of very many records are refused before anything is written.
TEST(Squash, OutputsReadersCouldNotMapAreRefused) {
  // Serves only to give the checks a path for their messages; the directory need not exist.
  AtomicSet set("/nowhere/x.fa");
  const uint64_t largest = INT32_MAX;
  EXPECT_EQ(oversizedSetFile(set, SetPart::validRegions, largest), std::nullopt);
  EXPECT_EQ(oversizedSetFile(set, SetPart::validRegions, largest + 1),
            "Error in squash: set file too large /nowhere/x.fa.vld");
  // The .vld holds the comment, one line feed and the runs, so with two runs this comment fills
  // the file to exactly 2^31 - 1 bytes. One more character is refused below.
  const size_t fittingComment = largest - 1 - 2 * sizeof(ValidRegion);
  const std::string tooLarge = "Error in squash: set file too large /nowhere/x.fa";
  EXPECT_EQ(oversizedScanOutput(set, fittingComment, 2, largest), std::nullopt);
  EXPECT_EQ(oversizedScanOutput(set, fittingComment + 1, 2, 0), tooLarge + ".vld");
  // At eight bytes each, 2^28 runs are 2^31 bytes by themselves, one over the limit before the
  // comment is added.
  EXPECT_EQ(oversizedScanOutput(set, 1, size_t{1} << 28, 0), tooLarge + ".vld");  // 2^28 runs and the comment
  EXPECT_EQ(oversizedScanOutput(set, 1, 2, largest + 1), tooLarge + ".idx");
}

// The valid input comes second, so the absence of its set shows that the run ended at the first.
TEST(Squash, TheFirstFailingInputStopsTheRest) {
  TempDir dir;
  writeFile(dir / "b.fa", ">b\nGT\n");
  RunResult r = runPacktool({dir.path(), dir / "missing.fa", dir / "b.fa"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fileExists(dir / "b.fa.2bpb"));
}

TEST(Squash, AFailedWriteIsAnError) {
  TempDir dir;
  // 40000 bases pack into 2500 words, or 10000 bytes, well over the limit set below, while the
  // .vld with its single run stays tiny.
  writeFile(dir / "big.fa", ">s\n" + std::string(40000, 'A') + "\n");
  RunOptions limited;
  limited.fileSizeLimit = 4000;  // above what standard error takes
  RunResult r = runPacktool({dir.path(), dir / "big.fa"}, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Error in squash: could not write file " + (dir / "big.fa.2bpb") + "\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("finished file"), std::string::npos);
}

// An input of 2 GiB or more is no longer refused for its size: it becomes a
// genome, and only a record that alone is too large for a set is refused.
TEST(Squash, RefusesARecordOfTwoGigabytesOrMore) {
  TempDir dir;
  const std::string path = dir / "huge.fa";
  std::string text = ">s\n";
  while (text.size() < (size_t{64} << 10)) text += "ACGTACGTAC\n";
  writeFile(path, text);
  ASSERT_EQ(truncate(path.c_str(), (1ll << 31) + (1ll << 20)), 0);  // sparse: no disk space used
  RunResult r = runPacktool({dir.path(), path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("squash: opened file " + path + " of size 2148532224 bytes.\nError in squash: record 's' of " +
                       path + " holds "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"huge.fa"});
}

// When a file ends inside a page, the rest of its mapped page reads as zeros and hides a read past
// the end. A file that fills its pages exactly has no such slack. Neither tail ends with a line
// feed, so the scan must stop by size alone.
TEST(Squash, InputsEndingAtAPageBoundaryAreNotReadPastTheirEnd) {
  const long page = sysconf(_SC_PAGESIZE);
  for (const std::string tail : {"ACGT", ">last"}) {
    for (long pages : {1L, 2L}) {
      TempDir dir;
      std::string text = ">s\n";
      text += std::string(static_cast<size_t>(page * pages) - text.size() - tail.size(), 'C') + tail;
      ASSERT_EQ(text.size(), static_cast<size_t>(page * pages));
      Squashed s = squashText(dir, text);
      ASSERT_EQ(s.run.status, 0) << s.run.err;
      EXPECT_EQ(s.words, wordsBytes(referenceSquashScan(text).words));
    }
  }
}

TEST(SquashScan, EveryKernelMatchesTheReferenceOnRealFasta) {
  SKIP_WITHOUT_REAL_FASTA();
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    if (entry.path().extension() == ".md") continue;
    std::string input = readFile(entry.path());
    SCOPED_TRACE(entry.path().string());
    // Skips a file only when its first line ends in CR LF, the DOS form that squash refuses. The
    // first CR LF lies before the first line feed in just that case; one further down does not
    // exclude the file.
    if (input.find("\r\n") != std::string::npos && input.find("\r\n") < input.find('\n')) continue;
    SquashScan reference = referenceSquashScan(input);
    for (const SquashScanKernel& kernel : squashScanKernels()) {
      SCOPED_TRACE(kernel.name());
      SquashScan fast = scanWith(kernel, input);
      // The comparison gives a text that is empty when both scans agree, so a failure prints what
      // differs.
      EXPECT_EQ(scanDifference(fast, reference), "");
    }
  }
}

// The extra file's records are counted while scanning too, at the fewest
// bytes they can take: a scan never stops short of what the end check lets
// through, and an input of one run or one record every two bytes (letters
// other than A, C, G, T, N; alternating case; empty records) stops about
// where the end check would refuse it, a slice in rather than at the end.
TEST(Squash, TheExtraFileIsCountedWhileScanningAndNeverOverCounted) {
  auto repeatedLines = [](const std::string& line, size_t size) {
    std::string text = ">x\n";
    while (text.size() < size) text += line + "\n";
    return text;
  };
  std::string arAr, aAaA;
  for (int i = 0; i < 30; ++i) arAr += "AR", aAaA += "aA";
  // Large enough for a slice to be a small part of it, or for four threads.
  const std::string letters = repeatedLines(arAr, size_t{40} << 20);
  const std::string someLetters = repeatedLines(arAr, size_t{12} << 20);
  const std::string cases = repeatedLines(aAaA, size_t{12} << 20);
  std::string records;
  while (records.size() < (size_t{1} << 20)) records += ">\n";
  std::string varied;
  for (int i = 0; i < 60; ++i) varied += variedFasta() + "\n";
  struct Case {
    const std::string& text;
    unsigned threads;
    bool joined;  // the records become one, as in a set without an index
    bool tight;   // every number it stores takes one byte
  };
  const Case table[] = {
      {letters, 1, false, true}, {someLetters, 4, false, true}, {cases, 1, false, true}, {cases, 4, true, true},
      {records, 1, false, true}, {varied, 1, false, false}, {varied, 4, false, false}, {varied, 4, true, false},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.text.substr(0, 12) + " threads " + std::to_string(c.threads) + (c.joined ? " joined" : ""));
    const auto* data = reinterpret_cast<const unsigned char*>(c.text.data());
    auto scanned = [&](uint64_t extrasBytes, SquashScan& scan) {
      scan.limits.extrasBytes = extrasBytes;
      scan.limits.recordsJoined = c.joined;
      ASSERT_TRUE(scanText(data, c.text.size(), c.text.find('\n'), scan, c.threads,
                           [](const uint32_t*, size_t) { return true; }));
    };
    SquashScan whole;
    scanned(UINT64_MAX, whole);
    ASSERT_EQ(whole.stopped, ScanStop::none);
    const uint64_t size = setExtrasSize(c.joined ? joinedRecords(whole.records) : whole.records);
    {
      SquashScan atTheSize;
      scanned(size, atTheSize);
      EXPECT_EQ(atTheSize.stopped, ScanStop::none) << size;
    }
    if (c.tight) {
      SquashScan nearTheSize;
      scanned(size - size / 20, nearTheSize);
      EXPECT_EQ(nearTheSize.stopped, ScanStop::extras) << size;
    }
    TempDir dir;
    {
      SquashScan early;
      scanned(size / 4, early);
      EXPECT_EQ(early.stopped, ScanStop::extras) << size;
      if (c.threads == 1 && c.text.size() > (size_t{32} << 20)) {
        const auto runs = [](const SquashScan& scan) { return scan.records.back().letters.size() + scan.records.back().lowerCase.size(); };
        EXPECT_LT(runs(early), runs(whole) / 2);  // a slice in, not the whole text
      }
      AtomicSet set(dir / "x");
      ASSERT_EQ(openSetParts(set), std::nullopt);
      EXPECT_EQ(writeSet(set, early, ">x", {!c.joined, true, {}}), "Error in squash: set file too large " + (dir / "x.extra"));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// Takes one real file through the whole program, so that the writing of the words and the index is
// checked as well as the scan. The expected entry count is tied to the contents of this file.
TEST(Squash, RealFastaFilesSquashEndToEnd) {
  SKIP_WITHOUT_REAL_FASTA();
  TempDir dir;
  const std::string source = std::string(REAL_FASTA_DIR) + "/ce.fa";
  RunResult r = runPacktool({dir.path(), source});
  ASSERT_EQ(r.status, 0) << r.err;
  SquashScan reference = referenceSquashScan(readFile(source));
  EXPECT_EQ(readFile(dir / "ce.fa.2bpb"), wordsBytes(reference.words));
  EXPECT_EQ(readFile(dir / "ce.fa.idx"), reference.index);
  EXPECT_NE(r.err.find("7 entries\n"), std::string::npos);
}

// A scan stops once what it holds would make a set file too large: a slice
// past the limit, not at the text's end, on one thread or on many. writeSet()
// then refuses it with the line the whole scan's end check gives, and
// leaves nothing. The limits are lowered here; the tool's are the set files'.
TEST(Squash, AScanPastTheSetFileLimitsStopsEarlyAndIsRefused) {
  std::string line;
  for (int i = 0; i < 30; ++i) line += "AN";  // one region per two positions
  std::string anan = ">x\n";
  while (anan.size() < (size_t{40} << 20)) anan += line + "\n";
  std::string headers;
  for (int i = 0; i < 2000; ++i) headers += ">r" + std::to_string(i) + "\nACGT\n";
  struct Case {
    const std::string& text;
    ScanLimits limits;
    unsigned threads;
    ScanStop stop;
    const char* suffix;
  };
  const Case cases[] = {
      {anan, {1000, UINT64_MAX}, 1, ScanStop::regions, ".vld"},
      {anan, {1000, UINT64_MAX}, 4, ScanStop::regions, ".vld"},
      {headers, {UINT64_MAX, 100}, 1, ScanStop::index, ".idx"},
      {anan, {UINT64_MAX, UINT64_MAX}, 4, ScanStop::none, nullptr},
  };
  const size_t wholeRegions = anan.size() / 2;
  for (const Case& c : cases) {
    TempDir dir;
    SquashScan scan;
    scan.limits = c.limits;
    const auto* data = reinterpret_cast<const unsigned char*>(c.text.data());
    {
      AtomicSet set(dir / "x");
      ASSERT_EQ(openSetParts(set), std::nullopt);
      const PackedBasesOutput packed = packedBasesOutput(set);
      ASSERT_TRUE(
          scanText(data, c.text.size(), c.text.find('\n'), scan, c.threads, packed.writeWords, packed.hashedAside));
      EXPECT_EQ(scan.stopped, c.stop) << c.threads;
      if (c.stop == ScanStop::none) {
        EXPECT_GT(scan.regions.size(), wholeRegions / 2);
        continue;
      }
      if (c.threads == 1 && c.stop == ScanStop::regions) {
        EXPECT_LT(scan.regions.size(), wholeRegions / 2);  // one slice scanned, not the whole text
      }
      EXPECT_EQ(writeSet(set, scan, ">x", {true, true, {}}),
                "Error in squash: set file too large " + (dir / "x") + c.suffix);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.threads;
  }
}
