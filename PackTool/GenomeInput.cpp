#include "PackTool/GenomeInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/GzipInput.h"
#include "PackTool/SetWriter.h"

namespace {

// No text a gzip file inflates to is refused for its size: the members share it.
constexpr size_t unboundedText = SIZE_MAX / 4;

// The header's name as a message shows it: its first word, without '>'.
std::string shownName(std::string_view header) {
  if (header.starts_with('>')) header.remove_prefix(1);
  return std::string(header.substr(0, std::min<size_t>(header.find_first_of(" \t"), 200)));
}

[[noreturn]] void failRecordTooLarge(std::string_view header, uint64_t positions, uint64_t limit,
                                     const std::string& path) {
  fail("Error in squash: record '" + shownName(header) + "' of " + path + " holds " + std::to_string(positions) +
       " positions, more than a set holds (" + std::to_string(limit) + ")");
}

// Hands records to members greedily: the first member that cannot take the
// next record is closed, which, records being kept in order, gives the fewest.
class MemberPlanner {
 public:
  explicit MemberPlanner(uint64_t limit) : limit_(limit) {}
  // Adds the record that begins at `begin` and holds `positions`; false when
  // it alone is over the limit.
  bool add(size_t begin, uint64_t positions) {
    if (positions > limit_) return false;
    if (shares_.empty() || held_ + positions > limit_) {
      if (!shares_.empty()) shares_.back().end = begin;
      shares_.push_back({begin, begin});
      held_ = 0;
    }
    held_ += positions;
    return true;
  }
  std::vector<MemberShare> finish(size_t end) {
    if (!shares_.empty()) shares_.back().end = end;
    return std::move(shares_);
  }

 private:
  uint64_t limit_;
  uint64_t held_ = 0;
  std::vector<MemberShare> shares_;
};

// An upper bound of the positions the scan takes from a record's body
// data[begin, end), the byte before it the header's line feed: its bytes
// less the line feeds that follow a letter, which the scan skips. A line feed
// after a line feed may be a position; all others are not.
uint64_t bodyPositions(const unsigned char* data, size_t begin, size_t end) {
  // 16 bytes a step in the compiler's portable vectors (the width every
  // processor the tool is built for has in one register); each lane counts at
  // most 255 steps before the counts are added up.
  using Lanes = unsigned char __attribute__((vector_size(16)));
  constexpr size_t width = sizeof(Lanes);
  uint64_t lineFeeds = 0, afterLineFeed = 0;
  size_t i = begin;
  while (end - i >= width) {
    Lanes feeds{}, pairs{};
    for (int step = 0; step < 255 && end - i >= width; ++step, i += width) {
      Lanes here, before;
      std::memcpy(&here, data + i, width);
      std::memcpy(&before, data + i - 1, width);
      const Lanes isFeed = reinterpret_cast<Lanes>(here == '\n');  // 0xff or 0 per lane
      const Lanes wasFeed = reinterpret_cast<Lanes>(before == '\n');
      feeds -= isFeed;  // 0xff is -1: one more
      pairs -= isFeed & wasFeed;
    }
    for (size_t lane = 0; lane < width; ++lane) lineFeeds += feeds[lane], afterLineFeed += pairs[lane];
  }
  for (; i < end; ++i) {
    const unsigned isFeed = data[i] == '\n';
    lineFeeds += isFeed;
    afterLineFeed += isFeed & (data[i - 1] == '\n');
  }
  return end - begin - lineFeeds + afterLineFeed;
}

// The start of the record after the one at `begin`: the byte after the next
// line feed that a '>' follows; `size` for the last record. Headers are rare,
// so the search is for '>'.
size_t nextRecord(const unsigned char* data, size_t size, size_t begin) {
  for (size_t at = begin + 1; at < size;) {
    const void* found = std::memchr(data + at, '>', size - at);
    if (!found) break;
    at = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
    if (data[at - 1] == '\n') return at;
    ++at;
  }
  return size;
}

std::vector<MemberShare> planTextMembers(const GenomeInput& input, uint64_t limit) {
  const unsigned char* const data = input.data();
  const size_t size = input.size();
  MemberPlanner planner(limit);
  // A large record is mapped in with one call and let go of once counted, so
  // that planning holds little of the text at a time.
  constexpr size_t largeRecord = size_t{1} << 20;
  for (size_t begin = 0; begin < size;) {
    // A header too long is refused from its first bytes, before any member
    // is written and before its record is searched. Its line feed, when
    // there is one, is the first one of the record: a record ends at a line.
    const size_t searched = std::min(size - begin, longestHeaderLine + 1);
    const void* headerEnd = std::memchr(data + begin, '\n', searched);
    if (!headerEnd && searched > longestHeaderLine) fail(headerTooLong(input.path()));
    const size_t end = nextRecord(data, size, begin);
    if (end - begin >= largeRecord) populateMappedPages(data + begin, end - begin);
    const size_t bodyBegin = headerEnd ? static_cast<size_t>(static_cast<const unsigned char*>(headerEnd) - data) + 1 : end;
    const size_t headerLength = (headerEnd ? bodyBegin - 1 : end) - begin;
    const uint64_t positions = bodyBegin < end ? bodyPositions(data, bodyBegin, end) : 0;
    if (end - begin >= largeRecord) releaseMappedPages(data + begin, end - begin);
    if (!planner.add(begin, positions)) {
      failRecordTooLarge({reinterpret_cast<const char*>(data + begin), headerLength}, positions, limit, input.path());
    }
    begin = end;
  }
  if (size == 0) planner.add(0, 0);
  return planner.finish(size);
}

std::vector<MemberShare> planTwoBitMembers(const GenomeInput& input, uint64_t limit) {
  const TwoBitView& view = input.twoBit();
  MemberPlanner planner(limit);
  for (size_t i = 0; i < view.recordCount(); ++i) {
    const TwoBitRecord& record = view.record(i);
    if (!planner.add(i, record.size)) failRecordTooLarge(record.name, record.size, limit, input.path());
  }
  return planner.finish(view.recordCount());
}

}  // namespace

