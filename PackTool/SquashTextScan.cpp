#include "PackTool/SquashTextScan.h"

#include <bit>
#include <optional>
#include <span>

#include "PackTool/GzipInput.h"
#include "PackTool/SquashFinalWords.h"
#include "PackTool/SquashParallelScan.h"
#include "PackTool/TempFiles.h"

void addUnscannedRecord(SquashScan& scan, std::string_view firstLine) {
  // The text is that one line, without a line feed.
  if (scan.records.empty()) scan.records.add(firstLine, {0, 0, !firstLine.empty(), false});
}

namespace {

// The chunks' words handed to `writeWords` as they are joined, and hashed
// by `hasher` when there is one. With the words in place, the chunks
// scanned by then go out in one write.
bool writeJoinedWords(ParallelScan& chunks, const WordsWriter& writeWords, ContentHasher* hasher) {
  const bool inPlace = chunks.wordsInPlace();
  bool written = true;
  auto write = [&](std::span<uint32_t> words) {
    toLittleEndian(words);
    if (hasher) hasher->update(words.data(), words.size() * sizeof(uint32_t));
    written = written && writeWords(words.data(), words.size());
  };
  for (size_t i = 0; i < chunks.chunkCount();) {
    std::span<uint32_t> words = chunks.joinChunk(i++);
    while (inPlace && i < chunks.chunkCount() && chunks.isScanned(i) && chunks.stopped() == ScanStop::none) {
      const std::span<uint32_t> next = chunks.joinChunk(i++);  // the words that follow
      words = {words.data(), words.size() + next.size()};
    }
    if (chunks.stopped() != ScanStop::none) return written;  // the set is refused: its words go nowhere
    write(words);
  }
  write(chunks.lastWord());
  return written;
}

}  // namespace

bool scanText(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& scan, unsigned threads,
              const WordsWriter& writeWords, const HashedAside& hashedAside) {
  // A chunk must be large enough that starting its scan costs nothing next to
  // scanning it; several chunks per thread let the words of the first be
  // written while the last are scanned.
  constexpr size_t smallestChunk = size_t{4} << 20;
  constexpr size_t chunksPerThread = 4;
  if (threads <= 1 || size < 2 * smallestChunk) {
    SquashScanner scanner(scan, size, firstLineEnd);
    HeldOutput held(scan.limits);
    scanInSlices(scanner, data, size, scan, held);
    scan.stopped = held.stopped();
    return true;
  }
  ParallelScan chunks(data, size, firstLineEnd, chunksPerThread * threads, scan, smallestChunk);
  const size_t count = chunks.chunkCount();
  ContentHasher hasher;
  bool written = true;
  {
    // The counts, then the scans, then the hash of the words in place, in
    // order as they are scanned (on little-endian hosts, where they are
    // final as scanned).
    const bool hashing = hashedAside && std::endian::native == std::endian::little;
    HelperThreads helpers(2 * count + (hashing ? 1 : 0), threads, [&](size_t job) {
      if (job < count) {
        chunks.countChunk(job);
      } else if (job < 2 * count) {
        chunks.scanChunk(job - count);
      } else if (chunks.wordsInPlace()) {
        for (size_t i = 0; i < count; ++i) {
          const std::span<const uint32_t> words = chunks.scannedWords(i);
          hasher.update(words.data(), words.size() * sizeof(uint32_t));
        }
      }
    });
    // Without the helper's hash, the words are hashed as they are written.
    const bool helperHashes = hashing && chunks.wordsInPlace();
    written = writeJoinedWords(chunks, writeWords, hashedAside && !helperHashes ? &hasher : nullptr);
  }
  if ((scan.stopped = chunks.stopped()) != ScanStop::none) return written;
  if (hashedAside) hashedAside(hasher);
  return written;
}

bool scanPieces(InflatedPieces& pieces, size_t largestText, size_t firstLineEnd, SquashScan& scan,
                const WordsWriter& writeWords, const HashedAside& hashedAside) {
  SquashScanner scanner(scan, largestText, firstLineEnd);
  ContentHasher hasher;
  const FinalWords::Handover hashAndWrite = [&](const uint32_t* words, size_t count) {
    if (hashedAside) hasher.update(words, count * sizeof(uint32_t));
    return writeWords(words, count);
  };
  std::optional<FinalWords> words;
  if (writeWords) words.emplace(scan.words, hashAndWrite);
  HeldOutput held(scan.limits);
  HeldOutput::Counted counted;
  for (;;) {
    const size_t taken = scanner.scan(pieces.data(), pieces.size(), pieces.last());
    if (!held.count(scan, counted)) {
      scan.stopped = held.stopped();  // the set is refused: its words go nowhere
      return true;
    }
    if (pieces.last()) {
      if (!words) return true;
      if (!words->finish()) return false;
      if (hashedAside) hashedAside(hasher);
      return true;
    }
    if (words) words->handOver(scanner.positions());
    pieces.next(taken);
  }
}
