#include "Misc/detail/ParallelScan.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// How far a cut looks back for the start of its line, and forward for a
// line that takes a cut: a text of longer lines is not cut there.
constexpr size_t lineSearch = size_t{1} << 20;
// A chunk's words are sized for at least this much text, so that they come in
// huge pages (Misc/detail/HugePageAllocator.h): their page faults and their
// release then cost next to nothing. Only the words filled become resident.
constexpr size_t leastSizedText = (hugepages::smallestMappedBlock + 64) * 4;

}  // namespace

ParallelScan::ParallelScan(const unsigned char* data, size_t size, size_t firstLineEnd, size_t chunks,
                           SquashScan& out, size_t smallestChunk, SquashScanFunction kernel)
    : data_(data), size_(size), firstLineEnd_(firstLineEnd), kernel_(kernel), out_(out) {
  findCuts(std::max<size_t>(chunks, 1), std::max<size_t>(smallestChunk, 1));
}

ParallelScan::~ParallelScan() = default;

// The byte before the cut (or, at a line start, the one before its line
// feed) must be taken as a plain position: not a line feed, in a line that
// is not the comment line, with no '>' from the line's start up to it.
bool ParallelScan::isCut(size_t at) const {
  if (at <= firstLineEnd_ + 1 || at >= size_ || data_[at] == '\n' || data_[at] == '>') return false;
  const size_t taken = data_[at - 1] == '\n' ? at - 2 : at - 1;
  if (taken <= firstLineEnd_ || data_[taken] == '\n') return false;
  const size_t window = std::min(taken - firstLineEnd_, lineSearch);
  const void* lf = memrchr(data_ + taken - window, '\n', window);
  if (!lf) return false;
  const unsigned char* lineStart = static_cast<const unsigned char*>(lf) + 1;
  return std::memchr(lineStart, '>', static_cast<size_t>(data_ + taken + 1 - lineStart)) == nullptr;
}

void ParallelScan::findCuts(size_t chunks, size_t smallestChunk) {
  std::vector<size_t> cuts;
  size_t previous = 0;
  for (size_t i = 1; i < chunks; ++i) {
    size_t target = std::max(size_ / chunks * i, previous + smallestChunk);
    if (target >= size_ || size_ - target < smallestChunk) break;
    // At the target itself, or at the start of one of the lines after it.
    size_t at = target;
    while (!isCut(at)) {
      const size_t left = size_ - at;
      const void* lf = std::memchr(data_ + at, '\n', std::min(left, lineSearch));
      if (!lf) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(lf) - data_) + 1;
      if (at - target > lineSearch) break;
    }
    if (!isCut(at)) continue;
    cuts.push_back(at);
    previous = at;
  }
  size_t begin = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    auto chunk = std::make_unique<Chunk>();
    chunk->begin = begin;
    chunk->end = i < cuts.size() ? cuts[i] : size_;
    begin = chunk->end;
    chunks_.push_back(std::move(chunk));
  }
}

void ParallelScan::scanChunk(size_t i) {
  Chunk& chunk = *chunks_[i];
  if (i == 0) {
    SquashScanner(chunk.scan, std::max(chunk.end, leastSizedText), firstLineEnd_, kernel_).scan(data_, chunk.end, true);
    return;
  }
  // From the byte before the cut, taken for the line feed of an empty comment line.
  const size_t textSize = chunk.end - chunk.begin + 1;
  SquashScanner(chunk.scan, std::max(textSize, leastSizedText), 0, kernel_).scan(data_ + chunk.begin - 1, textSize, true);
}

void ParallelScan::join() {
  uint64_t positions = 0;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    Chunk& chunk = *chunks_[i];
    chunk.firstPosition = positions;
    positions += static_cast<uint64_t>(chunk.scan.positions);
    out_.validBases += chunk.scan.validBases;
    if (i == 0) {
      out_.regions = std::move(chunk.scan.regions);
      out_.index = std::move(chunk.scan.index);
      out_.indexEntries = chunk.scan.indexEntries;
    } else {
      joinRuns<ValidRegion>(out_.regions, chunk.scan.regions, chunk.firstPosition);
      joinIndex(chunk);
    }
  }
  out_.positions = static_cast<int32_t>(positions);
  out_.words.resize(static_cast<size_t>((positions + 15) / 16));
}

void ParallelScan::joinIndex(const Chunk& chunk) {
  if (chunk.scan.indexEntries == 0) return;
  std::string_view lines(chunk.scan.index);
  lines.remove_prefix(lines.find('\n') + 1);  // the comment line's entry, "0\t"
  if (out_.indexEntries == 0) {
    const auto* comment = reinterpret_cast<const char*>(data_);
    std::string_view word(comment, firstLineEnd_);
    out_.index += "0\t";
    out_.index += word.substr(0, word.find(' '));
    out_.index += '\n';
    ++out_.indexEntries;
  }
  while (!lines.empty()) {
    const size_t tab = lines.find('\t'), end = lines.find('\n');
    out_.index += std::to_string(std::stoull(std::string(lines.substr(0, tab))) + chunk.firstPosition);
    out_.index += lines.substr(tab, end + 1 - tab);
    lines.remove_prefix(end + 1);
    ++out_.indexEntries;
  }
}

uint32_t ParallelScan::wordAt(const Chunk& chunk, int64_t from) {
  const SquashScan::Words& words = chunk.scan.words;
  if (words.empty()) return 0;
  if (from < 0) return words[0] >> (2 * -from);
  const size_t at = static_cast<size_t>(from) / 16;
  const unsigned shift = 2 * static_cast<unsigned>(from % 16);
  if (at >= words.size()) return 0;
  if (shift == 0) return words[at];
  const uint32_t next = at + 1 < words.size() ? words[at + 1] : 0;
  return (words[at] << shift) | (next >> (32 - shift));
}

// The words that hold positions of this chunk only (the last word of the
// text is the last chunk's).
void ParallelScan::copyWords(size_t i) {
  const Chunk& chunk = *chunks_[i];
  const uint64_t first = chunk.firstPosition, end = first + static_cast<uint64_t>(chunk.scan.positions);
  const uint64_t total = static_cast<uint64_t>(out_.positions);
  uint64_t word = (first + 15) / 16;
  const uint64_t lastWord = end == total ? (end + 15) / 16 : end / 16;
  for (; word < lastWord; ++word) {
    out_.words[word] = wordAt(chunk, static_cast<int64_t>(16 * word - first));
  }
}

// The words across the chunks' edges, from every chunk they hold positions of.
void ParallelScan::finish() {
  for (size_t i = 1; i < chunks_.size(); ++i) {
    const uint64_t first = chunks_[i]->firstPosition;
    if (first % 16 == 0 || first == static_cast<uint64_t>(out_.positions)) continue;
    const uint64_t word = first / 16;
    uint32_t value = 0;
    for (const auto& chunk : chunks_) {
      const uint64_t begin = chunk->firstPosition, end = begin + static_cast<uint64_t>(chunk->scan.positions);
      if (begin < 16 * word + 16 && end > 16 * word) {
        value |= wordAt(*chunk, static_cast<int64_t>(16 * word) - static_cast<int64_t>(begin));
      }
    }
    out_.words[word] = value;
  }
  chunks_.clear();
}
