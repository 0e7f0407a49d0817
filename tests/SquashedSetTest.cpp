#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <random>
#include <atomic>
#include <thread>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/SquashedSet.h"
#include "support/PlainSetWalk.h"
#include "support/RunTool.h"
#include "support/SquashedSetBuilder.h"
#include "support/TrapFailure.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;  // header's first word (with '>'), sequence

// The files the squasher writes for `records`: runs cut at every record start,
// an .idx for more than one record.
struct BuiltSet {
  // The `sequence` field holds all records joined without separators, and index offsets and runs
  // count positions in it. Both ends of a run are inclusive, so the four bases of "ACGT" at the
  // start are the run {0, 3}.
  std::string packed, regions, index, sequence;
  RegionList runs;
};

// Builds everything in memory and touches no file, so a test can keep the packed bytes and runs as
// its reference after the set is written.
BuiltSet buildSet(const Records& records, const std::string& comment) {
  BuiltSet set;
  for (const auto& [word, sequence] : records) {
    // The offset has to be taken before the record's letters are appended. With records of 20 and
    // 10 positions the lines start with 0 and 20, and an empty record shares its offset with the
    // record that follows it.
    set.index += std::to_string(set.sequence.size()) + "\t" + word + "\n";
    // validRunsOf counts from the start of the record, so both ends are moved by the letters
    // already joined. Runs are not merged across records: "ACGT" followed by "AC" gives {0, 3} and
    // {4, 5}, although the bases are adjacent.
    for (auto [first, last] : validRunsOf(sequence))
      set.runs.push_back({first + static_cast<uint32_t>(set.sequence.size()), last + static_cast<uint32_t>(set.sequence.size())});
    set.sequence += sequence;
  }
  set.packed = packedBytesFor(set.sequence);
  set.regions = regionFileBytes(comment, set.runs);
  // An empty index string stands for "no .idx file" and makes writeSet delete it. For no records
  // or one record the offset line is therefore dropped.
  if (records.size() < 2) set.index.clear();
  return set;
}

void writeSet(const std::string& base, const BuiltSet& set) {
  writeFile(base + ".2bpb", set.packed);
  writeFile(base + ".vld", set.regions);
  // A one-record set may replace a larger one at the same base. The old .idx would then be read
  // with the new words, so it is removed; a file that was never there is no problem, since the
  // result of the removal is ignored.
  if (set.index.empty())
    std::remove((base + ".idx").c_str());
  else
    writeFile(base + ".idx", set.index);
}

