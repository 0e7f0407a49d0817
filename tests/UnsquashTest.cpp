#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Misc/detail/BaseDecoder.h"
#include "PackTool/Operations.h"
#include "support/OutputText.h"
#include "support/PlainSetWalk.h"
#include "support/RealFasta.h"
#include "support/RunTool.h"
#include "support/SquashedSetBuilder.h"

using namespace packutils::detail;

namespace {

// Owns the bytes of a set, while the view made from it holds pointers into both strings. The
// object therefore has to outlive its views and stay unchanged while they are in use.
struct InMemorySet {
  std::string packed;
  std::string records;  // the region part of the .vld, after the comment line
  size_t recordCount = 0;
  SquashedSetView view() const {
    // The packed size is passed in words of 4 bytes, each holding 16 positions, so bytes short of
    // a whole word are not counted.
    return {reinterpret_cast<const unsigned char*>(packed.data()), packed.size() / 4,
            reinterpret_cast<const unsigned char*>(records.data()), recordCount};
  }
};

InMemorySet inMemorySet(const std::string& packed, const RegionList& regions) {
  // With an empty comment the file begins with the line break alone. Dropping that one byte leaves
  // the region records, which is where the view's pointer has to start.
  return {packed, regionFileBytes("", regions).substr(1), regions.size()};
}

std::string decodeAll(const SquashedSetView& set, size_t capacity) {
  SequenceLineDecoder decoder(set);
  // The decoder gives only the sequence lines, whereas the walk's text starts with the break that
  // ends the comment line. Starting with that break makes the two comparable.
  std::string text = "\n", buffer(capacity, '\0');
  while (size_t n = decoder.fill(buffer.data(), capacity)) {
    // Each call must end on a whole line, whatever the capacity. A return of 0 marks the end of
    // the text.
    EXPECT_EQ(buffer[n - 1], '\n');
    text.append(buffer, 0, n);
  }
  return text;
}

// A random sequence of valid runs and N gaps of every length near the
// boundaries that matter: bytes (4), words (16) and lines (60).
std::string randomSequence(std::mt19937& rng, size_t length) {
  std::string sequence;
  // The letter index covers both cases of the four bases. About half of the sequences begin with a
  // valid run, the others with a gap.
  std::uniform_int_distribution<int> letter(0, 7), kind(0, 9), shortRun(1, 20), longRun(21, 400);
  bool valid = kind(rng) < 5;
  while (sequence.size() < length) {
    // Seven runs in ten are 1 to 20 long, which lands many ends near byte and word boundaries; the
    // others are 21 to 400 long and span several lines.
    size_t run = kind(rng) < 7 ? shortRun(rng) : longRun(rng);
    for (size_t k = 0; k < run; ++k) sequence += valid ? "ACGTacgt"[letter(rng)] : 'N';
    // Strict alternation means two valid runs never touch, so each one is a region of its own
    // unless the final cut removes it.
    valid = !valid;
  }
  return sequence.substr(0, length);
}

}  // namespace

TEST(SequenceLineDecoder, MatchesThePerBaseWalkForAnyRegionsAndBufferSize) {
  std::mt19937 rng(20261222);
  for (size_t length : {1, 3, 4, 15, 16, 17, 59, 60, 61, 120, 121, 1000, 5000, 77777}) {
    for (int round = 0; round < 4; ++round) {
      std::string sequence = randomSequence(rng, length);
      RegionList regions = validRunsOf(sequence);
      InMemorySet set = inMemorySet(packedBytesFor(sequence), regions);
      std::string expected = unsquashWalk(wordsOfPackedBytes(set.packed).data(), regions);
      // The smallest buffer takes a single full line per call. The largest holds everything at
      // once: 77777 positions make at most 1297 lines, far below 1048576 bytes.
      for (size_t capacity : {SequenceLineDecoder::maxLineBytes, size_t{100}, size_t{4096}, size_t{1} << 20})
        ASSERT_EQ(decodeAll(set.view(), capacity), expected) << "length " << length << " capacity " << capacity;
    }
  }
}

