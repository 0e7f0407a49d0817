// --stats: a table of figures of a set, or of a directory of sets taken as
// one genome, counted from the packed words and runs (Misc/SetStatistics.h),
// a record per thread at a time. The columns that seqkit stats -a -T also
// gives carry its names and mean what it means by them: sum_gap counts the
// gap letters '-', '.' and blanks; N and its runs have columns of their own.
// With --by-record, one line per record instead.

#include <cstdio>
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

}  // namespace

void writeStatistics(const Options& options) {
  FastaOutput out("stats", 1);
  if (options.byRecord) {
    out.write(std::string("name\tlength\tsum_gap\tGC(%)") + letterColumns + "\n");
  } else {
    out.write(std::string("file\tnum_seqs\tsum_len\tmin_len\tavg_len\tmax_len\tsum_gap\tN50\tL50\tGC(%)") +
              letterColumns + "\n");
  }
  std::vector<uint64_t> lengths;
  SequenceStatistics whole;
  forEachSet(options.operands[0], "stats", {.verify = options.verify}, [&](const SquashedSet& set) {
    std::vector<SequenceStatistics> records(set.recordCount());
    forEachRecordInParallel(records.size(), threadsToUse(options.threads),
                            [&](size_t i) { records[i] = recordStatistics(set, i); });
    for (size_t i = 0; i < records.size(); ++i) {
      if (options.byRecord) writeRecordLine(out, set.record(i).name, records[i]);
      lengths.push_back(records[i].length);
      whole += records[i];
    }
  });
  if (!options.byRecord) writeWholeLine(out, options.operands[0], lengths, whole);
  out.flush();
}