GenomeInput::GenomeInput(const std::string& inputPath, const std::string& scratchBeside, unsigned threads)
    : path_(inputPath) {
  file_.emplace(inputPath, false);
  std::cerr << "squash: opened file " << inputPath << " of size " << file_->size() << " bytes." << std::endl;
  data_ = file_->data();
  size_ = file_->size();
  if (file_->kind() == SquashInputKind::twoBit) {
    twoBit_ = true;
    view_ = openTwoBitInput(*file_);
    return;
  }
  if (file_->kind() == SquashInputKind::gzip) inflateIntoScratch(scratchBeside, threads);
  std::string commentLine;
  takeCommentLine(data_, size_, inputPath, commentLine);
}

GenomeInput::~GenomeInput() {
  inflated_.reset();
  if (!scratchPath_.empty()) ::unlink(scratchPath_.c_str());
}

void GenomeInput::close() {
  if (inflated_) inflated_->close();
  if (file_) file_->close();
}

void GenomeInput::inflateIntoScratch(const std::string& scratchBeside, unsigned threads) {
  const std::string scratchFinal = scratchBeside + ".inflated";
  removeAbandonedTempFilesOf(scratchFinal);  // what a killed squash of this genome left
  const int fd = createTemporaryFile(scratchFinal, scratchRegistration_, scratchPath_);
  if (fd < 0) fail("Error in squash: could not open file " + scratchFinal);
  bool written = true;
  {
    InflatedPieces pieces(data_, size_, unboundedText, path_, threads);
    for (;;) {
      written = written && writeFully(fd, pieces.data(), pieces.size());
      if (pieces.last()) break;
      pieces.next(pieces.size());
    }
  }
  if (::close(fd) != 0 || !written) fail("Error in squash: could not write file " + scratchPath_);
  file_->close();  // the compressed input is done with: checked now
  file_.reset();
  inflated_.emplace(scratchPath_, false);
  data_ = inflated_->data();
  size_ = inflated_->size();
}

std::vector<MemberShare> planMembers(const GenomeInput& input, uint64_t memberPositions) {
  return input.isTwoBit() ? planTwoBitMembers(input, memberPositions) : planTextMembers(input, memberPositions);
}

bool tooLargeForOneSet(const std::string& inputPath) {
  struct stat info {};
  if (::stat(inputPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;  // squash reports it
  if (info.st_size > maxMappableFileSize) return true;
  MappedFile file;
  if (!file.open(inputPath) || !file.map()) return false;
  const unsigned char* data = file.begin();
  const size_t size = file.mappedSize();
  // The last member holds at least what its size field says, modulo 2^32.
  if (hasGzipMagic(data, size) && size >= 18) return readLittleEndian32(data + size - 4) > largestMemberPositions;
  if (!hasTwoBitSignature(data, size)) return false;
  TwoBitView view;
  std::string why;
  if (!view.open({file.begin(), file.mappedSize()}, why)) return false;  // squash reports it
  uint64_t positions = 0;
  for (const TwoBitRecord& record : view.records()) positions += record.size;
  return positions > largestMemberPositions;
}

namespace {

struct InputTooLargeForSet {};
std::string tooLargeMessage;
void throwWhenTooLarge(std::string_view message, int) {
  if (message == tooLargeMessage) throw InputTooLargeForSet{};
}

}  // namespace

bool readWithinOneSet(const std::string& inputPath, const std::function<void()>& readAsOneSet) {
  tooLargeMessage = "Error in squash: file too large " + inputPath;
  const FailureHandler previous = setFailureHandler(throwWhenTooLarge);
  bool read = true;
  try {
    readAsOneSet();
  } catch (const InputTooLargeForSet&) {
    read = false;
  }
  setFailureHandler(previous);
  return read;
}
