#include "Misc/SetStatistics.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "Misc/SquashedSet.h"

namespace {

// Calls each(begin, end) for the maximal runs of N within the invalid
// positions [from, to), where the letter runs `letters` (sorted) take some of
// them; `next` is the first letter run that may reach into the range, and is
// moved past those that end before it.
template <typename Each>
void nRunsBetween(uint32_t from, uint32_t to, std::span<const LetterRun> letters, size_t& next, const Each& each) {
  while (next < letters.size() && letters[next].first + letters[next].count <= from) ++next;
  uint32_t at = from;
  for (size_t i = next; i < letters.size() && letters[i].first < to; ++i) {
    if (letters[i].first > at) each(at, letters[i].first);
    at = std::max(at, letters[i].first + letters[i].count);
  }
  if (at < to) each(at, to);
}

// Calls each(begin, end) for every N run of record `index`: the invalid
// positions between its valid runs, less those its letter runs hold.
template <typename Each>
void walkNRuns(const SquashedSet& set, size_t index, const Each& each) {
  const std::span<const LetterRun> letters = set.letterRuns(index);
  size_t nextLetter = 0;
  uint32_t invalidFrom = 0;  // the start of the invalid positions before the next valid run
  for (const PositionRange run : set.validRuns(index)) {
    nRunsBetween(invalidFrom, run.begin, letters, nextLetter, each);
    invalidFrom = run.end;
  }
  nRunsBetween(invalidFrom, set.record(index).length, letters, nextLetter, each);
}

bool isGapLetter(unsigned char letter) { return letter == '-' || letter == '.' || letter == ' '; }

}  // namespace

SequenceStatistics& SequenceStatistics::operator+=(const SequenceStatistics& o) {
  length += o.length, a += o.a, c += o.c, g += o.g, t += o.t, n += o.n, other += o.other;
  gapLetters += o.gapLetters, lowerCase += o.lowerCase, nRuns += o.nRuns;
  return *this;
}

void forEachNRun(const SquashedSet& set, size_t index, const std::function<void(uint32_t, uint32_t)>& each) {
  walkNRuns(set, index, each);
}

SequenceStatistics recordStatistics(const SquashedSet& set, size_t index) {
  SequenceStatistics stats;
  stats.length = set.record(index).length;
  const std::array<uint64_t, 4> counts = set.baseCounts(index, 0, set.record(index).length);
  stats.a = counts[0], stats.c = counts[1], stats.g = counts[2], stats.t = counts[3];
  walkNRuns(set, index, [&](uint32_t, uint32_t) { ++stats.nRuns; });
  for (const LetterRun& run : set.letterRuns(index)) {
    stats.other += run.count;
    if (isGapLetter(run.letter)) stats.gapLetters += run.count;
  }
  for (const CaseRun& run : set.lowerCaseRuns(index)) stats.lowerCase += run.count;
  stats.n = stats.length - set.record(index).validBases - stats.other;
  return stats;
}

LengthSummary summarizeLengths(std::span<const uint64_t> lengths) {
  LengthSummary summary;
  summary.count = lengths.size();
  if (lengths.empty()) return summary;
  std::vector<uint64_t> sorted(lengths.begin(), lengths.end());
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  summary.max = sorted.front(), summary.min = sorted.back();
  for (uint64_t length : sorted) summary.sum += length;
  summary.mean = static_cast<double>(summary.sum) / static_cast<double>(summary.count);
  uint64_t held = 0;
  for (uint64_t length : sorted) {
    held += length;
    ++summary.l50;
    if (2 * held >= summary.sum) {
      summary.n50 = length;
      break;
    }
  }
  return summary;
}
