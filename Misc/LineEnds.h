#pragma once
// A record as its letters: its stored positions with the line-end positions
// (Misc/SetExtras.h, LineEnd) taken out.
//
// The three set files give every empty line of a text one position, and the
// carriage return of a CR LF line end another, as the scan took them. A
// reader shows the record as the text's letters alone, every line break
// removed, so that its lengths and coordinates are those every FASTA tool
// gives: the letters' positions ("shown" positions below) are the stored
// positions, relative to the record, less the line-end positions before them.
// Line ends are rare (a few per record at most in the files people have), so
// the map is a sorted list of their runs, searched in O(log runs).

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "Misc/SetExtras.h"

class LineEndMap {
 public:
  LineEndMap() = default;
  // `runs`: the line-end runs of a record, relative to its first stored
  // position, increasing and disjoint (two may touch).
  explicit LineEndMap(std::span<const LineEndRun> runs);

  bool empty() const { return runs_.empty(); }
  // Line-end positions in all.
  uint32_t lineEndCount() const { return runs_.empty() ? 0 : runs_.back().before + runs_.back().run.count; }

  // The stored position of shown position `shown`: the first stored position
  // at or after the shown positions before it that is not a line end (the
  // record's stored length for `shown` equal to the shown length).
  uint32_t storedOf(uint32_t shown) const;
  // The shown positions before stored position `stored`.
  uint32_t shownOf(uint32_t stored) const;

  // Calls piece(storedBegin, storedEnd, shownBegin) for each stretch of
  // stored positions without a line end that shown positions [begin, end)
  // cover, in order.
  template <typename Piece>
  void forEachPiece(uint32_t begin, uint32_t end, Piece piece) const {
    if (begin >= end) return;
    size_t i = firstRunAfter(begin);
    uint32_t shown = begin;
    uint32_t stored = begin + (i == 0 ? 0 : runs_[i - 1].before + runs_[i - 1].run.count);
    while (shown < end) {
      const uint32_t pieceEnd = i < runs_.size() ? runs_[i].run.first : UINT32_MAX;
      const uint32_t count = std::min(end - shown, pieceEnd - stored);
      if (count > 0) piece(stored, stored + count, shown);
      shown += count;
      stored += count;
      if (shown < end) stored += runs_[i++].run.count;
    }
  }

  // A line-end run with where it stands among the letters: before shown
  // position `at`.
  struct Placed {
    LineEndRun run;  // stored bounds and kind
    uint32_t at;
  };
  // Every run, in order.
  std::vector<Placed> placed() const;

  // `runs` (stored bounds, increasing, disjoint) in shown positions: the
  // parts on line ends dropped, the rest moved, runs that come to touch
  // joined where they are of one kind.
  std::vector<CaseRun> shownRuns(std::span<const CaseRun> runs) const;
  std::vector<LetterRun> shownRuns(std::span<const LetterRun> runs) const;

 private:
  struct Entry {
    LineEndRun run;
    uint32_t before;  // line-end positions before the run
  };
  // The first run whose shown place lies after shown position `shown`.
  size_t firstRunAfter(uint32_t shown) const;
  template <typename Run>
  std::vector<Run> shownRunsOf(std::span<const Run> runs) const;

  std::vector<Entry> runs_;
};

// The line-end runs of the letter runs `letters` that hold a line feed: what
// a set whose extra file predates its line-end table knows of its empty lines.
std::vector<LineEndRun> lineEndsFromLetters(std::span<const LetterRun> letters);
