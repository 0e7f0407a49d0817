// --threads N: every form gives, for every N, the sets (their extra files
// included) and the output of one thread, byte for byte, and prints the same lines; the edges of the pieces
// that threads hand to each other fall inside headers, runs, line breaks and
// CR LF.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "Misc/SetExtras.h"
#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

const char* const threadCounts[] = {"1", "2", "3", "8"};

// The three files, and the records of the extra file with the sizes and
// hashes of the parts it stamps (their device and inode differ from run to run).
struct SetFiles {
  std::string words, regions, index;
  std::vector<ExtraRecord> records;
  std::vector<uint64_t> stamps;
  bool operator==(const SetFiles&) const = default;
};

SetFiles readSet(const std::string& basePath) {
  SetFiles set{readFile(basePath + ".2bpb"), readFile(basePath + ".vld"),
               fileExists(basePath + ".idx") ? readFile(basePath + ".idx") : "none", {}, {}};
  const std::string extra = readFile(basePath + setExtrasSuffix);
  SetExtrasView view;
  std::string why;
  EXPECT_TRUE(view.open({reinterpret_cast<const unsigned char*>(extra.data()), extra.size()}, why)) << why;
  for (size_t i = 0; i < view.recordCount(); ++i) {
    EXPECT_TRUE(view.decodeRecord(i, set.records.emplace_back()));
  }
  for (const FileStamp& part : {view.stamp().packedBases, view.stamp().validRegions, view.stamp().recordIndex}) {
    set.stamps.insert(set.stamps.end(), {part.size, part.hash});
  }
  return set;
}

// Standard error without its two timer lines and with `dir` taken out.
std::string linesOf(std::string err, const std::string& dir) {
  for (size_t at; (at = err.find(dir)) != std::string::npos;) err.replace(at, dir.size(), "DIR");
  const size_t firstTimer = err.find('\n'), lastTimer = err.rfind('\n', err.size() - 2);
  return firstTimer == lastTimer ? err : err.substr(firstTimer, lastTimer - firstTimer);
}

// Sequence lines of 60 letters from `text`'s end up to `offset`, the last
// one cut short, so that the next bytes appended start at `offset`.
void fillTo(std::string& text, size_t offset) {
  static const char letters[] = "ACGTACGTACGTACGTNACGTTGCAacgtACGTACGTACGTACGTTTGACCAGTAGCATCAGT";
  while (text.size() < offset) {
    const size_t line = std::min<size_t>(60, offset - text.size());
    text.append(letters, line);
    if (text.size() < offset) text += '\n';
  }
}

// About 10 MB of text, each feature laid across an offset where pieces of
// 256 KiB, 1 MiB or 2 MiB of text end: a header line, a header longer than
// a piece and starting more than the room kept before a piece (64 KiB)
// before its end, a run of N, a line feed followed by
// an empty line, a CR LF inside the sequence and a header whose line feed is
// the edge's last byte.
std::string textAcrossPieceEdges() {
  constexpr size_t mib = size_t{1} << 20;
  std::string text = ">first record\n";
  auto across = [&](size_t edge, size_t before, const std::string& feature) {
    fillTo(text, edge - before);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += feature;
  };
  across(mib, 5, ">second record with words\nACGT\n");
  across(2 * mib, 70000, ">" + std::string(1100000, 'h') + "\nACGT\n");  // longer than a piece
  across(4 * mib, 50, std::string(100, 'N') + "\n");
  across(4 * mib + mib / 4, 1, "\n\nACGT\n");
  across(5 * mib, 1, "\r\nACGT\n");
  across(5 * mib + mib / 2, 7, ">edge\n");
  fillTo(text, 10 * mib);  // long enough to be scanned in chunks
  return text + "\n>last\nACGTNNACGT";
}

// Runs packtool --threads THREADS ARGS... into an emptied DIR/out; true when
// it succeeds, printing the lines `oneThread` holds (taken from the first run).
bool squashedAsOneThread(const TempDir& dir, const char* threads, const std::vector<std::string>& args,
                         std::string& oneThread) {
  std::filesystem::remove_all(dir / "out");
  std::filesystem::create_directory(dir / "out");
  std::vector<std::string> line = {"--threads", threads};
  line.insert(line.end(), args.begin(), args.end());
  const RunResult r = runPacktool(line);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  if (oneThread.empty()) oneThread = linesOf(r.err, dir.path());
  EXPECT_EQ(linesOf(r.err, dir.path()), oneThread) << threads << " threads";
  return r.status == 0;
}

}  // namespace

