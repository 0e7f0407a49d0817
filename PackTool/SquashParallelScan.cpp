#include "PackTool/SquashParallelScan.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Misc/Fail.h"

namespace {

// How far a cut looks back for the start of its line, and forward for a
// line that takes a cut: a text of longer lines is not cut there.
constexpr size_t lineSearch = size_t{1} << 20;
// The text a chunk's words are sized for: a chunk of a few MiB gets words
// for at least 16 MiB, so that they come in huge pages
// (PackTool/HugePageAllocator.h) and their page faults and release cost
// next to nothing. Only the words filled become resident.
size_t sizedText(size_t text) {
  constexpr size_t leastSizedText = (hugepages::smallestMappedBlock + 64) * 4;
  return text >= hugepages::smallestMappedBlock ? std::max(text, leastSizedText) : text;
}

// How far a cut moves forward to a position that is a multiple of 16.
constexpr size_t longestCutMove = 4096;

// The line feeds of p[0..size), and whether the bytes hold no '>' and no two
// line feeds in a row (p[-1], which must exist, counted in).
struct PlainCount {
  uint64_t lineFeeds = 0;
  bool plain = true;
};
PlainCount countPlain(const unsigned char* p, size_t size) {
  PlainCount count;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n'), header = _mm_set1_epi8('>'), zero = _mm_setzero_si128();
  __m128i feeds = zero, refused = zero, totals = zero;  // feeds: one count per byte lane, up to 255
  unsigned lanesFull = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const __m128i feed = _mm_cmpeq_epi8(v, lineFeed);
    feeds = _mm_sub_epi8(feeds, feed);
    refused = _mm_or_si128(refused, _mm_or_si128(_mm_cmpeq_epi8(v, header),
                                                 _mm_and_si128(feed, _mm_cmpeq_epi8(before, lineFeed))));
    if (++lanesFull == 255) {
      totals = _mm_add_epi64(totals, _mm_sad_epu8(feeds, zero));
      feeds = zero;
      lanesFull = 0;
      if (_mm_movemask_epi8(refused) != 0) return {0, false};
    }
  }
  totals = _mm_add_epi64(totals, _mm_sad_epu8(feeds, zero));
  count.lineFeeds = static_cast<uint64_t>(_mm_cvtsi128_si64(totals)) +
                    static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(totals, totals)));
  count.plain = _mm_movemask_epi8(refused) == 0;
#endif
  for (; i < size; ++i) {
    const bool feed = p[i] == '\n';
    if (p[i] == '>' || (feed && p[i - 1] == '\n')) count.plain = false;
    count.lineFeeds += feed ? 1 : 0;
  }
  return count;
}

}  // namespace

