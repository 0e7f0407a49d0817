// --threads N: every form gives, for every N, the sets (their extra files
// included) and the output of one thread, byte for byte, and prints the same lines; the edges of the pieces
// that threads hand to each other fall inside headers, runs, line breaks and
// CR LF.

#include <gtest/gtest.h>

#include <algorithm>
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
// as it does on one thread: the same message, no set left.
TEST(ThreadCount, DamageAfterTheFirstPieceFailsAsOnOneThread) {
  const std::string text = textAcrossPieceEdges();
  const std::string member = gzipMember(text);
  std::string flipped = member;
  flipped[member.size() * 3 / 4] ^= 0x55;
  std::string blocked = blockedGzip(text);
  blocked.resize(blocked.size() - 100);
  for (const std::string& content : {member.substr(0, member.size() - 1000), flipped, blocked}) {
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
