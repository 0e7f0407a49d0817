#pragma once
// One text scanned as several chunks side by side, joined into the output of
// one scan (Misc/detail/SquashScan.h), byte for byte.
//
// The text is cut only where the scan's state is known without scanning what
// comes before: at the start of a line that is neither empty nor a header,
// whose previous line is neither empty nor a header either. There the
// previous line's last byte was taken as a position, so the line feed before
// the cut is skipped, and the cut's first byte is a position taken whatever
// it is. Each chunk is scanned from the line feed before its cut, as if that
// line feed ended a comment line, by a scanner of its own into a scan of its
// own; only its position count and whether a run is open at its edges
// depend on the chunks before it. The join:
//   - positions and valid bases: summed;
//   - packed words: each chunk's words shifted to its first position; a word
//     that holds positions of two chunks gets both parts;
//   - valid regions (and any list of runs kept per position, see joinRuns):
//     offset by the chunk's first position, a run that ends at a chunk's last
//     position joined with one that starts at the next chunk's first;
//   - index lines: the scanner of a later chunk writes the comment line's
//     entry as "0\t\n" before its first header, which the join drops (or
//     gives the comment line's first word when no chunk before had a header);
//     the positions of the others are offset.
//
// The caller runs the steps: scanChunk(i) for every chunk, on any threads;
// then join(), which sizes the output; then copyWords(i) for every chunk, on
// any threads; then finish(). Nothing is shared between two chunks' steps.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Misc/detail/SquashScan.h"

class ParallelScan {
 public:
  // The text data[0..size), its comment line ending with the line feed at
  // `firstLineEnd` (< size), cut into at most `chunks` chunks of at least
  // `smallestChunk` bytes (one when it has no cut point). The result goes to
  // `out`, which must be empty.
  ParallelScan(const unsigned char* data, size_t size, size_t firstLineEnd, size_t chunks, SquashScan& out,
               size_t smallestChunk = size_t{4} << 20, SquashScanFunction kernel = chosenSquashScan());
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  size_t chunkCount() const { return chunks_.size(); }
  void scanChunk(size_t i);
  void join();
  void copyWords(size_t i);
  void finish();

 private:
  struct Chunk {
    size_t begin;  // the first byte scanned; the chunk's text starts one byte before (the line feed), but for chunk 0
    size_t end;
    SquashScan scan;
    uint64_t firstPosition = 0;  // in the whole text
  };
  void findCuts(size_t chunks, size_t smallestChunk);
  bool isCut(size_t at) const;
  void joinIndex(const Chunk& chunk);
  // The 16 codes of `chunk` from its position `from` on (from may be up to 15
  // before its first), zero where the chunk has none.
  static uint32_t wordAt(const Chunk& chunk, int64_t from);

  const unsigned char* data_;
  size_t size_;
  size_t firstLineEnd_;
  SquashScanFunction kernel_;
  SquashScan& out_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
};

// Appends the runs of a later chunk to `runs`, each bound offset by
// `offset`, the chunk's first position; a run that starts at the chunk's
// first position continues the last run of `runs` when that ended at the
// position before. Runs have `first` and `last` (inclusive) bounds.
template <typename Run, typename Runs, typename ChunkRuns>
void joinRuns(Runs& runs, const ChunkRuns& chunkRuns, uint64_t offset) {
  auto at = chunkRuns.begin();
  if (at != chunkRuns.end() && !runs.empty() && at->first == 0 && runs.back().last + 1 == offset) {
    runs.back().last = static_cast<decltype(Run::last)>(at->last + offset);
    ++at;
  }
  for (; at != chunkRuns.end(); ++at) {
    Run run = *at;
    run.first = static_cast<decltype(Run::first)>(run.first + offset);
    run.last = static_cast<decltype(Run::last)>(run.last + offset);
    runs.push_back(run);
  }
}