TEST(ThreadCount, SquashGivesTheSetOfOneThreadForEveryCount) {
  TempDir dir;
  const std::string text = textAcrossPieceEdges();
  const struct {
    const char* name;
    std::string content;
  } inputs[] = {
      {"plain.fa", text},
      {"members.fa.gz", gzipMember(text.substr(0, 1500000)) + gzipMember(text.substr(1500000))},
      {"blocked.fa.gz", blockedGzip(text)},
      {"varied.fa.gz", blockedGzip(variedFasta(), 1000)},
  };
  std::vector<std::string> args = {dir / "out"};
  for (const auto& input : inputs) {
    writeFile(dir / input.name, input.content);
    args.push_back(dir / input.name);
  }
  std::string oneThreadLines;
  std::vector<SetFiles> oneThread;
  for (const char* threads : threadCounts) {
    ASSERT_TRUE(squashedAsOneThread(dir, threads, args, oneThreadLines));
    const SetFiles plain = readSet(dir / "out/plain.fa");
    EXPECT_EQ(readSet(dir / "out/members.fa.gz"), plain) << threads << " threads";
    EXPECT_EQ(readSet(dir / "out/blocked.fa.gz"), plain) << threads << " threads";
    if (oneThread.empty()) oneThread = {plain, readSet(dir / "out/varied.fa.gz")};
    EXPECT_EQ(plain, oneThread[0]) << threads << " threads";
    EXPECT_EQ(readSet(dir / "out/varied.fa.gz"), oneThread[1]) << threads << " threads";
  }
}

// One plain record (no header after the first line, no empty line) is cut
// where a position is a multiple of 16 and its words scanned in place; a
// record that ends in empty lines and a header puts them in the last chunk.
TEST(ThreadCount, PlainRecordsScannedInPlaceGiveTheSetOfOneThread) {
  TempDir dir;
  std::string plain = ">plain record\n";
  fillTo(plain, 10 << 20);
  std::string ending = plain + "\n\n\n>last\nACGTNNACGT\n";
  plain += "\nAC";
  writeFile(dir / "plain.fa", plain);
  writeFile(dir / "ending.fa", ending);
  const std::vector<std::string> args = {dir / "out", dir / "plain.fa", dir / "ending.fa"};
  std::string oneThreadLines;
  std::vector<SetFiles> oneThread;
  for (const char* threads : threadCounts) {
    ASSERT_TRUE(squashedAsOneThread(dir, threads, args, oneThreadLines));
    const std::vector<SetFiles> sets = {readSet(dir / "out/plain.fa"), readSet(dir / "out/ending.fa")};
    if (oneThread.empty()) oneThread = sets;
    EXPECT_TRUE(sets == oneThread) << threads << " threads";
  }
}

// Inputs of 0 to 300 bytes, all in one run per thread count.
TEST(ThreadCount, TinyInputsGiveTheSetsOfOneThread) {
  TempDir dir;
  const std::string text = ">a x\nACGTNNacgt\n\n>b\nAC\r\nGT\n>c\n>d y\n" + variedFasta().substr(0, 300);
  std::vector<std::string> args = {dir / "out"};
  for (size_t size = 0; size <= 300; ++size) {
    const std::string name = "in" + std::to_string(size);
    writeFile(dir / (name + ".fa"), text.substr(0, size));
    writeFile(dir / (name + ".fa.gz"), gzipMember(text.substr(0, size)));
    args.push_back(dir / (name + ".fa"));
    args.push_back(dir / (name + ".fa.gz"));
  }
  std::vector<SetFiles> oneThread;
  std::string oneThreadLines;
  for (const char* threads : threadCounts) {
    ASSERT_TRUE(squashedAsOneThread(dir, threads, args, oneThreadLines));
    for (size_t size = 0; size <= 300; ++size) {
      const std::string base = dir / ("out/in" + std::to_string(size) + ".fa");
      const SetFiles plain = readSet(base);
      EXPECT_EQ(readSet(base + ".gz"), plain) << size << " bytes";
      if (oneThread.size() <= size) oneThread.push_back(plain);
      EXPECT_EQ(plain, oneThread[size]) << size << " bytes, " << threads << " threads";
    }
  }
}