// Reverses first through the reverse iterators, then swaps each upper-case base for its partner.
// Every other character stays as it is, so "NNAC" becomes "GTNN".
std::string reverseComplement(std::string letters) {
  std::string out(letters.rbegin(), letters.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
  return out;
}

// `letters` between two guard bytes, as a fetch into the middle of a buffer leaves it.
std::string framed(const std::string& letters) {
  std::string out = "#";
  out += letters;
  out += '#';
  return out;
}

// Alternates stretches of 1 to 40 random bases with stretches of N, beginning with bases in six of
// ten draws. The last stretch can overshoot and is cut, so the result has exactly `length`
// letters; length 0 gives an empty string.
std::string randomSequence(std::mt19937& rng, size_t length) {
  std::string sequence;
  std::uniform_int_distribution<int> letter(0, 7), kind(0, 9), run(1, 40);
  bool valid = kind(rng) < 6;
  while (sequence.size() < length) {
    for (int k = run(rng); k > 0; --k) sequence += valid ? "ACGTacgt"[letter(rng)] : 'N';
    valid = !valid;
  }
  return sequence.substr(0, length);
}

// Positions where fetch may go wrong: run and record bounds, their
// neighbours, the byte and word bounds near them.
std::vector<uint32_t> boundaries(const SquashedSet& set, size_t index) {
  const uint32_t length = set.record(index).length;
  std::vector<uint32_t> points{0, 1, 3, 4, 5, 15, 16, 17};
  // Runs from validRuns are relative to the record and half-open. A run {2, 6} adds 0 to 4 and 4
  // to 8. The sum is made in 64 bits and held at 0, because 1 - 2 in uint32_t would wrap to a huge
  // position.
  for (PositionRange run : set.validRuns(index))
    for (uint32_t p : {run.begin, run.end})
      for (int d = -2; d <= 2; ++d) points.push_back(static_cast<uint32_t>(std::max<int64_t>(0, int64_t{p} + d)));
  // The check d <= length keeps the subtraction from wrapping in short records: a record of length
  // 1 adds only 1 and 0.
  for (uint32_t d = 0; d < 3 && d <= length; ++d) points.push_back(length - d);
  // The fixed points up to 17 and the neighbours of a run's end can lie behind a short record,
  // where no fetch may start or end. A position equal to the length stays, since it is a valid end
  // and a valid empty range.
  std::erase_if(points, [length](uint32_t p) { return p > length; });
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

}  // namespace

TEST(SquashedSet, GivesRecordsNamesLengthsAndValidBases) {
  TempDir dir;
  // Headers ">a" with 20 positions, ">b<TAB>description" (the .idx keeps
  // "b<TAB>description"), an empty record, and a last record whose trailing
  // N the set does not store.
  writeSet(dir / "s", buildSet({{">a", "NNACGTNNNNACGTACGTAC"}, {">b\tdescription", "ACGTNNNNAC"}, {">empty", ""},
                                {">last", "ACGTNNNN"}},
                               ">a first record"));
  const SquashedSet set(dir / "s");
  EXPECT_EQ(set.commentLine(), ">a first record");
  EXPECT_TRUE(set.hasRecordIndex());
  // 20 + 10 + 0 + 4 positions: the four N that end the last record are not counted, while N inside
  // or at the start of a record are.
  EXPECT_EQ(set.size(), 34u);
  ASSERT_EQ(set.recordCount(), 4u);
  // Each entry holds name, first position in the joined sequence, length and valid bases. For "a"
  // the runs of 4 and 10 bases give 14.
  const std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t>> expected = {
      {"a", 0, 20, 14}, {"b", 20, 10, 6}, {"empty", 30, 0, 0}, {"last", 30, 4, 4}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const SetRecord& r = set.record(i);
    EXPECT_EQ(std::tie(r.name, r.first, r.length, r.validBases),
              std::make_tuple(std::string_view(std::get<0>(expected[i])), std::get<1>(expected[i]),
                              std::get<2>(expected[i]), std::get<3>(expected[i])))
        << i;
    EXPECT_EQ(set.findRecord(std::get<0>(expected[i])), i);
  }
  // A name ends at the tab, so the full .idx entry is not a key even though the file holds it.
  EXPECT_EQ(set.findRecord("b\tdescription"), SquashedSet::npos);
  EXPECT_EQ(set.findRecord("absent"), SquashedSet::npos);
  // The range is half-open: positions 3, 4 and 5 of the first run and position 10 of the second
  // make 4.
  EXPECT_EQ(set.validBases(0, 3, 11), 4u);
  const std::vector<PositionRange> runsOfA(set.validRuns(0).begin(), set.validRuns(0).end());
  EXPECT_EQ(runsOfA, (std::vector<PositionRange>{{2, 6}, {10, 20}}));
  EXPECT_TRUE(set.validRuns(2).empty());
  EXPECT_EQ(set.packedWords().size(), 3u);  // 38 positions in the words
  std::string letters(10, '?');
  set.fetch(0, 0, 10, letters.data());
  EXPECT_EQ(letters, "NNACGTNNNN");
  // Begin and end still count on the forward strand when the reverse is asked for. The ten letters
  // are "ACGTNNNNAC", which read backwards and complemented are "GTNNNNACGT".
  set.fetch(1, 0, 10, letters.data(), true);
  EXPECT_EQ(letters, "GTNNNNACGT");
}

TEST(SquashedSet, WithoutAnIndexIsOneRecordNamedByTheCommentLine) {
  TempDir dir;
  // All three comment lines must give the same name: a leading '>' is dropped if there is one, and
  // the name stops at the first space or tab. The record's own word ">x" goes unused, because
  // buildSet drops the index of a single record.
  for (const char* comment : {">chr1 human", ">chr1\tdescription", "chr1"}) {
    writeSet(dir / "s", buildSet({{">x", "NNACGTNN"}}, comment));
    const SquashedSet set(dir / "s");
    ASSERT_EQ(set.recordCount(), 1u) << comment;
    EXPECT_EQ(set.record(0).name, "chr1") << comment;
    EXPECT_EQ(set.record(0).length, 6u) << comment;  // the trailing N are not stored
    EXPECT_FALSE(set.hasRecordIndex());
  }
}

TEST(SquashedSet, FetchMatchesThePerBaseWalkAtEveryRunAndRecordBoundary) {
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(20261222);
  TempDir dir;
  for (int round = 0; round < 30; ++round) {
    Records records;
    std::uniform_int_distribution<size_t> count(1, 5), length(0, 150);
    for (size_t i = count(rng); i > 0; --i)
      records.push_back({">r" + std::to_string(records.size()), randomSequence(rng, length(rng))});
    const BuiltSet built = buildSet(records, ">r0");
    writeSet(dir / "s", built);
    const SquashedSet set(dir / "s");
    // The reference walk reads the bytes held in memory, not the files, so it shares neither file
    // reading nor fetch code with the set under test.
    const std::vector<uint32_t> words = wordsOfPackedBytes(built.packed);
    ASSERT_EQ(set.recordCount(), records.size());
    for (size_t i = 0; i < set.recordCount(); ++i) {
      const SetRecord& r = set.record(i);
      const std::vector<uint32_t> points = boundaries(set, i);
      for (uint32_t begin : points)
        for (uint32_t end : points) {
          if (end < begin) continue;
          // The walk works on the joined sequence, hence the added r.first, while fetch takes
          // positions within the record.
          const std::string expected = lettersPerBase(words, built.runs, r.first + begin, r.first + end);
          // One extra byte on each side catches a write before or behind the range. For begin ==
          // end the buffer is just "##" and must come back unchanged.
          std::string got(end - begin + 2, '#');
          set.fetch(i, begin, end, got.data() + 1);
          ASSERT_EQ(got, framed(expected)) << "round " << round << " record " << i << " " << begin << "-" << end;
          set.fetch(i, begin, end, got.data() + 1, true);
          ASSERT_EQ(got, framed(reverseComplement(expected))) << "reverse " << begin << "-" << end;
          // Counting the letters of the reference that are not N ties the count of valid bases to
          // the same range the fetch was checked on.
          ASSERT_EQ(set.validBases(i, begin, end),
                    static_cast<uint32_t>(std::count_if(expected.begin(), expected.end(), [](char c) { return c != 'N'; })));
        }
    }
  }
}

TEST(SquashedSet, FindsEveryNameOfALargeIndexByScanAndByTable) {
  TempDir dir;
  Records records;
  for (int i = 0; i < 3000; ++i) records.push_back({">scaffold_" + std::to_string(i), "ACGTN"});
  records.push_back({">scaffold_7", "AC"});  // a repeated name: neither of its records is found
  // The repeated name sits at index 3000, far from its twin at 7, so a search that stopped at the
  // first match would return 7 instead of `ambiguous`.
  writeSet(dir / "s", buildSet(records, ">scaffold_0"));
  const SquashedSet set(dir / "s");
  for (int pass = 0; pass < 2; ++pass)  // the first lookups scan, the later ones use the table
    for (size_t i = 0; i < 3000; ++i)
      ASSERT_EQ(set.findRecord("scaffold_" + std::to_string(i)), i == 7 ? SquashedSet::ambiguous : i);
  EXPECT_EQ(set.findRecord("scaffold_3000"), SquashedSet::npos);
  // Ambiguity concerns lookup by name only; the record itself stays reachable by its index.
  EXPECT_EQ(set.record(3000).name, "scaffold_7");
}

TEST(SquashedSet, RefusesDamagedSetsAndSaysWhichFile) {
  struct Case {
    const char* what;
    std::string packed, regions, index;
    const char* faultySuffix;
  };
  // 32 bases give the valid positions 0 to 31, and the faulty cases sit right at that limit. Run
  // ends are inclusive, so {0, 32} is one position too long, and {0, 3} with {3, 5} overlap in
  // position 3. The position written with 11 digits has the value 9, which would be in order, so
  // its digit count alone must be what is refused.
  const std::string words = packedBytesFor(std::string(32, 'A'));
  const std::string good = regionFileBytes(">s", {{0, 3}, {8, 31}});
  const Case cases[] = {
      {"comment line without line feed", words, ">s", "", ".vld"},
      {"region part not whole", words, good + "x", "", ".vld"},
      {"overlapping runs", words, regionFileBytes(">s", {{0, 3}, {3, 5}}), "", ".vld"},
      {"run past the words", words, regionFileBytes(">s", {{0, 32}}), "", ".2bpb"},
      {"index not starting at 0", words, good, "4\t>a\n", ".idx"},
      {"index decreasing", words, good, "0\t>a\n9\t>b\n8\t>c\n", ".idx"},
      {"index beyond the words", words, good, "0\t>a\n33\t>b\n", ".idx"},
      {"index line without tab", words, good, "0\t>a\n9 >b\n", ".idx"},
      {"index line without line feed", words, good, "0\t>a\n9\t>b", ".idx"},
      {"index position not a number", words, good, "0\t>a\n-9\t>b\n", ".idx"},
      {"index position of 11 digits", words, good, "0\t>a\n00000000009\t>b\n", ".idx"},
      {"empty index", words, good, "", ".idx"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string base = dir / "s";
    writeFile(base + ".2bpb", c.packed);
    writeFile(base + ".vld", c.regions);
    std::remove((base + ".idx").c_str());
    // The choice goes by the suffix and not by whether c.index is empty, because the "empty index"
    // case needs a file of zero bytes. For the other cases the .idx must be absent, which makes
    // the set a legal one-record set apart from the fault under test.
    if (std::string(c.faultySuffix) == ".idx") writeFile(base + ".idx", c.index);
    const std::string message = "Error in SquashedSet: damaged file " + base + c.faultySuffix;
    SetOpenFailure failure;
    // Each fault is opened in both ways: tryOpen returns null and fills in `failure`, while the
    // constructor fails with the same text and prints it as one line.
    EXPECT_EQ(SquashedSet::tryOpen(base, failure), nullptr) << c.what;
    EXPECT_EQ(failure.kind, SetOpenFailureKind::damaged) << c.what;
    EXPECT_EQ(failure.message, message) << c.what;
    TrappedRun run = runTrapped([&] { SquashedSet set(base); });
    ASSERT_TRUE(run.failure) << c.what;
    EXPECT_EQ(run.failure->message, message);
    EXPECT_EQ(run.err, message + "\n");  // nothing else is printed
  }
}

// Long .idx texts are checked many lines at a time: faults in the middle and
// near the end, and lines the check must accept as they are.
TEST(SquashedSet, ChecksEveryLineOfALongIndex) {
  // 300 records start 10 positions apart, so the last begins at 2990 and takes the remaining 1106
  // of the 4096 positions.
  const std::string words = packedBytesFor(std::string(4096, 'A'));
  const std::string regions = regionFileBytes(">rec_0", {{0, 4095}});
  auto line = [](size_t i) { return std::to_string(i * 10) + "\t>rec_" + std::to_string(i) + "\n"; };
  // The index of 300 records with line `at` replaced by `replacement`.
  auto indexWith = [&](size_t at, const std::string& replacement) {
    std::string index;
    // Passing 300 for `at` matches no line and leaves the index well formed, which the first and
    // the last case use.
    for (size_t i = 0; i < 300; ++i) index += i == at ? replacement : line(i);
    return index;
  };
  struct Case {
    const char* what;
    std::string index;
    bool opens;
  };
  const Case cases[] = {
      {"well formed", indexWith(300, ""), true},
      {"leading zeros", indexWith(150, "0000001500\t>rec_150\n"), true},
      {"a description after a tab", indexWith(150, "1500\t>rec_150\tmore text\n"), true},
      {"the same position twice", indexWith(150, "1490\t>rec_150\n"), true},
      {"decreasing in the middle", indexWith(150, "1489\t>rec_150\n"), false},
      {"decreasing with fewer digits", indexWith(150, "999\t>rec_150\n"), false},
      {"decreasing behind leading zeros", indexWith(150, "0000001489\t>rec_150\n"), false},
      {"decreasing near the end", indexWith(299, "2979\t>rec_299\n"), false},
      {"no tab in the middle", indexWith(150, "1500 >rec_150\n"), false},
      {"a letter in a position", indexWith(150, "15x0\t>rec_150\n"), false},
      {"11 digits", indexWith(150, "00000001500\t>rec_150\n"), false},
      {"an empty line", indexWith(150, "\n"), false},
      {"beyond the words at the end", indexWith(299, "4097\t>rec_299\n"), false},
      {"beyond the words in the middle", indexWith(150, "5000\t>rec_150\n"), false},
      {"a long last line without line feed", indexWith(300, "") + "3000\t>a_long_name_without_its_line_feed", false},
  };
  TempDir dir;
  const std::string base = dir / "s";
  writeFile(base + ".2bpb", words);
  writeFile(base + ".vld", regions);
  for (const Case& c : cases) {
    writeFile(base + ".idx", c.index);
    SetOpenFailure failure;
    std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure);
    ASSERT_EQ(set != nullptr, c.opens) << c.what << ": " << failure.message;
    if (!set) {
      EXPECT_EQ(failure.message, "Error in SquashedSet: damaged file " + base + ".idx") << c.what;
      continue;
    }
    ASSERT_EQ(set->recordCount(), 300u) << c.what;
    const size_t found = set->findRecord("rec_150");
    ASSERT_EQ(found, 150u) << c.what;
    // With 1490 given twice, record 149 becomes empty and record 150 grows to 20 positions.
    EXPECT_EQ(set->record(150).first, std::string(c.what) == "the same position twice" ? 1490u : 1500u) << c.what;
    EXPECT_EQ(set->record(299).length, 4096u - 2990u) << c.what;
    // Each record ends where the next one starts, so the lengths must add up to 4096 in every
    // accepted case, even where a start was moved.
    uint32_t total = 0;
    for (const SetRecord& record : set->records()) total += record.length;
    EXPECT_EQ(total, 4096u) << c.what;
  }
}

TEST(SquashedSet, ReportsMissingFilesWithoutPrintingAndOpensQuietly) {
  TempDir dir;
  const std::string base = dir / "s";
  SetOpenFailure failure;
  EXPECT_EQ(SquashedSet::tryOpen(base, failure), nullptr);
  EXPECT_EQ(failure.kind, SetOpenFailureKind::unreadable);
  EXPECT_EQ(failure.message, "Error in SquashedSet: could not open file " + base + ".2bpb");
  // The files are added one at a time, and each attempt names the first one still absent. A
  // missing .idx is no failure: the last open succeeds with only .2bpb and .vld.
  writeFile(base + ".2bpb", packedBytesFor("ACGT"));
  EXPECT_EQ(SquashedSet::tryOpen(base, failure), nullptr);
  EXPECT_EQ(failure.message, "Error in SquashedSet: could not open file " + base + ".vld");
  writeFile(base + ".vld", regionFileBytes(">s", {{0, 3}}));
  TrappedRun run = runTrapped([&] {
    std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure);
    // ASSERT_NE returns from the lambda only, which is enough to avoid using a null set; the
    // checks after runTrapped still run.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->record(0).name, "s");
  });
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.err, "");
}

