#include "PackTool/SquashText.h"

#include <bit>
#include <cstring>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "PackTool/SquashParallelScan.h"
#include "PackTool/SquashTwoBit.h"
#include "PackTool/TempFiles.h"

FirstLine firstLineOf(const unsigned char* data, size_t size) {
  // An empty text never reaches memchr, so `data` may be null when `size` is 0.
  const void* lf = size ? std::memchr(data, '\n', size) : nullptr;
  const size_t length = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - data) : size;
  // For "ACGT\r\n" the length is 5 and data[4] is the carriage return, which stays part of the
  // line. The length test keeps a text that starts with a line feed from reading data[-1].
  return {length, lf != nullptr, lf && length > 0 && data[length - 1] == '\r'};
}

void failDosText(const std::string& path) {
  fail("ERROR: can't squash file " + path + " as it's a DOS format text file!!", 255);
}

void failInputChanged(const std::string& path) {
  fail("Error in squash: file changed while reading " + path);
}

std::optional<std::string> oversizedSetFile(const AtomicSet& set, SetPart part, uint64_t bytes) {
  // 2147483647 bytes still pass; 2147483648 are refused.
  if (bytes <= largestSetFile) return std::nullopt;
  return "Error in squash: set file too large " + set.finalPath(part);
}

std::optional<std::string> oversizedScanOutput(const AtomicSet& set, size_t commentLength, size_t regionCount,
                                               size_t indexBytes) {
  // The 1 is the line feed that writeScanIntoSet() puts after the comment. Widening to 64 bits
  // first keeps the product from wrapping where size_t is narrower.
  const uint64_t regionBytes = uint64_t{commentLength} + 1 + uint64_t{regionCount} * sizeof(ValidRegion);
  if (auto refusal = oversizedSetFile(set, SetPart::validRegions, regionBytes)) return refusal;
  return oversizedSetFile(set, SetPart::recordIndex, indexBytes);
}

void addUnscannedRecord(SquashScan& scan, std::string_view firstLine) {
  // The text is that one line, without a line feed.
  if (scan.records.empty()) scan.records.push_back({std::string(firstLine), 0, 0, {}, {}, {}, !firstLine.empty()});
}

bool extrasFitSet(std::span<const ExtraRecord> records) { return setExtrasSize(records) <= largestSetFile; }

bool writeExtrasPart(AtomicSet& set, std::span<const ExtraRecord> records) {
  if (!extrasFitSet(records) || !set.open(SetPart::extras)) return false;
  const std::string bytes = encodeSetExtras(set.stampOfWrittenParts(), records);
  return set.write(SetPart::extras, bytes.data(), bytes.size());
}

ExtraRecord joinedRecords(std::span<const ExtraRecord> records) {
  ExtraRecord joined = records.front();
  for (const ExtraRecord& record : records.subspan(1)) {
    appendRuns(joined.lowerCase, record.lowerCase, joined.length);
    appendRuns(joined.letters, record.letters, joined.length);
    appendRuns(joined.lineEnds, record.lineEnds, joined.length);
    joined.length += record.length;
  }
  joined.endsWithoutLineBreak = records.back().endsWithoutLineBreak;
  return joined;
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
    // After a failed write nothing more is handed over, but the loop goes on joining the remaining
    // chunks.
    written = written && writeWords(words.data(), words.size());
  };
  for (size_t i = 0; i < chunks.chunkCount();) {
    std::span<uint32_t> words = chunks.joinChunk(i++);
    // Merging relies on the next chunk's words lying directly behind these, hence the `inPlace`
    // test. With chunks 0 to 2 scanned and 3 not, one write covers 0 to 2 and chunk 3 starts the
    // next round.
    while (inPlace && i < chunks.chunkCount() && chunks.isScanned(i)) {
      const std::span<uint32_t> next = chunks.joinChunk(i++);  // the words that follow
      words = {words.data(), words.size() + next.size()};
    }
    write(words);
  }
  write(chunks.lastWord());
  return written;
}

}  // namespace

PackedBasesOutput packedBasesOutput(AtomicSet& set) {
  // Both callbacks hold `set` by reference and must not outlive it.
  return {[&set](const uint32_t* words, size_t count) {
            return set.writeHashedByCaller(SetPart::packedBases, words, count * sizeof(uint32_t));
          },
          [&set](const ContentHasher& hasher) { set.takeContentHash(SetPart::packedBases, hasher); }};
}

