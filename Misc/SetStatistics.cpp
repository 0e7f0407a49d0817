#include "Misc/SetStatistics.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <vector>

#include "Misc/SquashedSet.h"

namespace {

constexpr uint32_t lowBits = 0x55555555;  // the low bit of each base's pair

// The low bits of bases [from, to) of a word, 0 <= from < to <= 16.
uint32_t basesMask(unsigned from, unsigned to) {
  const uint32_t fromOn = from == 0 ? ~0u : (1u << (32 - 2 * from)) - 1;
  const uint32_t beforeTo = to == 16 ? ~0u : ~((1u << (32 - 2 * to)) - 1);
  return lowBits & fromOn & beforeTo;
}

// Adds the codes of the bases of `word` that `mask` marks.
void countWord(uint32_t word, uint32_t mask, uint64_t counts[4]) {
  const uint32_t high = (word >> 1) & mask, low = word & mask;
  const auto t = static_cast<uint64_t>(std::popcount(high & low));
  const auto g = static_cast<uint64_t>(std::popcount(high & ~low));
  const auto c = static_cast<uint64_t>(std::popcount(~high & low));
  counts[0] += static_cast<uint64_t>(std::popcount(mask)) - t - g - c;
  counts[1] += c, counts[2] += g, counts[3] += t;
}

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

// Calls each(begin, end) for every N run of record `index`; A, C, G and T
// counts of its valid runs go into counts[0..3] on the way.
template <typename Each>
void walkRecord(const SquashedSet& set, size_t index, uint64_t counts[4], const Each& each) {
  const SetRecord& record = set.record(index);
  const std::span<const uint32_t> words = set.packedWords();
  const std::span<const LetterRun> letters = set.letterRuns(index);
  size_t nextLetter = 0;
  uint32_t invalidFrom = 0;  // the start of the invalid positions before the next valid run
  for (const PositionRange run : set.validRuns(index)) {
    if (counts) countBaseCodes(words, uint64_t{record.first} + run.begin, uint64_t{record.first} + run.end, counts);
    nRunsBetween(invalidFrom, run.begin, letters, nextLetter, each);
    invalidFrom = run.end;
  }
  nRunsBetween(invalidFrom, record.length, letters, nextLetter, each);
}

bool isGapLetter(unsigned char letter) { return letter == '-' || letter == '.' || letter == ' '; }

}  // namespace

SequenceStatistics& SequenceStatistics::operator+=(const SequenceStatistics& o) {
  length += o.length, a += o.a, c += o.c, g += o.g, t += o.t, n += o.n, other += o.other;
  gapLetters += o.gapLetters, lowerCase += o.lowerCase, nRuns += o.nRuns;
  return *this;
}

void countBaseCodes(std::span<const uint32_t> words, uint64_t begin, uint64_t end, uint64_t counts[4]) {
  if (begin >= end) return;
  const uint64_t firstWord = begin / 16, lastWord = (end - 1) / 16;
  if (firstWord == lastWord) {
    countWord(words[firstWord], basesMask(begin % 16, static_cast<unsigned>((end - 1) % 16 + 1)), counts);
    return;
  }
  countWord(words[firstWord], basesMask(begin % 16, 16), counts);
  for (uint64_t w = firstWord + 1; w < lastWord; ++w) countWord(words[w], lowBits, counts);
  countWord(words[lastWord], basesMask(0, static_cast<unsigned>((end - 1) % 16 + 1)), counts);
}

void forEachNRun(const SquashedSet& set, size_t index, const std::function<void(uint32_t, uint32_t)>& each) {
  walkRecord(set, index, nullptr, each);
}

SequenceStatistics recordStatistics(const SquashedSet& set, size_t index) {
  SequenceStatistics stats;
  stats.length = set.record(index).length;
  uint64_t counts[4] = {};
  walkRecord(set, index, counts, [&](uint32_t, uint32_t) { ++stats.nRuns; });
  stats.a = counts[0], stats.c = counts[1], stats.g = counts[2], stats.t = counts[3];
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