TEST(SquashedSet, ServesManyThreadsAtOnce) {
  TempDir dir;
  std::mt19937 rng(5);
  Records records;
  for (int i = 0; i < 200; ++i) records.push_back({">t" + std::to_string(i), randomSequence(rng, 90)});
  // Makes the last record end in a base, so none of its positions are dropped as trailing N, and
  // brings it to 91 letters, the size of each thread's buffer.
  records.back().second += 'A';
  const BuiltSet built = buildSet(records, ">t0");
  writeSet(dir / "s", built);
  const SquashedSet set(dir / "s");
  const std::vector<uint32_t> words = wordsOfPackedBytes(built.packed);
  std::vector<std::string> names;
  for (const auto& record : records) names.push_back(record.first.substr(1));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Threads whose numbers are equal modulo 3 visit the same records: 0, 3 and 6 start a third of
  // the list each at their own number. The same names are thus looked up by several threads at the
  // same time.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::string out(91, '\0');  // the longest record
      for (int round = 0; round < 20; ++round)  // past the scanned lookups, while the table is built
        for (size_t i = static_cast<size_t>(t); i < records.size(); i += 3) {
          const size_t index = set.findRecord(names[i]);
          // Mismatches are counted rather than asserted, because an ASSERT would leave only this
          // thread's function. A wrong index skips the fetch, so one fault counts once.
          if (index != i) {
            ++wrong;
            continue;
          }
          const SetRecord& r = set.record(i);
          set.fetch(i, 0, r.length, out.data());
          if (out.compare(0, r.length, lettersPerBase(words, built.runs, r.first, r.first + r.length)) != 0) ++wrong;
        }
    });
  // The threads use the set, the names and the counter by reference, so all must be joined before
  // these go out of scope and before the count is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