// The forms that write FASTA: the same bytes for every count, to a pipe and
// into a file, whether the output is a few lines or many buffers.
TEST(ThreadCount, WrittenFastaIsTheSameForEveryCount) {
  TempDir dir;
  writeFile(dir / "big.fa", textAcrossPieceEdges());
  writeFile(dir / "small.fa", variedFasta().substr(0, 5000));
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "big.fa", dir / "small.fa"}).status, 0);
  const std::string big = dir / "big.fa", small = dir / "small.fa";
  const std::vector<std::vector<std::string>> forms = {
      {big},
      {small},
      {"--records", big},
      {"--records", small},
      {"--fetch", big, "first", "first:100-3000000", "edge:1-10"},
      {"--fetch", "--width", "0", "-i", big, "first"},
      {"--fetch", small, "chr1:1-100"},
  };
  {
    for (const std::vector<std::string>& form : forms) {
      std::string oneThread;
      for (const char* threads : threadCounts) {
        std::vector<std::string> line = {"-q", "--threads", threads};
        line.insert(line.end(), form.begin(), form.end());
        RunResult piped = runPacktool(line);
        RunOptions toFile;
        toFile.stdoutPath = dir / "out.fa";
        RunResult filed = runPacktool(line, toFile);
        ASSERT_EQ(piped.status, 0) << piped.err;
        ASSERT_EQ(filed.status, 0) << filed.err;
        EXPECT_EQ(piped.err, "");
        if (oneThread.empty()) oneThread = piped.out;
        EXPECT_EQ(piped.out, oneThread) << form.back() << ", " << threads << " threads";
        EXPECT_EQ(readFile(dir / "out.fa"), oneThread) << form.back() << ", " << threads << " threads";
      }
    }
  }
}

// Damage found by the inflating thread, pieces after the first, ends the run
// as it does on one thread: the same message, no set left. With several
// threads the members' checksums and sizes are checked apart from the
// inflating, piece by piece: a wrong one in a member that ends within a
// later piece, or in the last member, fails all the same.
TEST(ThreadCount, DamageAfterTheFirstPieceFailsAsOnOneThread) {
  const std::string text = textAcrossPieceEdges();
  const std::string member = gzipMember(text);
  std::string flipped = member;
  flipped[member.size() * 3 / 4] ^= 0x55;
  std::string blocked = blockedGzip(text);
  blocked.resize(blocked.size() - 100);
  const size_t firstText = 3000000;  // ends inside the third piece of 1 MiB
  std::string first = gzipMember(text.substr(0, firstText)), second = gzipMember(text.substr(firstText));
  std::string firstChecksum = first, lastSize = second;
  firstChecksum[first.size() - 8] ^= 1;
  lastSize[second.size() - 1] ^= 1;
  for (const std::string& content : {member.substr(0, member.size() - 1000), member.substr(0, member.size() - 3),
                                     flipped, blocked, firstChecksum + second, first + lastSize}) {
    for (const char* threads : threadCounts) {
      TempDir input, out;
      writeFile(input / "in.fa.gz", content);
      RunResult r = runPacktool({"-q", "--threads", threads, out.path(), input / "in.fa.gz"});
      EXPECT_EQ(r.status, 1) << threads << " threads";
      EXPECT_EQ(r.err, "Error in squash: damaged compressed file " + (input / "in.fa.gz") + "\n");
      EXPECT_TRUE(filesIn(out.path()).empty()) << threads << " threads";
    }
  }
}

// --per-record gives a record the threads no other record keeps busy: one
// large record is scanned in chunks, with the set of one thread, whether it
// lies in the mapped input or was inflated.
TEST(ThreadCount, PerRecordGivesTheSetsOfOneThreadForEveryCount) {
  TempDir dir;
  // One record: the later headers become sequence lines.
  std::string text = textAcrossPieceEdges();
  for (size_t at; (at = text.find("\n>")) != std::string::npos;) text[at + 1] = 'N';
  writeFile(dir / "in.fa", text);
  writeFile(dir / "in.fa.gz", blockedGzip(text));
  const std::vector<SplitRecord> records = splitRecords(text);
  ASSERT_EQ(records.size(), 1u);
  std::string oneThreadLines;
  std::vector<SetFiles> oneThread;
  for (const char* threads : threadCounts) {
    for (const char* input : {"in.fa", "in.fa.gz"}) {
      ASSERT_TRUE(squashedAsOneThread(dir, threads, {"--per-record", dir / "out", dir / input}, oneThreadLines));
      const SetFiles set = readSet(dir / ("out/" + records[0].name));
      if (oneThread.empty()) oneThread.push_back(set);
      EXPECT_EQ(set, oneThread[0]) << input << ", " << threads << " threads";
    }
  }
}