bool scanText(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& scan, unsigned threads,
              const WordsWriter& writeWords, const HashedAside& hashedAside) {
  // A chunk must be large enough that starting its scan costs nothing next to
  // scanning it; several chunks per thread let the words of the first be
  // written while the last are scanned.
  constexpr size_t smallestChunk = size_t{4} << 20;
  constexpr size_t chunksPerThread = 4;
  // Below 8 MiB, or with one thread, the words stay in scan.words and the caller has to write
  // them.
  if (threads <= 1 || size < 2 * smallestChunk) {
    scanSquashInput(data, size, firstLineEnd, scan);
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
    // Job numbers select the phase: with 3 chunks, 0 to 2 count, 3 to 5 scan and 6 hashes.
    // HelperThreads hands numbers out in rising order, so each count is started before any scan.
    HelperThreads helpers(2 * count + (hashing ? 1 : 0), threads, [&](size_t job) {
      if (job < count) {
        chunks.countChunk(job);
      } else if (job < 2 * count) {
        chunks.scanChunk(job - count);
      } else if (chunks.wordsInPlace()) {
        // The hash depends on byte order, so one job walks the chunks from first to last.
        for (size_t i = 0; i < count; ++i) {
          const std::span<const uint32_t> words = chunks.scannedWords(i);
          hasher.update(words.data(), words.size() * sizeof(uint32_t));
        }
      }
    });
    // Without the helper's hash, the words are hashed as they are written.
    const bool helperHashes = hashing && chunks.wordsInPlace();
    // Only one side may feed `hasher`: passing it here while the helper hashes would hash words
    // twice and race on it.
    written = writeJoinedWords(chunks, writeWords, hashedAside && !helperHashes ? &hasher : nullptr);
  }
  // The block above has ended, so its helpers are joined and `hasher` no longer changes.
  if (hashedAside) hashedAside(hasher);
  return written;
}

std::optional<std::string> squashTextIntoSet(const unsigned char* data, size_t size, SquashScan& scan, AtomicSet& set,
                                             bool withExtras, unsigned threads) {
  auto failedWrite = [&](SetPart part) { return "Error in squash: could not write file " + set.finalPath(part); };
  const PackedBasesOutput packed = packedBasesOutput(set);
  const FirstLine first = firstLineOf(data, size);
  // Without a line feed the whole text is the comment line, leaving nothing to scan.
  if (first.lineFeedFollows && !scanText(data, size, first.length, scan, threads, packed.writeWords, packed.hashedAside))
    return failedWrite(SetPart::packedBases);
  const std::string_view commentLine(reinterpret_cast<const char*>(data), first.length);
  addUnscannedRecord(scan, commentLine);
  return writeScanIntoSet(scan, commentLine, set, withExtras);
}

std::optional<std::string> writeScanIntoSet(SquashScan& scan, std::string_view commentLine, AtomicSet& set,
                                            bool withExtras) {
  auto failedWrite = [&](SetPart part) { return "Error in squash: could not write file " + set.finalPath(part); };
  if (auto refusal = oversizedScanOutput(set, commentLine.size(), scan.regions.size(), scan.index.size())) {
    return refusal;
  }
  std::string comment(commentLine);
  comment += '\n';
  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  if (!set.write(SetPart::validRegions, comment.data(), comment.size()) ||
      !set.write(SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion))) {
    return failedWrite(SetPart::validRegions);
  }
  // After a chunked scan scan.words is empty and this adds no bytes, the words having gone out
  // through packedBasesOutput().
  if (!set.write(SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t)))
    return failedWrite(SetPart::packedBases);
  if (withExtras) {
    // A set without an index holds one record: a '>' inside a line begins no set record.
    const ExtraRecord record = joinedRecords(scan.records);
    // Checked here as well so that an oversized file gets its own message; writeExtrasPart() would
    // only return false, which reads as a failed write.
    if (auto refusal = oversizedSetFile(set, SetPart::extras, setExtrasSize({&record, 1}))) return refusal;
    // Comes after the other parts because its stamp covers what has been written by then.
    if (!writeExtrasPart(set, {&record, 1})) return failedWrite(SetPart::extras);
  }
  SetPart failedPart{};
  // The commit names the part it failed on through `failedPart`, which then goes into the message.
  if (!set.commit(failedPart)) return failedWrite(failedPart);
  return std::nullopt;
}

TwoBitView openTwoBitInput(const unsigned char* data, size_t size, const std::string& path) {
  TwoBitView view;
  std::string why;
  if (!view.open({data, size}, why)) fail("Error in squash: damaged .2bit file " + path + ": " + why);
  return view;
}

void squashTwoBitInput(const TwoBitView& view, size_t first, size_t count, SquashInput& input, const std::string& path) {
  std::string why;
  if (!squashTwoBitRecords(view, first, count, input.scan, input.commentLine, why)) {
    fail("Error in squash: " + why + " " + path);
  }
}