namespace {

// A set made from `fasta` (LF line ends, no empty line, first line a header)
// the way the squasher makes it, with the extra file it writes beside it.
void writeSetWithExtras(const std::string& base, const std::string& fasta, bool withExtras = true) {
  const std::vector<ExtraRecord> extras = extraRecordsOf(fasta);
  Records records;
  // The text must end in a line feed. Without one, find returns npos, end + 1 wraps to 0 and the
  // loop begins again at the start.
  for (size_t start = 0; start < fasta.size();) {
    const size_t end = fasta.find('\n', start);
    const std::string line = fasta.substr(start, end - start);
    // The word is cut at the first space but not at a tab, so ">chr2\tafter a tab" enters the .idx
    // as ">chr2\tafter". Sequence lines are appended to the latest record, which is why the first
    // line has to be a header.
    if (line.starts_with('>'))
      records.push_back({line.substr(0, line.find(' ')), ""});
    else
      records.back().second += line;
    start = end + 1;
  }
  // The set's files come before the extra file because its stamp describes their size and content.
  // An old .extra is removed even when none is to be written, or it would be checked against the
  // new files.
  writeSet(base, buildSet(records, extras[0].header));
  std::remove((base + ".extra").c_str());
  if (withExtras) writeSetExtras(base, extras);
}

// Wraps both kinds of fetch with a guard byte on each side and returns only the letters between.
// The range is half-open, and begin == end gives an empty string with the guards still checked.
std::string fetched(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end, bool upper = false,
                    bool reverse = false) {
  std::string out(end - begin + 2, '#');
  if (upper)
    set.fetchUpper(index, begin, end, out.data() + 1, reverse);
  else
    set.fetch(index, begin, end, out.data() + 1, reverse);
  EXPECT_EQ(out.front(), '#');
  EXPECT_EQ(out.back(), '#');
  return out.substr(1, end - begin);
}

// Looks each letter up in `from` and takes the one at the same place in `to`, which keeps its
// case: 'r' becomes 'y'. S and W are left out of the tables because each is its own complement, so
// they pass unchanged.
std::string reverseComplementIupac(const std::string& letters) {
  const std::string from = "ACGTRYKMBVDHNacgtrykmbvdhn", to = "TGCAYRMKVBHDNtgcayrmkvbhdn";
  std::string out(letters.rbegin(), letters.rend());
  for (char& c : out)
    if (size_t at = from.find(c); at != std::string::npos) c = to[at];
  return out;
}

const std::string maskedFasta =
    ">chr1 soft-masked, with IUPAC codes\n"
    "ACGTacgtNNnnRYKMacgt\n"
    "ttttACGTswbdACGTACGT\n"
    "ACG\n"
    ">chr2\tafter a tab\n"
    "NNNNacgtNN\n"
    ">empty\n"
    ">tail trailing N\n"
    "ACGTNNNNNNnnnnnnnnnnNNNNNNNN\n";

}  // namespace

