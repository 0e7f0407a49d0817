#include "Misc/detail/SetLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/types.h>

#include <algorithm>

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

bool parseRecordIndex(const unsigned char* text, size_t size, uint64_t positionLimit, std::vector<SetRecord>& records) {
  records.clear();
  records.reserve(size / 16);  // lines are rarely shorter
  const unsigned char* p = text;
  const unsigned char* const end = text + size;
  uint64_t previous = 0;
  while (p < end) {
    uint64_t position = 0;
    if (!parsePosition(p, end, position) || p == end || *p != '\t') return false;
    if (position > positionLimit || position < previous || (records.empty() && position != 0)) return false;
    ++p;
    if (p < end && *p == '>') ++p;
    const unsigned char* name = p;
    while (p < end && *p != '\n' && *p != '\t' && *p != ' ') ++p;
    const unsigned char* nameEnd = p;
    const auto* lineFeed = p < end && *p == '\n'  // as a rule: the name is all of the line
                               ? p
                               : static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lineFeed) return false;
    SetRecord& record = records.emplace_back();
    record.name = std::string_view(reinterpret_cast<const char*>(name), static_cast<size_t>(nameEnd - name));
    record.first = static_cast<uint32_t>(position);
    previous = position;
    p = lineFeed + 1;
  }
  return !records.empty();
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
