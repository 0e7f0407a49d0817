#include "Misc/detail/SetLayout.h"

#include "Misc/detail/CpuFeatures.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(PACKTOOL_HAS_SSE2)
#include <emmintrin.h>
#endif

namespace packutils::detail {

namespace {

// Enough for the comment line of most sets in one read; longer lines take more.
constexpr size_t firstLineChunkSize = 4096;
constexpr size_t maxPositionDigits = 10;  // 2^32 - 1

// A descriptor closed however its holder is left, a failure handler's
// exception included.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool parsePosition(const unsigned char*& p, const unsigned char* end, uint64_t& value) {
  const unsigned char* start = p;
  value = 0;
  while (p < end && *p >= '0' && *p <= '9' && p - start < static_cast<ptrdiff_t>(maxPositionDigits))
    value = value * 10 + static_cast<uint64_t>(*p++ - '0');
  return p > start && (p == end || *p < '0' || *p > '9');
}

}  // namespace

bool splitRegionFile(const unsigned char* bytes, size_t size, RegionFileParts& parts) {
  const unsigned char* lineFeed = findCommentLineEnd(bytes, size);
  if (!lineFeed) return false;
  parts.commentLength = static_cast<size_t>(lineFeed - bytes);
  uint64_t count = 0;
  if (!countRegionRecords(size, parts.commentLength, count)) return false;
  parts.records = lineFeed + 1;
  parts.recordCount = static_cast<size_t>(count);
  return true;
}

SetDamage findDamage(const SquashedSetView& set) {
  uint64_t previousEnd = 0;
  for (size_t k = 0; k < set.recordCount; ++k) {
    ValidRegion region = set.region(k);
    if (region.first > region.last || (k > 0 && region.first < previousEnd)) return SetDamage::regionFile;
    previousEnd = uint64_t{region.last} + 1;
  }
  // Records increase, so the last one reaches furthest.
  if (previousEnd > set.positionCapacity()) return SetDamage::packedFile;
  return SetDamage::none;
}

namespace {
// The first record k of `set` for which before(region(k)) is false; before
// must hold for a prefix of the records only.
template <class Before>
size_t firstRegionNotBefore(const SquashedSetView& set, Before before) {
  size_t low = 0, high = set.recordCount;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (before(set.region(middle)))
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}
}  // namespace

size_t firstRegionEndingAtOrAfter(const SquashedSetView& set, uint64_t position) {
  return firstRegionNotBefore(set, [position](ValidRegion r) { return r.last < position; });
}

size_t firstRegionStartingAtOrAfter(const SquashedSetView& set, uint64_t position) {
  return firstRegionNotBefore(set, [position](ValidRegion r) { return r.first < position; });
}

uint64_t countValidPositions(const SquashedSetView& set, size_t& k, uint64_t begin, uint64_t end) {
  uint64_t count = 0;
  for (; k < set.recordCount; ++k) {
    const ValidRegion region = set.region(k);
    if (region.first >= end) break;
    const uint64_t regionEnd = uint64_t{region.last} + 1;
    if (regionEnd > begin) count += std::min(regionEnd, end) - std::max(uint64_t{region.first}, begin);
    if (regionEnd > end) break;  // the next range may still take a part of it
  }
  return count;
}

std::string_view recordNameOf(std::string_view firstWord) {
  if (firstWord.starts_with('>')) firstWord.remove_prefix(1);
  // A plain loop: find_first_of searches its set once per character.
  size_t length = 0;
  while (length < firstWord.size() && firstWord[length] != ' ' && firstWord[length] != '\t') ++length;
  return firstWord.substr(0, length);
}

std::string_view recordNameOfHeader(std::string_view header) {
  if (header.starts_with('>')) header.remove_prefix(1);
  if (header.ends_with('\r')) header.remove_suffix(1);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t begin = 0;
  while (begin < header.size() && blank(header[begin])) ++begin;
  size_t end = begin;
  while (end < header.size() && !blank(header[end])) ++end;
  return header.substr(begin, end - begin);
}