TEST(SquashedSetExtras, TrueLengthsLettersCaseAndHeaders) {
  TempDir dir;
  const std::string base = dir / "s";
  writeSetWithExtras(base, maskedFasta);
  const SquashedSet set(base);
  ASSERT_TRUE(set.hasExtras());
  const std::vector<ExtraRecord> extras = extraRecordsOf(maskedFasta);
  const std::vector<std::string> stored = {"ACGTacgtNNnnRYKMacgtttttACGTswbdACGTACGTACG", "NNNNacgtNN", "",
                                           "ACGTNNNNNNnnnnnnnnnnNNNNNNNN"};
  ASSERT_EQ(set.recordCount(), stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    const SetRecord& r = set.record(i);
    ASSERT_EQ(r.length, stored[i].size());  // trailing N included
    EXPECT_EQ(set.headerLine(i), extras[i].header);
    EXPECT_EQ(set.lineWidth(i), extras[i].lineWidth);
    // fetchUpper must know only A, C, G, T and N: lower case is raised and every other code
    // becomes N. "acgtRYKM" is therefore expected as "ACGTNNNN", and the valid bases are counted
    // from this same string.
    std::string upper;
    for (char c : stored[i]) {
      const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      upper += std::string_view("ACGT").find(u) != std::string_view::npos ? u : 'N';
    }
    EXPECT_EQ(fetched(set, i, 0, r.length), stored[i]);
    EXPECT_EQ(fetched(set, i, 0, r.length, true), upper);
    EXPECT_EQ(r.validBases, static_cast<uint32_t>(std::count_if(upper.begin(), upper.end(), [](char c) { return c != 'N'; })));
    // Tries every range, the empty ones included; the 43 letters of the first record give 990 of
    // them. This covers starts and ends inside each lower-case run and each run of other letters.
    for (uint32_t begin = 0; begin <= r.length; ++begin)
      for (uint32_t end = begin; end <= r.length; ++end) {
        ASSERT_EQ(fetched(set, i, begin, end), stored[i].substr(begin, end - begin)) << begin << "-" << end;
        ASSERT_EQ(fetched(set, i, begin, end, false, true), reverseComplementIupac(stored[i].substr(begin, end - begin)));
      }
    EXPECT_TRUE(std::equal(set.lowerCaseRuns(i).begin(), set.lowerCaseRuns(i).end(), extras[i].lowerCase.begin(),
                           extras[i].lowerCase.end()));
    EXPECT_TRUE(std::equal(set.letterRuns(i).begin(), set.letterRuns(i).end(), extras[i].letters.begin(),
                           extras[i].letters.end()));
  }
  // The same files without the extra file read as they always did.
  std::remove((base + ".extra").c_str());
  const SquashedSet plain(base);
  EXPECT_FALSE(plain.hasExtras());
  EXPECT_EQ(plain.record(3).length, 4u);
  EXPECT_EQ(plain.headerLine(1), ">chr2\tafter");  // the .idx entry, up to the first space
  EXPECT_EQ(plain.lineWidth(0), 0u);
  // The words and regions keep neither case nor the other codes, so "ACGTacgtNNnn" comes back in
  // upper case. The length of the last record likewise falls from 28 to the 4 positions stored.
  EXPECT_EQ(fetched(plain, 0, 0, 12), "ACGTACGTNNNN");
  EXPECT_TRUE(plain.lowerCaseRuns(0).empty());
}

// A record of thousands of case and letter runs, as a soft-masked chromosome
// has: every range is found from the checkpoints of the runs, first by a
// search, then (after enough fetches) by their buckets; both read the same.
TEST(SquashedSetExtras, RangesOfARecordOfManyRunsFromItsCheckpoints) {
  std::mt19937 rng(3301);
  std::string letters;
  while (letters.size() < 60000) {
    const bool lower = rng() % 2 == 0;
    const size_t run = 1 + rng() % (rng() % 8 == 0 ? 300 : 12);
    for (size_t i = 0; i < run; ++i) {
      const char base = "ACGTACGTACGTNRY"[rng() % 15];
      letters += lower ? static_cast<char>(std::tolower(static_cast<unsigned char>(base))) : base;
    }
  }
  std::string fasta = ">chrM many runs\n";
  for (size_t i = 0; i < letters.size(); i += 60) fasta += letters.substr(i, 60) + "\n";
  TempDir dir;
  const std::string base = dir / "s";
  writeSetWithExtras(base, fasta);
  const SquashedSet set(base);
  ASSERT_GT(set.lowerCaseRuns(0).size(), 64u * runsPerCheckpoint);
  ASSERT_GT(set.letterRuns(0).size(), 64u * runsPerCheckpoint);
  const auto length = static_cast<uint32_t>(letters.size());
  std::uniform_int_distribution<uint32_t> at(0, length - 1);
  for (int k = 0; k < 2000; ++k) {
    const uint32_t begin = at(rng), end = std::min(length, begin + 1 + static_cast<uint32_t>(rng() % (k % 3 == 0 ? 3000 : 40)));
    ASSERT_EQ(fetched(set, 0, begin, end), letters.substr(begin, end - begin)) << k << ": " << begin << "-" << end;
  }
  EXPECT_EQ(fetched(set, 0, 0, length), letters);
}