// A first line and a header far longer than a piece gather across many
// pieces while the inflating thread refills the ones already taken: the set
// of the plain text.
TEST(ThreadCount, LinesLongerThanManyPiecesGiveTheSetOfThePlainText) {
  TempDir dir;
  std::string text(1, '>');
  text.append(16 << 20, 'h');
  text += "\nACGTACGT\n>";
  text.append(4 << 20, 'k');
  text += '\n';
  for (int i = 0; i < 1000; ++i) text += "ACGTNNNNacgt\n";
  writeFile(dir / "long.fa", text);
  writeFile(dir / "long.fa.gz", gzipMember(text));
  std::string oneThreadLines;
  ASSERT_TRUE(squashedAsOneThread(dir, "1", {dir / "out", dir / "long.fa"}, oneThreadLines));
  const SetFiles plain = readSet(dir / "out/long.fa");
  for (const char* threads : threadCounts) {
    std::string lines;
    ASSERT_TRUE(squashedAsOneThread(dir, threads, {dir / "out", dir / "long.fa.gz"}, lines));
    EXPECT_TRUE(readSet(dir / "out/long.fa.gz") == plain) << threads << " threads";
  }
}

namespace {

// Letters of every kind a set keeps (upper and lower case, N, other IUPAC
// codes), in runs of random length, ending in a valid base.
std::string variedLetters(size_t count) {
  static const char kinds[][5] = {"ACGT", "acgt", "NNNN", "RYKM"};
  std::string letters;
  uint64_t state = 12345;
  auto next = [&state] { return (state = state * 6364136223846793005u + 1442695040888963407u) >> 33; };
  while (letters.size() < count) {
    const char* kind = kinds[next() % 10 < 6 ? 0 : next() % 4];
    for (uint64_t run = 1 + next() % 300; run > 0 && letters.size() < count; --run) letters += kind[next() % 4];
  }
  letters.back() = 'A';
  return letters;
}

std::string inLines(const std::string& letters, size_t width) {
  if (letters.empty()) return "";
  if (width == 0) return letters + "\n";
  std::string text;
  for (size_t at = 0; at < letters.size(); at += width) text += letters.substr(at, width) + "\n";
  return text;
}

std::string upperOnly(std::string letters) {
  for (char& c : letters) {
    c = static_cast<char>(c & ~0x20);
    if (c != 'A' && c != 'C' && c != 'G' && c != 'T') c = 'N';
  }
  return letters;
}

// Letters one buffer of 1 MiB holds in whole lines of 60, and of 0 (one line).
constexpr size_t lettersPerBuffer60 = (size_t{1} << 20) / 61 * 60, lettersPerBuffer0 = (size_t{1} << 20) - 1;

}  // namespace