ParallelScan::ParallelScan(const unsigned char* data, size_t size, size_t firstLineEnd, size_t chunks,
                           SquashScan& out, size_t smallestChunk, SquashScanFunction kernel)
    : data_(data), size_(size), firstLineEnd_(firstLineEnd), kernel_(kernel), out_(out), held_(out.limits) {
  findCuts(std::max<size_t>(chunks, 1), std::max<size_t>(smallestChunk, 1));
  // The last chunk needs no count: nothing is placed after it.
  chunks_.back()->counting = true;
  chunks_.back()->plain = true;
  if (++counted_ == chunks_.size()) placeCuts();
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

void ParallelScan::countChunk(size_t i) {
  Chunk& chunk = *chunks_[i];
  if (chunk.counting.exchange(true)) return;
  const size_t begin = i == 0 ? firstLineEnd_ + 1 : chunk.begin;
  const PlainCount count = countPlain(data_ + begin, chunk.end - begin);
  chunk.plain = count.plain;
  chunk.counted = chunk.end - begin - count.lineFeeds;
  if (++counted_ == chunks_.size()) placeCuts();
}

void ParallelScan::ensurePlaced() {
  if (placed_.load(std::memory_order_acquire)) return;
  for (size_t i = 0; i < chunks_.size(); ++i) countChunk(i);
  placed_.wait(false, std::memory_order_acquire);
}

bool ParallelScan::wordsInPlace() {
  ensurePlaced();
  return inPlace_;
}

// Moves the cut at the start of chunk i (> 0), which follows `position`
// positions, forward to the first cut point whose position is a multiple of
// 16, over plain text within longestCutMove bytes and before the next cut;
// sets `position` to the cut's. False when there is none.
bool ParallelScan::moveCut(size_t i, uint64_t& position) {
  const size_t limit = std::min({i + 1 < chunks_.size() ? chunks_[i + 1]->begin : size_,
                                 chunks_[i]->begin + longestCutMove, size_});
  for (size_t at = chunks_[i]->begin; at < limit; ++at) {
    const unsigned char c = data_[at], before = data_[at - 1];
    if (c == '>') return false;
    if (c == '\n') {
      if (before == '\n') return false;
      continue;
    }
    if (position % 16 == 0 && before != '\n') {
      chunks_[i - 1]->end = at;
      chunks_[i]->begin = at;
      return true;
    }
    ++position;
  }
  return false;
}

void ParallelScan::placeCuts() {
  bool inPlace = std::all_of(chunks_.begin(), chunks_.end(), [](const auto& chunk) { return chunk->plain; });
  // Where a cut cannot move, every cut stays: the chunks' bounds change only
  // once all moves are known.
  std::vector<size_t> bounds;
  for (const auto& chunk : chunks_) bounds.push_back(chunk->begin);
  uint64_t counted = 0;  // positions before the cut as it was
  for (size_t i = 1; inPlace && i < chunks_.size(); ++i) {
    counted += chunks_[i - 1]->counted;
    uint64_t position = counted;
    inPlace = moveCut(i, position);
    chunks_[i]->firstPosition = position;
    chunks_[i - 1]->positions = position - chunks_[i - 1]->firstPosition;
  }
  if (!inPlace) {
    for (size_t i = 0; i < chunks_.size(); ++i) {
      chunks_[i]->begin = bounds[i];
      if (i > 0) chunks_[i - 1]->end = bounds[i];
    }
  } else {
    placedWords_.resize(size_ / 16 + 4);
  }
  inPlace_ = inPlace;
  placed_.store(true, std::memory_order_release);
  placed_.notify_all();
}

void ParallelScan::scanChunk(size_t i) {
  ensurePlaced();
  Chunk& chunk = *chunks_[i];
  const size_t textSize = i == 0 ? chunk.end : chunk.end - chunk.begin + 1;
  size_t sized = sizedText(textSize);
  if (inPlace_) {
    // Sized for the chunk's text alone, in the array of the whole text.
    const size_t first = static_cast<size_t>(chunk.firstPosition / 16);
    chunk.scan.words = SquashScan::Words(
        HugePageAllocator<uint32_t>(placedWords_.data() + first, placedWords_.size() - first));
    sized = textSize;
  }
  chunk.scan.limits = out_.limits;  // the header limit; held_ counts the others for all chunks
  if (i == 0) {
    SquashScanner scanner(chunk.scan, sized, firstLineEnd_, kernel_);
    scanInSlices(scanner, data_, chunk.end, chunk.scan, held_);
  } else {
    // From the byte before the cut, taken for the line feed of an empty comment line.
    SquashScanner scanner(chunk.scan, sized, 0, kernel_);
    scanInSlices(scanner, data_ + chunk.begin - 1, textSize, chunk.scan, held_, true);
  }
  chunk.words = chunk.scan.words.data();
  chunk.wordCount = chunk.scan.words.size();
  chunk.scanned.store(true, std::memory_order_release);
  chunk.scanned.notify_all();
}

std::span<uint32_t> ParallelScan::joinChunk(size_t i) {
  ensurePlaced();
  if (i > 0) chunks_[i - 1]->scan = SquashScan();  // its words are out
  Chunk& chunk = *chunks_[i];
  chunk.scanned.wait(false, std::memory_order_acquire);
  if (stopped() != ScanStop::none) return {};  // the chunks may be incomplete: nothing more to join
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
  if (!inPlace_) return shiftWords(chunk, first, count);
  const bool last = i + 1 == chunks_.size();
  checkPrecondition(chunk.words == placedWords_.data() + first / 16 && first == chunk.firstPosition &&
                        (last || count == chunk.positions),
                    "parallel scan: a chunk's words in place");
  return {chunk.scan.words.data(), chunk.scan.words.size()};
}

std::span<const uint32_t> ParallelScan::scannedWords(size_t i) {
  ensurePlaced();
  Chunk& chunk = *chunks_[i];
  chunk.scanned.wait(false, std::memory_order_acquire);
  return {chunk.words, chunk.wordCount};
}

std::span<uint32_t> ParallelScan::shiftWords(Chunk& chunk, uint64_t first, uint64_t count) {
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
  if (inPlace_) {
    chunks_.back()->scan = SquashScan();
    return {};  // the last chunk's scan left-aligned it
  }
  chunks_.clear();
  if (positions_ % 16 == 0) return {};
  return {&partialWord_, 1};
}

void ParallelScan::scanAll() {
  for (size_t i = 0; i < chunks_.size(); ++i) scanChunk(i);
  if ((out_.stopped = stopped()) != ScanStop::none) return;
  for (size_t i = 0; i < chunks_.size(); ++i) {
    std::span<uint32_t> words = joinChunk(i);
    if (!inPlace_) out_.words.insert(out_.words.end(), words.begin(), words.end());
  }
  if (inPlace_) {
    placedWords_.resize(static_cast<size_t>((positions_ + 15) / 16));
    out_.words = std::move(placedWords_);
  }
  std::span<uint32_t> last = lastWord();
  out_.words.insert(out_.words.end(), last.begin(), last.end());
}

void ParallelScan::joinRecords(Chunk& chunk) {
  ExtraRecords& records = chunk.scan.records;
  if (out_.records.empty()) {
    out_.records = std::move(records);
    return;
  }
  size_t from = 0;
  if (!out_.records.empty() && !records.empty()) {
    const ExtraRecordView more = records.front();
    ExtraRecords::Fixed& record = out_.records.last();
    // The record's first line has not ended while its line width is all of it.
    if (record.lineWidth == record.length) record.lineWidth += more.lineWidth;
    out_.records.continueLast(more);
    from = 1;
  }
  out_.records.append(records, from);
}

void ParallelScan::joinIndex(const Chunk& chunk, uint64_t firstPosition) {
  if (chunk.scan.indexEntries == 0) return;
  std::string_view lines(chunk.scan.index);
  lines.remove_prefix(lines.find('\n') + 1);  // the comment line's entry, "0\t"
  if (out_.indexEntries == 0) {
    const auto* comment = reinterpret_cast<const char*>(data_);
    std::string_view word(comment, firstLineEnd_);
    appendIndexLine(out_.index, 0, word.substr(0, word.find(' ')));
    ++out_.indexEntries;
  }
  while (!lines.empty()) {
    const size_t tab = lines.find('\t'), end = lines.find('\n');
    uint64_t position = 0;
    std::from_chars(lines.data(), lines.data() + tab, position);
    appendIndexLine(out_.index, position + firstPosition, lines.substr(tab + 1, end - tab - 1));
    lines.remove_prefix(end + 1);
    ++out_.indexEntries;
  }
}