// Decoders started at the first line of each piece, in pieces of any number
// of lines, join into the text of one decoder: a piece starts inside a run,
// in a gap, on a run's first or last position, or past the end.
TEST(SequenceLineDecoder, DecodersStartedAtAnyLineJoinIntoTheWholeText) {
  std::mt19937 rng(20261225);
  for (size_t length : {1, 60, 61, 1000, 77777}) {
    const std::string sequence = randomSequence(rng, length);
    const InMemorySet set = inMemorySet(packedBytesFor(sequence), validRunsOf(sequence));
    const std::string whole = decodeAll(set.view(), size_t{1} << 20);
    const uint64_t lines = SequenceLineDecoder(set.view()).lineCount();
    // The text has one break more than the decoder has lines, because decodeAll puts the comment's
    // break in front.
    ASSERT_EQ(static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')), lines + 1) << length;
    for (uint64_t linesPerPiece : {1, 2, 7, 64}) {
      // The buffer has room for exactly the lines of one piece, so a decoder cannot run on into
      // the next piece and repeat its lines.
      std::string joined = "\n", buffer(linesPerPiece * SequenceLineDecoder::maxLineBytes, '\0');
      // The loop goes on past the last line on purpose. With 2 lines and pieces of 1, decoders
      // start at 0, 1, 2 and 3, and the last two must add nothing.
      for (uint64_t line = 0; line < lines + 2; line += linesPerPiece)
        joined.append(buffer, 0, SequenceLineDecoder(set.view(), line).fill(buffer.data(), buffer.size()));
      ASSERT_EQ(joined, whole) << "length " << length << ", " << linesPerPiece << " lines a piece";
    }
  }
}

TEST(SequenceLineDecoder, DecodesFourBasesPerByteAtAnyOffset) {
  // Word 0: ACGT TGCA AAAA CCCC; word 1: GGGG TTTT ACAC GTGT.
  std::string sequence = "ACGTTGCAAAAACCCCGGGGTTTTACACGTGT";
  std::string packed = packedBytesFor(sequence);
  // Tries all 560 combinations of start and length within the 32 bases, empty ranges included, so
  // each alignment within a byte occurs at both ends.
  for (uint64_t from = 0; from < sequence.size(); ++from)
    for (uint64_t count = 0; from + count <= sequence.size(); ++count) {
      // The question marks make a position that was not written show up in the comparison.
      std::string out(count, '?');
      decodeBases(reinterpret_cast<const unsigned char*>(packed.data()), from, count, out.data());
      ASSERT_EQ(out, sequence.substr(from, count)) << from << "+" << count;
    }
}

TEST(SequenceLineDecoder, FindsTheFileAtFault) {
  struct Case {
    const char* what;
    size_t words;
    RegionList regions;
    SetDamage expected;
  };
  // Bounds are inclusive, so 0-3 and 4-5 are neighbours while 0-3 and 3-5 overlap. Two words hold
  // positions 0 to 31, hence 31 fits and 32 does not. Regions that contradict each other are
  // blamed on the region file, and regions beyond the words on the packed file. The largest bound
  // would wrap to 0 if one were added to it in 32 bits, and then seem to fit.
  const Case cases[] = {
      {"no records", 0, {}, SetDamage::none},
      {"ends on the last position of the words", 2, {{0, 3}, {5, 31}}, SetDamage::none},
      {"adjacent records", 1, {{0, 3}, {4, 5}}, SetDamage::none},
      {"first above last", 1, {{3, 2}}, SetDamage::regionFile},
      {"overlapping records", 1, {{0, 3}, {3, 5}}, SetDamage::regionFile},
      {"decreasing records", 1, {{6, 9}, {0, 3}}, SetDamage::regionFile},
      {"one position past the words", 2, {{0, 3}, {5, 32}}, SetDamage::packedFile},
      {"a record but no words", 0, {{0, 0}}, SetDamage::packedFile},
      {"largest bound", 1, {{0, 0xFFFFFFFF}}, SetDamage::packedFile},
  };
  for (const Case& c : cases) {
    InMemorySet set = inMemorySet(std::string(4 * c.words, '\0'), c.regions);
    EXPECT_EQ(findDamage(set.view()), c.expected) << c.what;
  }
}

TEST(Unsquash, WritesTheHeaderAndSixtyColumnLinesOfUpperCaseBases) {
  struct Case {
    const char* what;
    std::string sequence;
    std::string expected;
  };
  const std::string sixty = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT";
  // A set records valid runs only. A gap before a run can be filled with N again, but positions
  // after the last run leave no trace, so they are missing from the output.
  const Case cases[] = {
      {"trailing invalid positions are not restored", "NNNNACGTNN", ">s\nNNNNACGT\n"},
      {"120 positions give two full lines", sixty + sixty, ">s\n" + sixty + "\n" + sixty + "\n"},
      {"a line and one base", sixty + "a", ">s\n" + sixty + "\nA\n"},
      {"lower case comes back upper case, gaps as N", "acgtn-xACGT", ">s\nACGTNNNACGT\n"},
      {"no valid base: the comment line alone", "NNNN", ">s\n"},
      {"no position at all", "", ">s\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeSquashedSet(dir / "set", ">s", c.sequence);
    RunResult r = runPacktool({dir / "set"});
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out, c.expected) << c.what;
  }
}

TEST(Unsquash, ReportsBothFilesItOpens) {
  TempDir dir;
  writeSquashedSet(dir / "set", ">chr1 a long comment line", "ACGTNNACGT");
  RunResult r = runPacktool({dir / "set"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ">chr1 a long comment line\nACGTNNACGT\n");
  // Ten positions fit in one word, hence 4 bytes. The .vld holds 25 characters of comment, a line
  // break and two regions of 8 bytes: 26 + 16 = 42.
  EXPECT_NE(r.err.find("squash: opened file " + (dir / "set.2bpb") + " of size 4 bytes.\n"
                       "squash: opened file " + (dir / "set.vld") + " of size 42 bytes.\n"),
            std::string::npos)
      << r.err;
}

TEST(Unsquash, RefusesMissingUnmappableAndDamagedSetsBeforeWritingAnything) {
  TempDir dir;
  const std::string base = dir / "set";
  const std::string valid = regionFileBytes(">s", {{0, 3}});
  struct Case {
    const char* what;
    std::string packed;  // bytes of the .2bpb; "<none>" for no file, "<dir>" for a directory
    std::string regions;
    std::string expectedError;
  };
  // Each case breaks one thing and names the file to blame. In the case of a record past the
  // words, one word ends at position 15 and the region at 16, so the packed file counts as too
  // short although the region itself is well formed.
  const Case cases[] = {
      {"no .2bpb", "<none>", valid, "Error in unsquash: could not open file " + base + ".2bpb"},
      {"no .vld", packedBytesFor("ACGT"), "<none>", "Error in unsquash: could not open file " + base + ".vld"},
      {"a directory as .2bpb", "<dir>", valid, "Error in unsquash: could not memory map file " + base + ".2bpb"},
      {"empty .vld", packedBytesFor("ACGT"), "", "Error in unsquash: damaged file " + base + ".vld"},
      {"comment without line break", packedBytesFor("ACGT"), ">s", "Error in unsquash: damaged file " + base + ".vld"},
      {"region part not whole records", packedBytesFor("ACGT"), valid + "\1",
       "Error in unsquash: damaged file " + base + ".vld"},
      {"first above last", packedBytesFor("ACGT"), regionFileBytes(">s", {{3, 2}}),
       "Error in unsquash: damaged file " + base + ".vld"},
      {"records out of order", packedBytesFor("ACGTNACGT"), regionFileBytes(">s", {{5, 8}, {0, 3}}),
       "Error in unsquash: damaged file " + base + ".vld"},
      {"record past the words", packedBytesFor("ACGT"), regionFileBytes(">s", {{0, 16}}),
       "Error in unsquash: damaged file " + base + ".2bpb"},
      {"record but empty .2bpb", "", valid, "Error in unsquash: damaged file " + base + ".2bpb"},
  };
  for (const Case& c : cases) {
    // Clears what the former case left, including the empty directory, which remove also deletes
    // on POSIX systems. A left-over file would hide a case that wants none. Nothing exists in the
    // first round, so the results are ignored.
    std::remove((base + ".2bpb").c_str());
    std::remove((base + ".vld").c_str());
    if (c.packed == "<dir>")
      mkdir((base + ".2bpb").c_str(), 0755);
    else if (c.packed != "<none>")
      writeFile(base + ".2bpb", c.packed);
    if (c.regions != "<none>") writeFile(base + ".vld", c.regions);
    RunResult r = runPacktool({base});
    EXPECT_EQ(r.status, 1) << c.what;
    // Nothing may reach standard output, not even the comment line, so both files have to be
    // checked before the first write.
    EXPECT_EQ(r.out, "") << c.what;
    // Only the last line is compared, because messages about opened files may come before the
    // error.
    EXPECT_EQ(lastLine(r.err), c.expectedError) << c.what;
  }
}

TEST(Unsquash, FailsWhenStandardOutputCannotBeWritten) {
  TempDir dir;
  writeSquashedSet(dir / "set", ">s", std::string(100000, 'A'));
  RunOptions toFull;
  // Linux fails every write to this device as if the disk were full, so here no output gets
  // through at all.
  toFull.stdoutPath = "/dev/full";
  RunResult full = runPacktool({dir / "set"}, toFull);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(lastLine(full.err), "Error in unsquash: could not write to standard output");
  RunOptions toSmallFile;
  toSmallFile.stdoutPath = dir / "out.fa";
  // The full text is 101670 bytes: 3 for the header, 100000 bases and 1667 line breaks. The limit
  // lets the first part through and then fails, unlike the device above.
  toSmallFile.fileSizeLimit = 50000;
  RunResult limited = runPacktool({dir / "set"}, toSmallFile);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(lastLine(limited.err), "Error in unsquash: could not write to standard output");
}

namespace {

// What unsquashing the squashed `fasta` gives: the first line, then every
// position up to the last valid one, upper case or N, in lines of 60.
std::string expectedUnsquash(const std::string& fasta) {
  std::string bases;
  for (char c : positionsOf(fasta)) {
    // Code 255 marks a letter that is no base. The other codes index the upper-case names, which
    // is how the case of the input gets lost.
    int32_t code = whichBase[static_cast<unsigned char>(c)];
    bases += code == 255 ? 'N' : baseNames[code];
  }
  // Cuts the text after the last valid base: NNNNACGTNN has it at 7 and keeps 8 positions. With no
  // valid base at all nothing is kept.
  bases.resize(bases.find_last_not_of('N') == std::string::npos ? 0 : bases.find_last_not_of('N') + 1);
  std::string text = fasta.substr(0, fasta.find('\n')) + "\n";
  for (size_t i = 0; i < bases.size(); i += 60) text += bases.substr(i, 60) + "\n";
  return text;
}

std::string squashThenUnsquash(const TempDir& dir, const std::string& inputPath) {
  RunResult squashed = runPacktool({dir.path(), inputPath});
  EXPECT_EQ(squashed.status, 0) << squashed.err;
  // Without a slash the search gives npos, and adding 1 wraps to 0, so the whole string is taken
  // as the name.
  std::string name = inputPath.substr(inputPath.find_last_of('/') + 1);
  RunResult r = runPacktool({dir / name});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

}  // namespace

TEST(UnsquashRoundTrip, GivesBackTheFirstHeaderAndTheJoinedUpperCaseBases) {
  struct Case {
    std::string fasta, expected;
  };
  // A second header adds no position, so the bases of all records are joined under the first
  // header. An empty line inside a record does count as one invalid position and comes back as N.
  const Case cases[] = {
      {">s\nNNNNACGTNN\n", ">s\nNNNNACGT\n"},
      {">a x\nAC\n>b y\nGT\n", ">a x\nACGT\n"},
      {">s\nacgt\nACGT\n", ">s\nACGTACGT\n"},
      {">s\nACGT\n\nACGT\n", ">s\nACGTNACGT\n"},
      {">s\nNNNN\n", ">s\n"},
      {">s\n" + std::string(70, 'G') + "\n" + std::string(50, 't') + "\n",
       ">s\n" + std::string(60, 'G') + "\n" + std::string(10, 'G') + std::string(50, 'T') + "\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir / "in.fa", c.fasta);
    // Checks the model itself against texts written by hand, since the test on real files has
    // nothing else to compare with.
    EXPECT_EQ(expectedUnsquash(c.fasta), c.expected) << c.fasta;
    EXPECT_EQ(squashThenUnsquash(dir, dir / "in.fa"), c.expected) << c.fasta;
  }
  const std::string fixture = std::string(TEST_DATA_DIR) + "/unsquash-mixed.fa";
  EXPECT_EQ(squashThenUnsquash(dir, fixture), readFile(std::string(TEST_DATA_DIR) + "/unsquash-mixed.expected.fa"));
}

TEST(UnsquashRoundTrip, RealFastaFilesComeBackAsTheirPositions) {
  SKIP_WITHOUT_REAL_FASTA();
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string path = entry.path().string(), fasta = readFile(path);
    if (entry.path().extension() == ".md") continue;
    TempDir dir;
    if (runPacktool({dir.path(), path}).status != 0) continue;  // inputs the squasher refuses
    EXPECT_EQ(runPacktool({dir / entry.path().filename().string()}).out, expectedUnsquash(fasta)) << path;
    // Refused inputs are skipped, so without this count the test would also pass if every file
    // were refused.
    ++checked;
  }
  EXPECT_GT(checked, 0);
}
