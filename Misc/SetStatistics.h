#pragma once
// Statistics of a set's records, counted from its packed words, its runs of
// valid positions and its extra file's case and letter runs, without
// decoding the sequence to text: a record's A, C, G and T come from the
// 2-bit codes of its valid runs (SquashedSet::baseCounts), its other
// letters and soft-masked bases from the extra file's runs, its N from what
// is left.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

class SquashedSet;

struct SequenceStatistics {
  uint64_t length = 0;
  uint64_t a = 0, c = 0, g = 0, t = 0;  // either case
  uint64_t n = 0;                       // N or n
  uint64_t other = 0;                   // every other letter: IUPAC codes, '-', '*', ...
  uint64_t gapLetters = 0;              // of them '-', '.' and blanks
  uint64_t lowerCase = 0;               // soft-masked positions, of any letter
  uint64_t nRuns = 0;                   // maximal runs of N (either case)

  // G + C over the length; 0 for an empty sequence.
  double gcFraction() const { return length == 0 ? 0 : static_cast<double>(g + c) / static_cast<double>(length); }
  SequenceStatistics& operator+=(const SequenceStatistics& other);
};

// Calls each(begin, end) for every maximal run [begin, end) of N (either
// case) of record `index` of `set`, in order, positions relative to the record.
void forEachNRun(const SquashedSet& set, size_t index, const std::function<void(uint32_t, uint32_t)>& each);

// The statistics of record `index` of `set`.
SequenceStatistics recordStatistics(const SquashedSet& set, size_t index);

// Figures of a list of sequence lengths.
struct LengthSummary {
  uint64_t count = 0, sum = 0, min = 0, max = 0;
  double mean = 0;
  // The largest length L such that the sequences of length L or more hold at
  // least half of the sum, and how many sequences that takes.
  uint64_t n50 = 0, l50 = 0;
};
LengthSummary summarizeLengths(std::span<const uint64_t> lengths);
