#include "Misc/LineEnds.h"

LineEndMap::LineEndMap(std::span<const LineEndRun> runs) {
  runs_.reserve(runs.size());
  uint32_t before = 0;
  for (const LineEndRun& run : runs) {
    runs_.push_back({run, before});
    before += run.count;
  }
}

size_t LineEndMap::firstRunAfter(uint32_t shown) const {
  // A run stands before shown position first - before; runs standing at or
  // before `shown` are passed.
  return static_cast<size_t>(std::partition_point(runs_.begin(), runs_.end(), [shown](const Entry& e) {
                               return e.run.first - e.before <= shown;
                             }) -
                             runs_.begin());
}

uint32_t LineEndMap::storedOf(uint32_t shown) const {
  const size_t i = firstRunAfter(shown);
  return shown + (i == 0 ? 0 : runs_[i - 1].before + runs_[i - 1].run.count);
}

uint32_t LineEndMap::shownOf(uint32_t stored) const {
  // The last run that starts before `stored`.
  const auto after = std::partition_point(runs_.begin(), runs_.end(),
                                          [stored](const Entry& e) { return e.run.first < stored; });
  if (after == runs_.begin()) return stored;
  const Entry& e = *(after - 1);
  return stored - e.before - std::min(e.run.count, stored - e.run.first);
}

std::vector<LineEndMap::Placed> LineEndMap::placed() const {
  std::vector<Placed> out;
  out.reserve(runs_.size());
  for (const Entry& e : runs_) out.push_back({e.run, e.run.first - e.before});
  return out;
}

namespace {

bool sameKind(const CaseRun&, const CaseRun&) { return true; }
bool sameKind(const LetterRun& a, const LetterRun& b) { return a.letter == b.letter; }

}  // namespace

template <typename Run>
std::vector<Run> LineEndMap::shownRunsOf(std::span<const Run> runs) const {
  std::vector<Run> out;
  out.reserve(runs.size());
  for (const Run& run : runs) {
    const uint32_t begin = shownOf(run.first), end = shownOf(run.first + run.count);
    if (begin == end) continue;  // all of it on line ends
    Run moved = run;
    moved.first = begin;
    moved.count = end - begin;
    if (!out.empty() && out.back().first + out.back().count == begin && sameKind(out.back(), moved)) {
      out.back().count += moved.count;
    } else {
      out.push_back(moved);
    }
  }
  return out;
}

std::vector<CaseRun> LineEndMap::shownRuns(std::span<const CaseRun> runs) const { return shownRunsOf(runs); }
std::vector<LetterRun> LineEndMap::shownRuns(std::span<const LetterRun> runs) const { return shownRunsOf(runs); }

std::vector<LineEndRun> lineEndsFromLetters(std::span<const LetterRun> letters) {
  std::vector<LineEndRun> out;
  for (const LetterRun& run : letters)
    if (run.letter == '\n') out.push_back({run.first, run.count, lineEndEmptyLine});
  return out;
}