TEST(SquashedSetExtras, ADamagedExtraFileIsRefusedInOneLine) {
  TempDir dir;
  const std::string base = dir / "s";
  writeSetWithExtras(base, maskedFasta);
  const std::string good = readFile(base + ".extra");
  const std::vector<ExtraRecord> extras = extraRecordsOf(maskedFasta);
  std::vector<ExtraRecord> longer = extras, fewer = extras;
  longer[1].length += 1;
  fewer.pop_back();
  std::string flippedHeader = good, flippedRuns = good;
  flippedHeader[5] ^= 1;  // the version
  constexpr size_t instancesAndHash = 48 + 8;
  flippedRuns[flippedRuns.size() - instancesAndHash - 1] ^= 0x40;  // the length of the last lower-case run
  struct Case {
    const char* what;
    std::string bytes;
    bool refusedAtOpen;  // otherwise when the damaged part is read, and by --verify at open
  };
  const Case cases[] = {
      {"empty", "", true},
      {"not an extra file", "PKXT but not one", true},
      {"cut short", good.substr(0, good.size() - 9), true},
      {"unknown version", flippedHeader, true},
      {"a record's length against the index", encodeSetExtras(stampOfSet(base), longer), false},
      {"too few records", encodeSetExtras(stampOfSet(base), fewer), true},
      {"a byte of the last record's data", flippedRuns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(base + ".extra", c.bytes);
    const std::string prefix = "Error in SquashedSet: set changed or damaged: " + base + ".extra (";
    for (bool verify : {false, true}) {
      SetOpenFailure failure;
      std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure, {.verify = verify, .changeRetries = 0});
      if (verify || c.refusedAtOpen) {
        ASSERT_EQ(set, nullptr) << verify;
        EXPECT_EQ(failure.kind, SetOpenFailureKind::damaged);
        EXPECT_EQ(failure.message.substr(0, prefix.size()), prefix) << failure.message;
        continue;
      }
      ASSERT_NE(set, nullptr) << failure.message;
      TrappedRun run = runTrapped([&] {
        for (size_t i = 0; i < set->recordCount(); ++i) fetched(*set, i, 0, set->record(i).length);
      });
      ASSERT_TRUE(run.failure);
      EXPECT_EQ(run.failure->message.substr(0, prefix.size()), prefix) << run.failure->message;
    }
  }
}

// Records of many case runs each, so that each one's runs fill several
// blocks of the extra file.
std::string manyRunRecords(size_t records) {
  std::mt19937 rng(2833);
  std::string fasta;
  for (size_t r = 0; r < records; ++r) {
    fasta += ">r" + std::to_string(r) + " runs\n";
    std::string letters;
    while (letters.size() < 20000) letters += std::string(1 + rng() % 20, rng() % 2 ? 'a' : 'C');
    for (size_t i = 0; i < letters.size(); i += 60) fasta += letters.substr(i, 60) + "\n";
  }
  return fasta;
}

// The extra file of the set at `base` written again with the block hashes
// of every file, as a squash writes it.
void addBlockHashesOfEveryFile(const std::string& base) {
  const std::string bytes = readFile(base + ".extra");
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, why)) << why;
  std::vector<ExtraRecord> records(view.recordCount());
  for (size_t i = 0; i < records.size(); ++i) ASSERT_TRUE(view.decodeRecord(i, records[i]));
  auto blocksOf = [](const std::string& path) {
    const std::string file = readFile(path);
    return blockHashesOf(reinterpret_cast<const unsigned char*>(file.data()), file.size(), setBlockSize);
  };
  SetFileBlocks blocks;
  blocks.packedBases = blocksOf(base + ".2bpb");
  blocks.validRegions = blocksOf(base + ".vld");
  blocks.recordIndex = blocksOf(base + ".idx");
  writeFile(base + ".extra", encodeSetExtras(stampOfSet(base), records, &blocks));
}