namespace {

uint64_t loadWord(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The number of leading decimal digits of the 16 bytes at `p`, 16 when all are.
size_t leadingDigits16(const unsigned char* p) {
#if defined(PACKTOOL_HAS_SSE2)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(bytes, _mm_set1_epi8('9' + 1)));
  const unsigned nonDigits = ~static_cast<unsigned>(_mm_movemask_epi8(digit)) & 0xFFFFu;
  return static_cast<size_t>(std::countr_zero(nonDigits | 0x10000u));
#else
  size_t count = 0;
  while (count < 16 && p[count] >= '0' && p[count] <= '9') ++count;
  return count;
#endif
}

// The first byte in [p, end) that is a line feed or, with `orBlank`, a tab
// or a space (a byte that ends a name); null when there is none.
const unsigned char* findLineEnd(const unsigned char* p, const unsigned char* end, bool orBlank) {
#if defined(PACKTOOL_HAS_SSE2)
  // Lines are short: an inline 16-byte step beats a call per line.
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i found = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'));
    if (orBlank)
      found = _mm_or_si128(found, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                               _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
    if (const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(found))) return p + std::countr_zero(hits);
  }
#endif
  if (!orBlank) return static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  for (; p < end; ++p)
    if (*p == '\n' || *p == '\t' || *p == ' ') return p;
  return nullptr;
}

const unsigned char* findLineFeed(const unsigned char* p, const unsigned char* end) { return findLineEnd(p, end, false); }

// A line's position, comparable without converting it: its digit count
// (without leading zeros), then its digits as big-endian words, first digit
// most significant, zeros after the last. Keys order as the positions do.
struct PositionKey {
  uint64_t count = 0, high = 0, low = 0;
  bool operator<(const PositionKey& o) const {
    return count != o.count ? count < o.count : high != o.high ? high < o.high : low < o.low;
  }
};

// Which bytes of the two words hold digits, by digit count (at most 10).
constexpr std::array<uint64_t, 11> highDigitBytes = {0, 0xFFull << 56, 0xFFFFull << 48, 0xFFFFFFull << 40,
                                                     0xFFFFFFFFull << 32, 0xFFFFFFFFFFull << 24,
                                                     0xFFFFFFFFFFFFull << 16, 0xFFFFFFFFFFFFFFull << 8,
                                                     ~0ull, ~0ull, ~0ull};
constexpr std::array<uint64_t, 11> lowDigitBytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFull << 56, 0xFFFFull << 48};

PositionKey digitsKey(const unsigned char* digits, size_t count) {
  static_assert(std::endian::native == std::endian::little);
  return {count, __builtin_bswap64(loadWord(digits)) & highDigitBytes[count],
          __builtin_bswap64(loadWord(digits + 8)) & lowDigitBytes[count]};
}

// The key of the position that starts the line at `p`, followed by its tab.
// Needs 16 readable bytes at `p`.
bool readPositionKey(const unsigned char* p, PositionKey& key) {
  const size_t count = leadingDigits16(p);
  if (count == 0 || count > maxPositionDigits || p[count] != '\t') return false;
  if (count == 1 || *p != '0') {
    key = digitsKey(p, count);
    return true;
  }
  size_t skipped = 0;  // rare: leading zeros, read as the number they spell
  while (count - skipped > 1 && p[skipped] == '0') ++skipped;
  unsigned char digits[16] = {};
  std::memcpy(digits, p + skipped, count - skipped);
  key = digitsKey(digits, count - skipped);
  return true;
}

// A line read digit by digit, where fewer than 16 bytes are left.
bool readPositionValue(const unsigned char* p, const unsigned char* end, uint64_t& value) {
  return parsePosition(p, end, value) && p < end && *p == '\t';
}

}  // namespace

namespace {

constexpr size_t blockSize = 64;

// Bit i set where block[i] is a line feed; `count` (<= 64) bytes are there.
uint64_t lineFeedBits(const unsigned char* block, size_t count) {
  unsigned char padded[blockSize];
  if (count < blockSize) {
    std::memset(padded, 0, sizeof padded);
    block = static_cast<const unsigned char*>(std::memcpy(padded, block, count));
  }
#if defined(PACKTOOL_HAS_SSE2)
  uint64_t bits = 0;
  for (size_t i = 0; i < blockSize; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))))} << i;
  }
  return bits;
#else
  uint64_t bits = 0;
  for (size_t i = 0; i < blockSize; ++i) bits |= uint64_t{block[i] == '\n'} << i;
  return bits;
#endif
}

}  // namespace