// Ranges of several buffers are cut into buffers of whole lines that threads
// fill side by side: for every count the text is the range's letters in
// lines, also where a range ends exactly at a buffer's end, one letter after
// it, reversed, on one line or in narrow lines.
TEST(ThreadCount, LongRangesAreTheirLettersInLinesAtEveryBufferEdge) {
  TempDir dir;
  const std::string letters = variedLetters(4200000);
  const std::string fasta = ">long record\n" + inLines(letters, 60);
  writeFile(dir / "long.fa", fasta);
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "long.fa"}).status, 0);
  const std::string set = dir / "long.fa";
  auto region = [&](size_t first, size_t last) { return "long:" + std::to_string(first) + "-" + std::to_string(last); };
  auto fetched = [&](size_t first, size_t last, size_t width, bool reverse, bool upper) {
    std::string part = letters.substr(first - 1, last - first + 1);
    if (upper) part = upperOnly(part);
    if (reverse) part = reverseComplement(part);
    return ">" + region(first, last) + (reverse ? "/rc" : "") + "\n" + inLines(part, width);
  };
  const size_t two60 = 2 * lettersPerBuffer60, two0 = 2 * lettersPerBuffer0;
  struct Form {
    std::vector<std::string> args;
    std::string expected;
  };
  const Form forms[] = {
      {{"--fetch", set, region(1, two60), region(1, two60 + 1)},
       fetched(1, two60, 60, false, false) + fetched(1, two60 + 1, 60, false, false)},
      {{"--fetch", "-i", set, region(61, two60 + 120)}, fetched(61, two60 + 120, 60, true, false)},
      {{"--fetch", "--width", "0", set, region(1, two0), region(2, two0 + 2)},
       fetched(1, two0, 0, false, false) + fetched(2, two0 + 2, 0, false, false)},
      {{"--fetch", "--width", "0", "-i", set, region(3, two0 + 2)}, fetched(3, two0 + 2, 0, true, false)},
      {{"--fetch", "--width", "7", "-i", "--upper", set, region(1, letters.size())},
       fetched(1, letters.size(), 7, true, true)},
      {{"--records", set}, fasta},
      {{"--records", "--width", "0", "--upper", set}, ">long record\n" + upperOnly(letters) + "\n"},
      {{set}, ">long record\n" + inLines(upperOnly(letters), 60)},
  };
  for (const Form& form : forms) {
    for (const char* threads : threadCounts) {
      std::vector<std::string> line = {"-q", "--threads", threads};
      line.insert(line.end(), form.args.begin(), form.args.end());
      const RunResult piped = runPacktool(line);
      RunOptions toFile;
      toFile.stdoutPath = dir / "out.fa";
      const RunResult filed = runPacktool(line, toFile);
      ASSERT_EQ(piped.status, 0) << piped.err;
      ASSERT_EQ(filed.status, 0) << filed.err;
      EXPECT_TRUE(piped.out == form.expected) << form.args[0] << ", " << threads << " threads";
      EXPECT_TRUE(readFile(dir / "out.fa") == form.expected) << form.args[0] << ", " << threads << " threads";
    }
  }
}

// A file that cannot take the whole output, or a pipe closed early, ends the
// run as on one thread: the one error line and status 1 (with SIGPIPE
// ignored; otherwise the signal, as for any program), no room kept past what
// was written, and no thread left hanging.
TEST(ThreadCount, AFullFileOrAClosedPipeEndsTheRunAsOnOneThread) {
  TempDir dir;
  // Output of more than 8 MiB, for which room is reserved.
  writeFile(dir / "long.fa", ">long\n" + inLines(variedLetters(9000000), 60));
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "long.fa"}).status, 0);
  const std::string set = dir / "long.fa";
  const std::pair<std::vector<std::string>, std::string> forms[] = {
      {{set}, "unsquash"}, {{"--records", set}, "records"}, {{"--fetch", set, "long"}, "fetch"}};
  constexpr long limit = 3000000;
  for (const auto& [args, operation] : forms) {
    const std::string failure = "Error in " + operation + ": could not write to standard output\n";
    for (const char* threads : threadCounts) {
      std::vector<std::string> line = {"-q", "--threads", threads};
      line.insert(line.end(), args.begin(), args.end());
      RunOptions toSmallFile;
      toSmallFile.stdoutPath = dir / "out.fa";
      toSmallFile.fileSizeLimit = limit;
      const RunResult limited = runPacktool(line, toSmallFile);
      EXPECT_EQ(limited.status, 1) << operation << ", " << threads << " threads";
      EXPECT_EQ(limited.err, failure) << operation << ", " << threads << " threads";
      struct stat written;
      ASSERT_EQ(stat((dir / "out.fa").c_str(), &written), 0);
      EXPECT_EQ(written.st_size, limit);
      EXPECT_LE(written.st_blocks * 512, limit + 65536) << operation << ", " << threads << " threads: room kept";

      std::string command = "'" + std::string(PACKTOOL_BIN) + "'";
      for (const std::string& arg : line) command += " '" + arg + "'";
      command += " | head -c 1000 > /dev/null; exit ${PIPESTATUS[0]}";
      const RunResult signalled = runProgram("/bin/bash", {"-c", command});
      EXPECT_EQ(signalled.status, 128 + SIGPIPE) << operation << ", " << threads << " threads";
      const RunResult ignored = runProgram("/bin/bash", {"-c", "trap '' PIPE; " + command});
      EXPECT_EQ(ignored.status, 1) << operation << ", " << threads << " threads";
      EXPECT_EQ(ignored.err, failure) << operation << ", " << threads << " threads";
    }
  }
}
