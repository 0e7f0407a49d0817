// --stats: a table of figures of a set, or of a directory of sets taken as
// one genome, counted from the packed words and runs (Misc/SetStatistics.h),
// a record per thread at a time. The columns that seqkit stats -a -T also
// gives carry its names and mean what it means by them: sum_gap counts the
// gap letters '-', '.' and blanks; N and its runs have columns of their own.
// With --by-record, one line per record instead.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Misc/SetStatistics.h"
#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/RecordsInParallel.h"
#include "PackTool/SetDirectory.h"

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The columns both tables end with.
constexpr const char* letterColumns = "\tA\tC\tG\tT\tN\tother\tlower\tN_runs";

void writeLetterColumns(FastaOutput& out, const SequenceStatistics& stats) {
  for (uint64_t value : {stats.a, stats.c, stats.g, stats.t, stats.n, stats.other, stats.lowerCase, stats.nRuns}) {
    out.write('\t');
    out.writeNumber(value);
  }
  out.write('\n');
}

void writeRecordLine(FastaOutput& out, std::string_view name, const SequenceStatistics& stats) {
  out.write(name);
  out.write('\t');
  out.writeNumber(stats.length);
  out.write('\t');
  out.writeNumber(stats.gapLetters);
  out.write('\t');
  out.write(fixed(stats.gcFraction() * 100, 2));
  writeLetterColumns(out, stats);
}

void writeWholeLine(FastaOutput& out, const std::string& name, const std::vector<uint64_t>& lengths,
                    const SequenceStatistics& whole) {
  const LengthSummary summary = summarizeLengths(lengths);
  out.write(name);
  for (uint64_t value : {summary.count, summary.sum, summary.min}) {
    out.write('\t');
    out.writeNumber(value);
  }
  out.write('\t');
  out.write(fixed(summary.mean, 1));
  for (uint64_t value : {summary.max, whole.gapLetters, summary.n50, summary.l50}) {
    out.write('\t');
    out.writeNumber(value);
  }
  out.write('\t');
  out.write(fixed(whole.gcFraction() * 100, 2));
  writeLetterColumns(out, whole);
}

// The figures of every record of every set `paths` names, set by set: the
// records of one set on the threads, the sets of a directory (often one
// record each) on the threads, one open set per thread at a time.
struct CountedSet {
  std::vector<std::string> names;
  std::vector<SequenceStatistics> records;
};

CountedSet countSet(const SquashedSet& set, unsigned threads) {
  CountedSet counted;
  counted.records.resize(set.recordCount());
  forEachRecordInParallel(counted.records.size(), threads,
                          [&](size_t i) { counted.records[i] = recordStatistics(set, i); });
  for (const SetRecord& record : set.records()) counted.names.emplace_back(record.name);
  return counted;
}

std::vector<CountedSet> countSets(const std::string& path, const SetPaths& paths, const SetOpenOptions& open,
                                  unsigned threads) {
  std::vector<CountedSet> sets(paths.sets.size());
  const bool oneSet = sets.size() == 1;
  forEachRecordInParallel(sets.size(), threads, [&](size_t s) {
    const std::unique_ptr<SquashedSet> set = openListedSet("stats", path, paths, s, open);
    const SetReadNotes notes("stats", *set);
    sets[s] = countSet(*set, oneSet ? threads : 1);
  });
  return sets;
}

}  // namespace

void writeStatistics(const Options& options) {
  FastaOutput out("stats", 1);
  if (options.byRecord) {
    out.write(std::string("name\tlength\tsum_gap\tGC(%)") + letterColumns + "\n");
  } else {
    out.write(std::string("file\tnum_seqs\tsum_len\tmin_len\tavg_len\tmax_len\tsum_gap\tN50\tL50\tGC(%)") +
              letterColumns + "\n");
  }
  const SetOpenOptions open{.verify = options.verify};
  const SetPaths paths = setPathsAt(options.operands[0], "stats", open);
  std::vector<uint64_t> lengths;
  SequenceStatistics whole;
  for (const CountedSet& set : countSets(options.operands[0], paths, open, threadsToUse(options.threads))) {
    for (size_t i = 0; i < set.records.size(); ++i) {
      if (options.byRecord) writeRecordLine(out, set.names[i], set.records[i]);
      lengths.push_back(set.records[i].length);
      whole += set.records[i];
    }
  }
  if (!options.byRecord) writeWholeLine(out, options.operands[0], lengths, whole);
  out.flush();
}
