// --per-record: each record's set is the set the default form makes of a
// file holding only that record, whatever the input's compression and the
// number of threads; bad record names refuse the input before any set is
// written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "support/ExtraFiles.h"
#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

// The default form's sets of the records of `text`, one file per record, in
// `dir`, squashed on `threads` threads.
std::vector<SplitRecord> squashSplitRecords(const TempDir& dir, const std::string& text, const char* threads = "1") {
  std::vector<SplitRecord> records = splitRecords(text);
  for (const SplitRecord& record : records) {
    writeFile(dir / record.name, record.text);
    RunResult r = runPacktool({"--threads", threads, dir.path(), dir / record.name});
    EXPECT_EQ(r.status, 0) << record.name << r.err;
  }
  return records;
}

// Checks the sets of a per-record run in `out` against the split sets in `split`.
void expectSameSets(const std::vector<SplitRecord>& records, const TempDir& split, const std::string& out,
                    const std::string& what) {
  std::vector<std::string> expectedFiles;
  for (const SplitRecord& record : records) {
    for (const char* suffix : {".2bpb", ".vld", ".extra"}) {
      const std::string name = record.name + suffix;
      expectedFiles.push_back(name);
      EXPECT_EQ(withoutFilePlaces(name, readFile(out + "/" + name)), withoutFilePlaces(name, readFile(split / name)))
          << what << " " << name;
    }
  }
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(filesIn(out), expectedFiles) << what;  // no index, nothing temporary
}

}  // namespace

TEST(PerRecord, EachSetIsTheDefaultFormsSetOfTheRecordAlone) {
  TempDir split, inputs;
  const std::string text = variedFasta();
  const std::vector<SplitRecord> records = squashSplitRecords(split, text);
  ASSERT_EQ(records.size(), 5u);
  writeFile(inputs / "plain.fa", text);
  writeFile(inputs / "one.fa.gz", gzipMember(text));
  writeFile(inputs / "members.fa.gz", gzipMember(text.substr(0, 1000)) + gzipMember(text.substr(1000)));
  writeFile(inputs / "blocked.fa.gz", blockedGzip(text, 3000));
  for (const char* input : {"plain.fa", "one.fa.gz", "members.fa.gz", "blocked.fa.gz"}) {
    for (const char* threads : {"1", "3"}) {
      TempDir out;
      RunResult r = runPacktool({"--per-record", "--threads", threads, out.path(), inputs / input});
      ASSERT_EQ(r.status, 0) << input << r.err;
      expectSameSets(records, split, out.path(), std::string(input) + " on " + threads + " threads");
      // One line per set in input order, whatever the threads' timing, then the totals.
      EXPECT_EQ(r.err,
                "squash: chr1: 120000 bases, 95896 valid bases (79.9133%)\n"
                "squash: chr2: 5005 bases, 5004 valid bases (99.98%)\n"
                "squash: empty: 0 bases, 0 valid bases (0%)\n"
                "squash: chrM: 70000 bases, 34783 valid bases (49.69%)\n"
                "squash: last: 10 bases, 8 valid bases (80%)\n"
                "squash: 5 sets, 195015 bases, 135691 valid bases (69.5798%)\n")
          << input;
    }
  }
}

// A record of `size` bytes or a little more whose every line changes what the
// scan keeps: runs of N and of other letters, lower case, empty lines and
// CR LF, at places that vary from line to line.
std::string denseRecord(const std::string& header, size_t size, uint32_t seed) {
  static const char letters[] = "ACGTACGTacgtacgtNNNNRYKMnx-*";
  std::string text = ">" + header + "\n";
  uint32_t x = seed;
  auto next = [&] { return x = x * 1664525u + 1013904223u, x >> 8; };
  while (text.size() < size) {
    const size_t line = 40 + next() % 41;
    const char letter = letters[next() % (sizeof letters - 1)];
    const size_t run = next() % line;  // one letter's run, the rest plain bases
    for (size_t i = 0; i < line; ++i) text += i < run ? letter : "ACGT"[next() % 4];
    const uint32_t end = next() % 50;
    text += end == 0 ? "\r\n" : end == 1 ? "\n\n" : "\n";
  }
  return text;
}