bool checkRecordIndex(const unsigned char* text, size_t size, uint64_t positionLimit, RecordIndexLines& lines) {
  lines = {};
  lines.text = text;
  lines.size = size;
  lines.strideStarts.reserve(size / (16 * RecordIndexLines::lineStride) + 1);  // lines are rarely shorter
  const unsigned char* const end = text + size;
  size_t count = 0, lineStart = 0;
  auto startLine = [&](size_t at) {
    if (count % RecordIndexLines::lineStride == 0) lines.strideStarts.push_back(static_cast<uint32_t>(at));
  };
  // The line feeds of 64 bytes at a time, then one short check per line that
  // starts 16 bytes or more before the end: its position (ended by the line's
  // tab, which comes before the line feed that ends it) compared with the one
  // before without converting either.
  const size_t wideEnd = size >= 16 ? size - 15 : 0;
  PositionKey previous;
  size_t lastWide = 0;
  for (size_t block = 0; block < size && lineStart < wideEnd; block += blockSize) {
    uint64_t bits = lineFeedBits(text + block, std::min(blockSize, size - block));
    for (; bits != 0 && lineStart < wideEnd; bits &= bits - 1) {
      startLine(lineStart);
      PositionKey key;
      if (!readPositionKey(text + lineStart, key) || key < previous) return false;
      previous = key;
      lastWide = lineStart;
      ++count;
      lineStart = block + static_cast<size_t>(std::countr_zero(bits)) + 1;
    }
  }
  // The last lines (and a line without a line feed) digit by digit.
  uint64_t last = 0;
  if (count > 0 && !readPositionValue(text + lastWide, end, last)) return false;
  for (size_t at = lineStart; at < size; ++count) {
    startLine(at);
    uint64_t position = 0;
    const unsigned char* lineFeed = findLineFeed(text + at, end);
    if (!lineFeed || !readPositionValue(text + at, end, position) || position < last) return false;
    last = position;
    at = static_cast<size_t>(lineFeed + 1 - text);
  }
  lines.lineCount = count;
  // Positions never decrease, so the last one is the largest.
  uint64_t first = 0;
  return count > 0 && readPositionValue(text, end, first) && first == 0 && last <= positionLimit;
}

size_t RecordIndexLines::lineAt(size_t offset) const {
  const size_t stride =
      static_cast<size_t>(std::upper_bound(strideStarts.begin(), strideStarts.end(), offset) - strideStarts.begin()) - 1;
  size_t line = stride * lineStride;
  for (const unsigned char* p = text + strideStarts[stride]; p < text + offset; ++line)
    p = findLineFeed(p, text + size) + 1;
  return line;
}

RecordIndexLine readRecordIndexLine(const RecordIndexLines& lines, size_t offset) {
  const unsigned char* p = lines.text + offset;
  const unsigned char* const end = lines.text + lines.size;
  // A checked line: digits up to its tab.
  uint64_t position = 0;
  if (end - p >= 16) {
    for (const unsigned char* digitsEnd = p + leadingDigits16(p); p < digitsEnd; ++p)
      position = position * 10 + static_cast<uint64_t>(*p - '0');
  } else {
    parsePosition(p, end, position);
  }
  const unsigned char* name = ++p;
  if (name < end && *name == '>') ++name;
  // The name runs to the line feed as a rule; a tab or space ends it sooner.
  const unsigned char* nameEnd = findLineEnd(name, end, true);
  const unsigned char* lineFeed = *nameEnd == '\n' ? nameEnd : findLineFeed(nameEnd, end);
  RecordIndexLine line;
  line.first = static_cast<uint32_t>(position);
  line.name = std::string_view(reinterpret_cast<const char*>(name), static_cast<size_t>(nameEnd - name));
  line.next = static_cast<size_t>(lineFeed + 1 - lines.text);
  return line;
}

SetEndRead readSetEnd(const std::string& path, uint32_t& end) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return SetEndRead::openFailed;
  const off_t fileSize = ::lseek(fd.get(), 0, SEEK_END);
  if (fileSize < 0) return SetEndRead::seekFailed;

  unsigned char chunk[firstLineChunkSize];
  off_t chunkOffset = 0;
  ssize_t chunkBytes = 0;
  const unsigned char* lineBreak = nullptr;
  while (!lineBreak) {
    chunkBytes = ::pread(fd.get(), chunk, sizeof chunk, chunkOffset);
    if (chunkBytes < 0) return SetEndRead::readFailed;
    if (chunkBytes == 0) return SetEndRead::damaged;
    lineBreak = findCommentLineEnd(chunk, static_cast<size_t>(chunkBytes));
    if (!lineBreak) chunkOffset += chunkBytes;
  }
  uint64_t recordCount = 0;
  if (!countRegionRecords(static_cast<uint64_t>(fileSize), static_cast<uint64_t>(chunkOffset + (lineBreak - chunk)),
                          recordCount))
    return SetEndRead::damaged;

  end = 0;
  if (recordCount > 0) {
    unsigned char record[regionRecordSize];
    const off_t recordOffset = fileSize - static_cast<off_t>(regionRecordSize);
    if (recordOffset >= chunkOffset && fileSize <= chunkOffset + chunkBytes)
      std::memcpy(record, chunk + (recordOffset - chunkOffset), regionRecordSize);  // small file: already read
    else if (::pread(fd.get(), record, regionRecordSize, recordOffset) != static_cast<ssize_t>(regionRecordSize))
      return SetEndRead::readFailed;
    end = readRegionRecord(record).last + 1;
  }
  return SetEndRead::ok;
}

}  // namespace packutils::detail
