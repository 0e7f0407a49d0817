#include "Misc/detail/ParallelScan.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// How far a cut looks back for the start of its line, and forward for a
// line that takes a cut: a text of longer lines is not cut there.
constexpr size_t lineSearch = size_t{1} << 20;
// The text a chunk's words are sized for: a chunk of a few MiB gets words
// for at least 16 MiB, so that they come in huge pages
// (Misc/detail/HugePageAllocator.h) and their page faults and release cost
// next to nothing. Only the words filled become resident.
size_t sizedText(size_t text) {
  constexpr size_t leastSizedText = (hugepages::smallestMappedBlock + 64) * 4;
  return text >= hugepages::smallestMappedBlock ? std::max(text, leastSizedText) : text;
}

}  // namespace

ParallelScan::ParallelScan(const unsigned char* data, size_t size, size_t firstLineEnd, size_t chunks,
                           SquashScan& out, size_t smallestChunk, SquashScanFunction kernel)
    : data_(data), size_(size), firstLineEnd_(firstLineEnd), kernel_(kernel), out_(out) {
  findCuts(std::max<size_t>(chunks, 1), std::max<size_t>(smallestChunk, 1));
}

ParallelScan::~ParallelScan() = default;

// The bytes before the cut and at it are taken as plain positions of one line.
bool ParallelScan::isCut(size_t at) const {
  if (at <= firstLineEnd_ + 1 || at >= size_) return false;
  const unsigned char before = data_[at - 1], first = data_[at];
  if (before == '\n' || before == '>' || first == '\n' || first == '>') return false;
  const size_t window = std::min(at - 1 - firstLineEnd_, lineSearch);
  const void* lf = memrchr(data_ + at - 1 - window, '\n', window);
  if (!lf) return false;
  const unsigned char* lineStart = static_cast<const unsigned char*>(lf) + 1;
  return std::memchr(lineStart, '>', static_cast<size_t>(data_ + at - lineStart)) == nullptr;
}

void ParallelScan::findCuts(size_t chunks, size_t smallestChunk) {
  std::vector<size_t> cuts;
  size_t previous = 0;
  for (size_t i = 1; i < chunks; ++i) {
    size_t target = std::max(size_ / chunks * i, previous + smallestChunk);
    if (target >= size_ || size_ - target < smallestChunk) break;
    // At the target itself, or a byte into one of the lines after it.
    size_t at = target;
    while (at < size_ && !isCut(at)) {
      const size_t left = size_ - at;
      const void* lf = std::memchr(data_ + at, '\n', std::min(left, lineSearch));
      if (!lf) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(lf) - data_) + 2;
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
    SquashScanner(chunk.scan, sizedText(chunk.end), firstLineEnd_, kernel_).scan(data_, chunk.end, true);
  } else {
    // From the byte before the cut, taken for the line feed of an empty comment line.
    const size_t textSize = chunk.end - chunk.begin + 1;
    SquashScanner(chunk.scan, sizedText(textSize), 0, kernel_)
        .scan(data_ + chunk.begin - 1, textSize, true);
  }
  chunk.scanned.store(true, std::memory_order_release);
  chunk.scanned.notify_all();
}

std::span<uint32_t> ParallelScan::joinChunk(size_t i) {
  if (i > 0) chunks_[i - 1].reset();  // its words are out
  Chunk& chunk = *chunks_[i];
  chunk.scanned.wait(false, std::memory_order_acquire);
  const uint64_t first = positions_;
  const uint64_t count = static_cast<uint64_t>(chunk.scan.positions);
  positions_ += count;
  out_.positions = static_cast<int32_t>(positions_);
  out_.validBases += chunk.scan.validBases;
  if (i == 0) {
    out_.regions = std::move(chunk.scan.regions);
    out_.index = std::move(chunk.scan.index);
    out_.indexEntries = chunk.scan.indexEntries;
  } else {
    joinRuns<ValidRegion>(out_.regions, chunk.scan.regions, first);
    joinIndex(chunk, first);
  }
  joinRecords(chunk);
  // The words shifted right in place to the word of `first`, which then
  // also takes the codes of the positions before.
  SquashScan::Words& words = chunk.scan.words;
  const unsigned shift = 2 * static_cast<unsigned>(first % 16);
  const size_t aligned = static_cast<size_t>((first % 16 + count + 15) / 16);
  if (shift > 0) {
    const size_t original = words.size();
    words.resize(aligned);
    for (size_t j = aligned; j-- > 0;) {
      const uint32_t high = j < original ? words[j] >> shift : 0;
      const uint32_t low = j > 0 && j - 1 < original ? words[j - 1] << (32 - shift) : 0;
      words[j] = high | low;
    }
    if (aligned > 0) words[0] |= partialWord_;
  }
  // A last word that is partial waits for the next chunk's positions.
  size_t final = aligned;
  if (positions_ % 16 != 0 && aligned > 0) {
    partialWord_ = words[aligned - 1];
    final = aligned - 1;
  } else {
    partialWord_ = 0;
  }
  return {words.data(), final};
}

std::span<uint32_t> ParallelScan::lastWord() {
  chunks_.clear();
  if (positions_ % 16 == 0) return {};
  return {&partialWord_, 1};
}

void ParallelScan::scanAll() {
  for (size_t i = 0; i < chunks_.size(); ++i) scanChunk(i);
  for (size_t i = 0; i < chunks_.size(); ++i) {
    std::span<uint32_t> words = joinChunk(i);
    out_.words.insert(out_.words.end(), words.begin(), words.end());
  }
  std::span<uint32_t> last = lastWord();
  out_.words.insert(out_.words.end(), last.begin(), last.end());
}

void ParallelScan::joinRecords(Chunk& chunk) {
  std::vector<ExtraRecord>& records = chunk.scan.records;
  auto from = records.begin();
  if (!out_.records.empty() && from != records.end()) {
    ExtraRecord& record = out_.records.back();
    // The record's first line has not ended while its line width is all of it.
    if (record.lineWidth == record.length) record.lineWidth += from->lineWidth;
    appendRuns(record.lowerCase, from->lowerCase, record.length);
    appendRuns(record.letters, from->letters, record.length);
    record.length += from->length;
    ++from;
  }
  out_.records.insert(out_.records.end(), std::make_move_iterator(from), std::make_move_iterator(records.end()));
}

void ParallelScan::joinIndex(const Chunk& chunk, uint64_t firstPosition) {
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
    out_.index += std::to_string(std::stoull(std::string(lines.substr(0, tab))) + firstPosition);
    out_.index += lines.substr(tab, end + 1 - tab);
    lines.remove_prefix(end + 1);
    ++out_.indexEntries;
  }
}
