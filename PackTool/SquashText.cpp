#include "PackTool/SquashText.h"

#include <cstring>
#include <span>
#include <string>

#include "Misc/Fail.h"
#include "Misc/detail/ParallelScan.h"
#include "PackTool/TempFiles.h"

FirstLine firstLineOf(const unsigned char* data, size_t size) {
  const void* lf = size ? std::memchr(data, '\n', size) : nullptr;
  const size_t length = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - data) : size;
  return {length, lf != nullptr, lf && length > 0 && data[length - 1] == '\r'};
}

void failDosText(const std::string& path) {
  fail("ERROR: can't squash file " + path + " as it's a DOS format text file!!", 255);
}

void failInputChanged(const std::string& path) {
  fail("Error in squash: file changed while reading " + path);
}

bool scanText(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& scan, unsigned threads,
              const std::function<bool(const uint32_t* words, size_t count)>& writeWords) {
  // A chunk must be large enough that starting its scan costs nothing next to
  // scanning it; several chunks per thread let the words of the first be
  // written while the last are scanned.
  constexpr size_t smallestChunk = size_t{4} << 20;
  constexpr size_t chunksPerThread = 4;
  if (threads <= 1 || size < 2 * smallestChunk) {
    scanSquashInput(data, size, firstLineEnd, scan);
    return true;
  }
  ParallelScan chunks(data, size, firstLineEnd, chunksPerThread * threads, scan, smallestChunk);
  bool written = true;
  {
    HelperThreads scanning(chunks.chunkCount(), threads, [&](size_t i) { chunks.scanChunk(i); });
    auto write = [&](std::span<uint32_t> words) {
      toLittleEndian(words);
      written = written && writeWords(words.data(), words.size());
    };
    for (size_t i = 0; i < chunks.chunkCount(); ++i) write(chunks.joinChunk(i));
    write(chunks.lastWord());
  }
  return written;
}

bool squashTextIntoSet(const unsigned char* data, size_t size, SquashScan& scan, AtomicSet& set, SetPart& failedPart,
                       unsigned threads) {
  const FirstLine first = firstLineOf(data, size);
  std::string comment(reinterpret_cast<const char*>(data), first.length);
  comment += '\n';
  auto writeWords = [&](const uint32_t* words, size_t count) {
    return set.write(SetPart::packedBases, words, count * sizeof(uint32_t));
  };
  failedPart = SetPart::packedBases;
  if (first.lineFeedFollows && !scanText(data, size, first.length, scan, threads, writeWords)) return false;
  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  failedPart = SetPart::validRegions;
  if (!set.write(SetPart::validRegions, comment.data(), comment.size()) ||
      !set.write(SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion))) {
    return false;
  }
  failedPart = SetPart::packedBases;
  if (!set.write(SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t))) return false;
  return set.commit(failedPart);
}