// Records of many pages among short ones that share their first and last
// pages, each record's pages given back as it ends while the threads still
// read the others: every set the default form's, one line each in input
// order, for every thread count.
TEST(PerRecord, LargeRecordsAmongSmallOnesOnEveryThreadCount) {
  TempDir split, inputs;
  constexpr size_t mib = size_t{1} << 20;
  const std::string text = ">small1 x\nACGTNNacgt\n" + denseRecord("large1", 10 * mib, 1) + ">small2\nGGGG\n" +
                           denseRecord("large2", 7 * mib + 12345, 2) + denseRecord("middle", mib, 3) + ">small3\nA";
  const std::vector<SplitRecord> records = squashSplitRecords(split, text);
  ASSERT_EQ(records.size(), 6u);
  writeFile(inputs / "plain.fa", text);
  writeFile(inputs / "blocked.fa.gz", blockedGzip(text));
  std::string oneThreadLines;
  for (const char* input : {"plain.fa", "blocked.fa.gz"}) {
    for (const char* threads : {"1", "2", "3", "8"}) {
      TempDir out;
      RunResult r = runPacktool({"--per-record", "--threads", threads, out.path(), inputs / input});
      ASSERT_EQ(r.status, 0) << input << r.err;
      expectSameSets(records, split, out.path(), std::string(input) + " on " + threads + " threads");
      if (oneThreadLines.empty()) oneThreadLines = r.err;
      EXPECT_EQ(r.err, oneThreadLines) << input << " on " << threads << " threads";
    }
  }
  EXPECT_EQ(oneThreadLines.substr(0, oneThreadLines.find('\n')),
            "squash: small1: 10 bases, 8 valid bases (80%)");
}

TEST(PerRecord, SeveralInputsAndQuietRuns) {
  TempDir in, out;
  writeFile(in / "a.fa", ">a\nACGT\n>b\nNNAC\n");
  writeFile(in / "c.fa.gz", gzipMember(">c x\nGGGG\n"));
  RunResult r = runPacktool({"--per-record", "--quiet", out.path(), in / "a.fa", in / "c.fa.gz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"a.2bpb", "a.extra", "a.vld", "b.2bpb", "b.extra", "b.vld", "c.2bpb", "c.extra", "c.vld"}));
  EXPECT_EQ(readFile(out / "c.vld"), ">c x\n" + std::string("\0\0\0\0\3\0\0\0", 8));
}

TEST(PerRecord, BadRecordsRefuseTheInputBeforeAnySetIsWritten) {
  struct Case {
    std::string text;
    int status;
    std::string error;  // after "Error in squash: ", before " in PATH"
  } cases[] = {
      {">a\nAC\n>\nGT\n", 1, "empty record name"},
      {">a\nAC\n> \t\nGT\n", 1, "empty record name"},  // blanks alone name nothing
      {">a\nAC\n>.\nGT\n", 1, "bad record name ."},
      {">a\nAC\n>..\nGT\n", 1, "bad record name .."},
      {">a\nAC\n>x/y z\nGT\n", 1, "bad record name x/y"},
      {">a\nAC\n>b\nGT\n>a second\nTT\n", 1, "repeated record name a"},
      {"@r1\nACGT\n+\nIIII\n", 1, "not FASTA (looks like FASTQ)"},
      {std::string(">a\nAC\0GT\n", 9), 1, "not a text file"},
      // A set's files are named after its record: a name must fit a file name.
      {">a\nAC\n>" + std::string(256, 'n') + " d\nGT\n", 1,
       "record name too long (over 255 bytes) " + std::string(200, 'n') + "..."},
      {">a\nAC\n>" + std::string(3000, 'n') + "\nGT\n", 1,
       "record name too long (over 255 bytes) " + std::string(200, 'n') + "..."},
      // A first line that is not a header would name a set after itself.
      {"ACGT\n>a\nAC\n", 1, "first line is not a record header"},
  };
  for (const Case& c : cases) {
    for (bool compressed : {false, true}) {
      TempDir in, out;
      writeFile(in / "in.fa", compressed ? gzipMember(c.text) : c.text);
      RunResult r = runPacktool({"--per-record", "--threads", "2", out.path(), in / "in.fa"});
      EXPECT_EQ(r.status, c.status) << c.text;
      const bool pathLast = c.error.starts_with("not ");
      EXPECT_EQ(r.err, "Error in squash: " + c.error + (pathLast ? " " : " in ") + (in / "in.fa") + "\n") << c.text;
      EXPECT_TRUE(filesIn(out.path()).empty()) << c.text;
    }
  }
}

TEST(PerRecord, OtherFailuresLeaveNoSetOfTheFailingInput) {
  TempDir in, out;
  writeFile(in / "first.fa", ">a\nAC\n");
  writeFile(in / "repeats.fa", ">b\nAC\n>a\nGT\n");
  writeFile(in / "dos.fa", ">c\nAC\n>d\r\nGT\n");
  std::string damaged = gzipMember(variedFasta());
  damaged.resize(damaged.size() - 10);
  writeFile(in / "damaged.fa.gz", damaged);
  // A block whose trailer claims 4 GiB of text (bytes 16-17 give the block's size - 1).
  std::string lying = blockedGzip(">l\nACGT\n");
  const size_t firstBlockEnd = (static_cast<unsigned char>(lying[16]) | static_cast<unsigned char>(lying[17]) << 8) + 1u;
  lying.replace(firstBlockEnd - 4, 4, "\xff\xff\xff\xff");
  writeFile(in / "lying.fa.gz", lying);
  struct Case {
    std::string input;
    int status;
    std::string lastLine;
  } cases[] = {
      {in / "repeats.fa", 1, "Error in squash: repeated record name a in " + (in / "repeats.fa")},
      {in / "dos.fa", 255, "ERROR: can't squash file " + (in / "dos.fa") + " as it's a DOS format text file!!"},
      {in / "damaged.fa.gz", 1, "Error in squash: damaged compressed file " + (in / "damaged.fa.gz")},
      {in / "lying.fa.gz", 1, "Error in squash: damaged compressed file " + (in / "lying.fa.gz")},
      {in / "missing.fa", 1, "Error in squash: could not open file " + (in / "missing.fa")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directory(out.path());
    RunResult r = runPacktool({"--per-record", out.path(), in / "first.fa", c.input});
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_TRUE(r.err.ends_with(c.lastLine + "\n")) << r.err;
    // The sets of the input before stay; none of the failing input's.
    EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"a.2bpb", "a.extra", "a.vld"})) << c.input;
  }
  RunResult noDirectory = runPacktool({"--per-record", in / "nodir", in / "first.fa"});
  EXPECT_EQ(noDirectory.status, 1);
  EXPECT_EQ(noDirectory.err, "Error in squash: could not open file " + (in / "nodir/a.2bpb") + "\n");
}