// With block hashes of every file, an open checks the extra file's header
// and each later read the blocks it reads, first: damage in one record's data
// fails the reads of that record, every time, and no other.
TEST(SquashedSetExtras, EachBlockOfTheExtraFileIsCheckedBeforeItIsFirstRead) {
  TempDir dir;
  const std::string base = dir / "s";
  const std::string fasta = manyRunRecords(3);
  writeSetWithExtras(base, fasta);
  addBlockHashesOfEveryFile(base);
  const std::string good = readFile(base + ".extra"), goodRegions = readFile(base + ".vld");
  ASSERT_GT(goodRegions.size(), 3u);
  SetExtrasView view;
  std::string why;
  ASSERT_TRUE(view.open({reinterpret_cast<const unsigned char*>(good.data()), good.size()}, why)) << why;
  ASSERT_TRUE(view.hasFileBlocks());
  const ExtraRecordInfo last = view.record(2);
  const size_t lastHeader = static_cast<size_t>(last.header.data() - good.data());
  const size_t lastRuns = lastHeader + last.header.size() + last.lowerCaseBytes / 2;
  const std::string damaged = "Error in SquashedSet: set changed or damaged: ";
  struct Case {
    const char* what;
    const char* file;
    size_t byte;
    std::string atOpen;  // the open's failure, empty when the open reads none of it
    bool failsFirstRecord;
  };
  const Case cases[] = {
      {"undamaged", ".extra", SIZE_MAX, "", false},
      {"the record count", ".extra", 116, base + ".extra (block 1 differs from its hash)", true},
      {"a byte of the region file", ".vld", goodRegions.size() - 3, base + ".vld (block 1 differs from its hash in " + base + ".extra)", true},
      {"the last record's runs", ".extra", lastRuns, "", false},
      {"the last record's header", ".extra", lastHeader + 1, "", true},  // the records of its group are made together
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSetWithExtras(base, fasta);
    addBlockHashesOfEveryFile(base);
    if (c.byte != SIZE_MAX) {
      // In place, the file's times kept, as a disk would flip it.
      const std::string path = base + c.file;
      struct stat before {};
      ASSERT_EQ(stat(path.c_str(), &before), 0);
      std::string bytes = readFile(path);
      bytes[c.byte] = static_cast<char>(bytes[c.byte] ^ 0x10);
      writeFile(path, bytes);
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    SetOpenFailure failure;
    std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure, {.changeRetries = 0});
    if (!c.atOpen.empty()) {
      EXPECT_EQ(set, nullptr);
      EXPECT_EQ(failure.message, damaged + c.atOpen);
      continue;
    }
    ASSERT_NE(set, nullptr) << failure.message;
    const uint32_t length = 20000;
    for (int round = 0; round < 2; ++round) {
      const TrappedRun first = runTrapped([&] { EXPECT_EQ(fetched(*set, 0, 0, length).size(), length); });
      EXPECT_EQ(first.failure.has_value(), c.failsFirstRecord) << first.err;
      const TrappedRun lastRecord = runTrapped([&] { fetched(*set, 2, length - 100, length); });
      EXPECT_EQ(lastRecord.failure.has_value(), c.byte != SIZE_MAX) << round;
      if (lastRecord.failure) {
        EXPECT_TRUE(lastRecord.failure->message.starts_with(damaged + base + ".extra (block ") &&
                    lastRecord.failure->message.ends_with(" differs from its hash)"))
            << lastRecord.failure->message;
      }
    }
    if (c.byte == SIZE_MAX) {
      const std::unique_ptr<SquashedSet> verified = SquashedSet::tryOpen(base, failure, {.verify = true});
      ASSERT_NE(verified, nullptr) << failure.message;
      EXPECT_EQ(fetched(*set, 2, 0, length), fetched(*verified, 2, 0, length));
    }
  }
}

// A process that has read many blocks of the .2bpb checks the blocks around
// each read together; a damaged one is still an error only for the reads
// that need it, each time.
TEST(SquashedSetExtras, ADamagedBlockOfThePackedBasesFailsOnlyTheReadsOfIt) {
  TempDir dir;
  const std::string base = dir / "s";
  writeSetWithExtras(base, manyRunRecords(3));
  addBlockHashesOfEveryFile(base);
  constexpr uint64_t damagedBlock = 10, positionsPerBlock = 4 * setBlockSize;
  const std::string path = base + ".2bpb";
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::string bytes = readFile(path);
  ASSERT_GT(bytes.size(), (damagedBlock + 2) * setBlockSize);
  bytes[damagedBlock * setBlockSize + 5] ^= 0x04;
  writeFile(path, bytes);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  SetOpenFailure failure;
  const std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure, {.changeRetries = 0});
  ASSERT_NE(set, nullptr) << failure.message;
  // 100 positions from set position `at`, in the record that holds them.
  auto fetchAt = [&set](uint64_t at) {
    size_t index = 0;
    while (index + 1 < set->recordCount() && set->record(index + 1).first <= at) ++index;
    const auto begin = static_cast<uint32_t>(at - set->record(index).first);
    return runTrapped([&] { fetched(*set, index, begin, begin + 100); });
  };
  for (uint64_t block : {uint64_t{0}, uint64_t{1}, damagedBlock - 1, damagedBlock + 1, uint64_t{2}})
    EXPECT_FALSE(fetchAt(block * positionsPerBlock + 1000).failure) << block;
  for (int round = 0; round < 2; ++round) {
    const TrappedRun damaged = fetchAt(damagedBlock * positionsPerBlock + 10);
    ASSERT_TRUE(damaged.failure) << round;
    EXPECT_EQ(damaged.failure->message, "Error in SquashedSet: set changed or damaged: " + path + " (block " +
                                            std::to_string(damagedBlock + 1) + " differs from its hash in " + base +
                                            ".extra)");
  }
}

