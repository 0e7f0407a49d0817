#pragma once
// One text scanned as several chunks side by side, joined into the output of
// one scan (PackTool/SquashScan.h), byte for byte.
//
// The text is cut only where the scan's state is known without scanning what
// comes before: inside a line that is not the comment line, between two
// bytes that are neither a line feed nor '>', with no '>' from the line's
// start up to the cut. Every byte there is taken as a position, so the scan
// reaches the cut's first byte as a position too, in the same record as the
// byte before. Each chunk is scanned from the byte before its cut, as if that
// byte were the line feed of an empty comment line, by a scanner of its own
// into a scan of its own; only its position count and the runs open at its
// edges depend on the chunks before it. The join:
//   - positions and valid bases: summed;
//   - packed words: each chunk's words shifted in place to the word its first
//     position falls in; a word that holds positions of several chunks gets
//     every part;
//   - valid regions: offset by the chunk's first position, a run that ends at
//     a chunk's last position joined with one that starts at the next
//     chunk's first (joinRuns);
//   - records (Misc/SetExtras.h): a chunk's first record, whose header is
//     empty, continues the record before: lengths added, its runs of lower
//     case and other letters offset and joined where they touch (continueLast),
//     and its line width counted on when the record before had not yet ended
//     its first line; its later records follow as they are;
//   - index lines: the scanner of a later chunk writes the comment line's
//     entry as "0\t\n" before its first header, which the join drops (or
//     gives the comment line's first word when no chunk before had a header);
//     the positions of the others are offset.
// A further output kept per position joins like the regions or the runs.
//
// Chunks are scanned by scanChunk(i), on any threads, best in the order of
// i; meanwhile one thread joins them in order with joinChunk(i), which waits
// for chunk i and hands out the packed words that are final then, so that
// they can be written while later chunks are still being scanned.
//
// Words in place. Where every chunk but the last is plain text (no '>', no
// two line feeds in a row), its positions are the bytes that are not line
// feeds, so they are counted first (countChunk(i), any threads, before the
// scans), and each cut is moved forward by a few bytes to the next cut
// point whose position is a multiple of 16. Every chunk then begins a word
// of its own: its scanner writes its words straight into their final place
// in one array for the whole text, and the join copies and shifts nothing.
// Any other text keeps the cuts and the shifting join above; its output is
// the same.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "PackTool/SquashScan.h"

class ParallelScan {
 public:
  // The text data[0..size), its comment line ending with the line feed at
  // `firstLineEnd` (< size), cut into at most `chunks` chunks of at least
  // `smallestChunk` bytes (one when it has no cut point). The counts,
  // regions and index go to `out`, which must be empty; the words go to
  // whoever joins.
  ParallelScan(const unsigned char* data, size_t size, size_t firstLineEnd, size_t chunks, SquashScan& out,
               size_t smallestChunk = size_t{4} << 20, SquashScanFunction kernel = chosenSquashScan());
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  size_t chunkCount() const { return chunks_.size(); }
  // Counts the positions of chunk i, for placing the cuts; any thread, each
  // chunk at most once (the first scan or join counts those not yet counted).
  void countChunk(size_t i);
  // Whether the words are scanned in place (see above); waits until the
  // cuts are placed.
  bool wordsInPlace();
  // Scans chunk i. Each chunk once.
  void scanChunk(size_t i);
  bool isScanned(size_t i) const { return chunks_[i]->scanned.load(std::memory_order_acquire); }
  // With the words in place: waits until chunk i is scanned and returns its
  // words, final (host order, the text's last word left-aligned), valid
  // while this object lives; any thread.
  std::span<const uint32_t> scannedWords(size_t i);
  // Waits until chunk i is scanned and joins it; i goes from 0 up, one
  // thread. Returns the words that are final now, the next ones of the
  // whole text (host order), valid until the next call.
  std::span<uint32_t> joinChunk(size_t i);
  // After the last chunk is joined: the text's last word when it is partial
  // (then left-aligned), or nothing.
  std::span<uint32_t> lastWord();
  // Every step on the calling thread, the words into out.words; when the
  // chunks together passed out.limits, out.stopped says which instead.
  void scanAll();
  // Which of out.limits the chunks scanned so far passed together (their
  // scans then stop early, and joinChunk() joins nothing more), or none.
  ScanStop stopped() const { return held_.stopped(); }

 private:
  struct Chunk {
    size_t begin;  // the first byte scanned (for a later chunk the text starts at the line feed before)
    size_t end;
    SquashScan scan;
    std::atomic<bool> scanned{false};
    std::atomic<bool> counting{false};
    bool plain = false;         // counted, and the count holds
    uint64_t counted = 0;       // positions from the chunk's first position to its end
    uint64_t firstPosition = 0;  // with the words in place
    uint64_t positions = 0;      // with the words in place, for every chunk but the last
    const uint32_t* words = nullptr;  // with the words in place, once scanned
    size_t wordCount = 0;
  };
  void findCuts(size_t chunks, size_t smallestChunk);
  bool isCut(size_t at) const;
  void ensurePlaced();
  void placeCuts();
  bool moveCut(size_t i, uint64_t& position);
  std::span<uint32_t> shiftWords(Chunk& chunk, uint64_t first, uint64_t count);
  void joinIndex(const Chunk& chunk, uint64_t firstPosition);
  void joinRecords(Chunk& chunk);

  const unsigned char* data_;
  size_t size_;
  size_t firstLineEnd_;
  SquashScanFunction kernel_;
  SquashScan& out_;
  HeldOutput held_;
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::atomic<size_t> counted_{0};
  std::atomic<bool> placed_{false};
  bool inPlace_ = false;
  SquashScan::Words placedWords_;  // with the words in place: those of the whole text
  uint64_t positions_ = 0;  // of the chunks joined
  // The word the last position joined falls in, when it is partial: its
  // positions so far, left-aligned; not yet handed out.
  uint32_t partialWord_ = 0;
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
