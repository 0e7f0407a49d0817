// --stats against seqkit stats -a -T on the columns both give, for a set and
// for a directory of per-record sets taken as one genome, on soft-masked and
// IUPAC inputs and the real files; --by-record against a count of the text.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Misc/SetStatistics.h"
#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/Peers.h"
#include "support/RunTool.h"

namespace {

// The columns of a header line and one data line, by name.
std::map<std::string, std::string> tableRow(const std::string& table, size_t row = 1) {
  const std::vector<std::string> lines = splitLines(table);
  std::map<std::string, std::string> columns;
  if (lines.size() <= row) return columns;
  auto split = [](const std::string& line) {
    std::vector<std::string> fields;
    for (size_t at = 0;; ) {
      const size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) return fields;
      at = tab + 1;
    }
  };
  const std::vector<std::string> names = split(lines[0]), values = split(lines[row]);
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) columns[names[i]] = values[i];
  return columns;
}

// The columns --stats shares with seqkit stats -a -T.
void expectSeqkitColumns(const std::string& ours, const std::string& theirs) {
  const auto our = tableRow(ours), their = tableRow(theirs);
  for (const char* column : {"num_seqs", "sum_len", "min_len", "avg_len", "max_len", "sum_gap", "N50", "GC(%)"}) {
    ASSERT_TRUE(our.contains(column) && their.contains(column)) << column << "\n" << ours << theirs;
    EXPECT_EQ(our.at(column), their.at(column)) << column;
  }
}

// One record's --by-record line, counted from its letters.
std::string countedLine(const std::string& name, const std::string& letters) {
  uint64_t acgtn[5] = {}, other = 0, lower = 0, gaps = 0, runs = 0;
  char previous = 0;
  for (char c : letters) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (const size_t at = std::string_view("ACGTN").find(upper); at != std::string_view::npos) ++acgtn[at];
    else ++other;
    if (c == '-' || c == '.' || c == ' ') ++gaps;
    if (std::islower(static_cast<unsigned char>(c))) ++lower;
    if (upper == 'N' && previous != 'N') ++runs;
    previous = upper;
  }
  char gc[32];
  std::snprintf(gc, sizeof gc, "%.2f", letters.empty() ? 0.0 : 100.0 * double(acgtn[1] + acgtn[2]) / double(letters.size()));
  std::string line = name;
  line.append("\t").append(std::to_string(letters.size())).append("\t").append(std::to_string(gaps));
  line.append("\t").append(gc);
  for (uint64_t v : {acgtn[0], acgtn[1], acgtn[2], acgtn[3], acgtn[4], other, lower, runs})
    line.append("\t").append(std::to_string(v));
  return line.append("\n");
}

}  // namespace

TEST(Stats, MatchSeqkitForASetAndForADirectoryOfPerRecordSets) {
  const std::string seqkit = peerPath("seqkit");
  if (seqkit.empty()) GTEST_SKIP() << "seqkit is not installed (Debian seqkit)";
  std::mt19937 rng(3205);
  for (const std::string alphabet : {"ACGTACGTNN", "ACGTacgtNNnnACGT", "ACGTRYKMSWBDHVNacgtrykmswbdhvn-*.N"}) {
    SCOPED_TRACE(alphabet);
    TempDir dir, sets;
    const std::string fasta = wellFormedFasta(rng, 15, alphabet);
    writeFile(dir / "ref.fa", fasta);
    const std::string theirs = runProgram(seqkit, {"stats", "-a", "-T", dir / "ref.fa"}).out;
    ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "ref.fa"}).status, 0);
    const RunResult ours = runPacktool({"--stats", dir / "ref.fa", "--threads", "4"});
    EXPECT_EQ(ours.status, 0) << ours.err;
    expectSeqkitColumns(ours.out, theirs);
    ASSERT_EQ(runPacktool({"-q", "--per-record", sets.path(), dir / "ref.fa"}).status, 0);
    const RunResult genome = runPacktool({"--stats", sets.path()});
    expectSeqkitColumns(genome.out, theirs);
    // The letter columns of the whole are those of the set.
    EXPECT_EQ(genome.out.substr(genome.out.find('\t', genome.out.find('\n'))),
              ours.out.substr(ours.out.find('\t', ours.out.find('\n'))));
  }
}

TEST(Stats, ByRecordCountsEveryLetterCaseAndNRun) {
  std::mt19937 rng(3206);
  TempDir dir;
  const std::string fasta = wellFormedFasta(rng, 10, "ACGTacgtNNNNnnRYKM-*.") + ">empty\n";
  writeFile(dir / "ref.fa", fasta);
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "ref.fa"}).status, 0);
  std::string expected = "name\tlength\tsum_gap\tGC(%)\tA\tC\tG\tT\tN\tother\tlower\tN_runs\n";
  for (const SplitRecord& record : splitRecords(fasta)) {
    std::string letters;
    for (const std::string& line : splitLines(record.text.substr(record.text.find('\n') + 1))) letters += line;
    expected += countedLine(record.name, letters);
  }
  const RunResult r = runPacktool({"--stats", "--by-record", dir / "ref.fa"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST(Stats, MatchSeqkitOnTheRealFiles) {
  const std::string seqkit = peerPath("seqkit");
  if (seqkit.empty()) GTEST_SKIP() << "seqkit is not installed (Debian seqkit)";
  if (!std::filesystem::is_directory(REAL_FASTA_DIR)) GTEST_SKIP() << "no real FASTA folder " << REAL_FASTA_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    const std::string text = readFile(entry.path());
    // A first line ending in CR is refused as a DOS text file. seqkit takes
    // the line after a header with nothing after its '>' for that record's
    // header, where samtools and the sets keep it as the record's letters.
    if (entry.path().extension() == ".md" || text.substr(0, text.find('\n')).ends_with('\r') ||
        text.starts_with(">\n") || text.find("\n>\n") != std::string::npos)
      continue;
    SCOPED_TRACE(entry.path().string());
    TempDir dir;
    ASSERT_EQ(runPacktool({"-q", dir.path(), entry.path()}).status, 0);
    expectSeqkitColumns(runPacktool({"--stats", dir / entry.path().filename().string()}).out,
                        runProgram(seqkit, {"stats", "-a", "-T", entry.path()}).out);
  }
}

TEST(SetStatistics, LengthSummaryTakesN50FromTheLongest) {
  const uint64_t lengths[] = {5, 1, 9, 3, 0, 2};
  const LengthSummary summary = summarizeLengths(lengths);
  EXPECT_EQ(summary.sum, 20u);
  EXPECT_EQ(summary.n50, 5u);  // 9 alone holds less than half of 20, 9 + 5 more
  EXPECT_EQ(summary.l50, 2u);
  EXPECT_EQ(summary.min, 0u);
  EXPECT_EQ(summary.max, 9u);
}