TEST(SquashedSetExtras, FilesOfTwoSquashesAreRefusedACopyIsNot) {
  TempDir dir, copy;
  const std::string base = dir / "s", other = dir / "t";
  writeSetWithExtras(base, maskedFasta);
  std::string changedFasta = maskedFasta;
  changedFasta.replace(changedFasta.find("ACG\n"), 4, "TTT\n");  // the same sizes, other bases
  writeSetWithExtras(other, changedFasta);
  const std::string prefix = "Error in SquashedSet: set changed or damaged: ";
  auto opens = [](const std::string& at, bool verify, std::string& message) {
    SetOpenFailure failure;
    std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(at, failure, {.verify = verify, .changeRetries = 1});
    message = failure.message;
    return set != nullptr;
  };
  std::string message;
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"})
    std::filesystem::copy_file(base + suffix, copy / (std::string("s") + suffix));
  EXPECT_TRUE(opens(copy / "s", false, message)) << message;  // other inodes: the content hashes match
  EXPECT_TRUE(opens(base, true, message)) << message;
  // A file of the other squash renamed in, as a squash killed between its renames leaves it.
  std::filesystem::rename(other + ".2bpb", base + ".2bpb");
  EXPECT_FALSE(opens(base, false, message));
  EXPECT_EQ(message, prefix + base + ".2bpb (content differs from the stamp in " + base + ".extra)");
  // The same in the copy: a file of another size.
  writeFile(copy / "s.vld", readFile(copy / "s.vld") + "12345678");
  EXPECT_FALSE(opens(copy / "s", false, message));
  EXPECT_EQ(message, prefix + (copy / "s.vld") + " (size differs from the stamp in " + (copy / "s.extra") + ")");
  // Rewritten in place (same inode and size): its modification time tells.
  writeSetWithExtras(base, maskedFasta);
  std::string packed = readFile(base + ".2bpb");
  packed[0] ^= 0x55;
  writeFile(base + ".2bpb", packed);
  EXPECT_FALSE(opens(base, false, message));
  EXPECT_EQ(message, prefix + base + ".2bpb (content differs from the stamp in " + base + ".extra)");
  EXPECT_FALSE(opens(base, true, message));
  EXPECT_EQ(message, prefix + base + ".2bpb (content differs from the stamp in " + base + ".extra)");
  // A set whose .idx went away, or that gained one.
  writeSetWithExtras(base, maskedFasta);
  std::filesystem::remove(base + ".idx");
  EXPECT_FALSE(opens(base, false, message));
  EXPECT_EQ(message, prefix + base + ".idx (missing)");
}

TEST(SquashedSetExtras, ANameTwoRecordsHoldIsAmbiguous) {
  TempDir dir;
  const std::string base = dir / "s";
  Records records;
  for (int i = 0; i < 200; ++i) records.push_back({">r" + std::to_string(i), "ACGT"});
  records.push_back({">alpha", "AC"});
  // The name ends at the space, so both records are called "alpha" although their .idx entries
  // differ.
  records.push_back({">alpha desc", "GT"});
  writeSet(base, buildSet(records, ">r0"));
  const SquashedSet set(base);
  for (int pass = 0; pass < 3; ++pass) {  // by scan, then by table
    for (int k = 0; k < 5; ++k) EXPECT_EQ(set.findRecord("alpha"), SquashedSet::ambiguous) << pass;
    EXPECT_EQ(set.findRecord("r7"), 7u);
    // A prefix of an existing name must not match, neither in the scan nor in the table.
    EXPECT_EQ(set.findRecord("alph"), SquashedSet::npos);
  }
  EXPECT_EQ(set.ambiguityMessage("alpha"), "name 'alpha' names 2 records");
}

// A reader that finds the files disagreeing with the stamp while a writer is
// between its renames opens the set again and reads the new set whole.
TEST(SquashedSetExtras, AMismatchDuringACommitIsTriedAgain) {
  TempDir dir;
  const std::string base = dir / "s", next = dir / "next";
  writeSetWithExtras(base, maskedFasta);
  std::string changedFasta = maskedFasta;
  changedFasta.replace(changedFasta.find("ACG\n"), 4, "TTT\n");
  writeSetWithExtras(next, changedFasta);
  // The new extra file is in place, the new .2bpb not yet.
  std::filesystem::rename(next + ".extra", base + ".extra");
  SetOpenFailure failure;
  // Confirms that the half-replaced state really is refused, so the later success cannot come from
  // the mismatch going unnoticed.
  EXPECT_EQ(SquashedSet::tryOpen(base, failure, {.changeRetries = 0}), nullptr);
  std::unique_ptr<SquashedSet> set;
  // The rename runs beside the reader and either order must pass: the reader may find the new
  // .2bpb at once or meet the mismatch and try again. The .vld and .idx need not be moved, as
  // their content is the same in both sets.
  std::thread reader([&] { set = SquashedSet::tryOpen(base, failure, {.changeRetries = 8}); });
  std::filesystem::rename(next + ".2bpb", base + ".2bpb");
  // `set` and `failure` are written by the reader without a lock, so they may be read only after
  // the join.
  reader.join();
  ASSERT_NE(set, nullptr) << failure.message;
  // Two lines of 20 letters come first, so positions 40 to 43 are the third line, "TTT" in the new
  // set and "ACG" in the old.
  EXPECT_EQ(fetched(*set, 0, 40, 43), "TTT");
}

// Many threads at once over the first fetches (runs read from the extra
// file), the decoding of each record's runs and the fetches after it.
TEST(SquashedSetExtras, ServesManyThreadsAtOnce) {
  std::mt19937 rng(18);
  std::string fasta;
  std::vector<std::string> stored;
  // The shortest record has one letter, which keeps the remainder by the record's size below from
  // dividing by zero; the longest, 400, fits each thread's buffer.
  std::uniform_int_distribution<int> letter(0, 11), length(1, 400);
  for (int i = 0; i < 40; ++i) {
    stored.emplace_back();
    for (int k = length(rng); k > 0; --k) stored.back() += "ACGTacgtNnRy"[letter(rng)];
    fasta += ">t" + std::to_string(i) + "\n" + stored.back() + "\n";
  }
  TempDir dir;
  writeSetWithExtras(dir / "s", fasta);
  const SquashedSet set(dir / "s");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::string out(400, '\0');
      for (int round = 0; round < 30; ++round)
        for (size_t i = static_cast<size_t>(t + round) % 3; i < stored.size(); i += 3) {
          // The start moves by 7 each round and wraps within the record: in round 10 a record of
          // 50 letters is read from 70 % 50 = 20 to its end. Fetches thus begin at many places
          // inside the runs.
          const uint32_t begin = static_cast<uint32_t>((round * 7) % stored[i].size());
          const uint32_t end = static_cast<uint32_t>(stored[i].size());
          set.fetch(i, begin, end, out.data());
          if (out.compare(0, end - begin, stored[i], begin, end - begin) != 0) ++wrong;
        }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}