// The line a per-record run must refuse `records` of `path` with, or nothing.
std::string expectedRefusal(const std::vector<SplitRecord>& records, const std::string& path) {
  std::set<std::string> names;
  for (const SplitRecord& record : records) {
    const size_t lineEnd = record.text.find('\n');
    if (lineEnd != std::string::npos && lineEnd > 0 && record.text[lineEnd - 1] == '\r') {
      return "ERROR: can't squash file " + path + " as it's a DOS format text file!!\n";
    }
    if (record.name.empty()) return "Error in squash: empty record name in " + path + "\n";
    if (!names.insert(record.name).second) return "Error in squash: repeated record name " + record.name + " in " + path + "\n";
  }
  return "";
}

TEST(PerRecord, RealFastaFilesMatchTheDefaultFormOnSplitFiles) {
  if (!std::filesystem::is_directory(REAL_FASTA_DIR)) GTEST_SKIP() << "no real FASTA folder at " REAL_FASTA_DIR;
  int compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string text = readFile(entry.path());
    if (!text.starts_with(">")) continue;  // not FASTA (the folder's notes)
    TempDir split, in, out;
    writeFile(in / "in.fa.gz", gzipMember(text));
    for (const std::string& input : {std::string(entry.path()), in / "in.fa.gz"}) {
      std::filesystem::remove_all(out.path());
      std::filesystem::create_directory(out.path());
      RunResult r = runPacktool({"--per-record", "--threads", "4", out.path(), input});
      const std::string refusal = expectedRefusal(splitRecords(text), input);
      if (!refusal.empty()) {
        EXPECT_EQ(r.err, refusal);
        EXPECT_TRUE(filesIn(out.path()).empty()) << input;
        continue;
      }
      ASSERT_EQ(r.status, 0) << input << r.err;
      expectSameSets(squashSplitRecords(split, text), split, out.path(), input);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

// A header line of 2^31 bytes in a compressed input is refused once 64 MiB
// of it have inflated: it is never held whole (it once took 16 GB).
TEST(PerRecord, AHeaderLineOfTwoGigabytesIsRefusedAsItStreams) {
  TempDir in, out;
  const std::string block(65280, 'x');
  const std::string endMember = blockedGzip("");
  std::string member = blockedGzip(block);
  member.resize(member.size() - endMember.size());
  std::string content = blockedGzip(">small\nACGT\n>big ");
  content.resize(content.size() - endMember.size());
  for (size_t i = 0; i < (size_t{1} << 31) / block.size() + 1; ++i) content += member;
  content += endMember;
  writeFile(in / "big.fa.gz", content);
  RunResult r = runPacktool({"--per-record", "--threads", "2", out.path(), in / "big.fa.gz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in squash: header line too long (over 67108864 bytes) in " + (in / "big.fa.gz") + "\n");
  EXPECT_TRUE(filesIn(out.path()).empty());
}

// A record of 2^31 bytes, most of it a hole in a sparse file, after a small one.
TEST(PerRecord, ARecordOfTwoGigabytesIsRefusedByName) {
  TempDir in, out;
  const std::string path = in / "big.fa";
  writeFile(path, ">small\nACGT\n>big\n" + std::string(65536, 'A'));
  ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 31) + 17), 0);
  RunResult r = runPacktool({"--per-record", "--threads", "2", out.path(), path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error in squash: record too large big in " + path + "\n");
  EXPECT_TRUE(filesIn(out.path()).empty());
}

namespace {

TEST(PerRecord, AFailedWriteLeavesEverySetItMadeWholeAndReportedAndNoTemporaryFile) {
  // Records of every size, some too large for the file size limit, on one
  // and on many threads: whatever order the threads finish in, the run
  // fails with the line of a record too large, every set it made is whole
  // and has its line, and no temporary file is left.
  TempDir in, out;
  std::string fasta;
  for (int record = 0; record < 40; ++record) {
    const size_t length = record % 7 == 3 ? 400000 : 1000 + 3000 * static_cast<size_t>(record);
    std::string bases;
    for (size_t done = 0; done < length; done += 60) {
      bases.append(std::min<size_t>(60, length - done), "ACGT"[record % 4]);
      if (done + 60 < length) bases += '\n';
    }
    fasta += ">r";
    fasta += std::to_string(record);
    fasta += '\n';
    fasta += bases;
    fasta += '\n';
  }
  writeFile(in / "x.fa", fasta);
  RunOptions limited;
  limited.fileSizeLimit = 90000;  // the .2bpb of 400,000 bases is 100,000 bytes
  for (const char* threads : {"1", "16"}) {
    for (int run = 0; run < (threads[0] == '1' ? 1 : 8); ++run) {
      SCOPED_TRACE(std::string(threads) + " threads, run " + std::to_string(run));
      std::filesystem::remove_all(out.path());
      std::filesystem::create_directory(out.path());
      const RunResult r = runPacktool({"--per-record", "--threads", threads, out.path(), in / "x.fa"}, limited);
      EXPECT_EQ(r.status, 1);
      // One of the records too large, which ever failed first in input order.
      const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
      EXPECT_TRUE(last.starts_with("Error in squash: could not write file " + (out / "r")) && last.ends_with(".2bpb\n"))
          << r.err;
      const int failing = std::stoi(last.substr(last.rfind('r') + 1));
      EXPECT_EQ(failing % 7, 3) << last;
      std::set<std::string> reported, present;
      std::istringstream lines(r.err);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("squash: r")) reported.insert(line.substr(8, line.find(':', 8) - 8));
      }
      for (const std::string& name : filesIn(out.path())) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        if (name.ends_with(".vld")) present.insert(name.substr(0, name.size() - 4));
      }
      EXPECT_EQ(present, reported);
      for (const std::string& set : present) {
        const RunResult read = runPacktool({"-q", "--records", out / set});
        EXPECT_EQ(read.status, 0) << set << ": " << read.err;
        const std::string header = ">" + set + "\n";
        EXPECT_NE(fasta.find(header + read.out.substr(header.size())), std::string::npos) << set;
      }
    }
  }
}

}  // namespace
