#include "PackTool/GenomeInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "PackTool/GzipInput.h"
#include "PackTool/SetWriter.h"

namespace {

// No text a gzip file inflates to is refused for its size: the members share it.
constexpr size_t unboundedText = SIZE_MAX / 4;

bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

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

std::vector<MemberShare> planTextMembers(const GenomeInput& input, uint64_t limit) {
  const unsigned char* const data = input.data();
  const size_t size = input.size();
  MemberPlanner planner(limit);
  size_t recordBegin = 0, bodyBegin = SIZE_MAX;  // bodyBegin: past the header's line feed, once seen
  uint64_t skipped = 0;  // line feeds of the body that follow a letter
  auto addRecord = [&](size_t end) {
    const uint64_t positions = bodyBegin == SIZE_MAX ? 0 : end - bodyBegin - skipped;
    if (!planner.add(recordBegin, positions)) {
      const size_t headerEnd = bodyBegin == SIZE_MAX ? end : bodyBegin - 1;
      failRecordTooLarge({reinterpret_cast<const char*>(data + recordBegin), headerEnd - recordBegin}, positions,
                         limit, input.path());
    }
  };
  for (size_t at = 0; at < size;) {
    const void* found = std::memchr(data + at, '\n', size - at);
    if (!found) break;
    const size_t lf = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
    at = lf + 1;
    if (bodyBegin == SIZE_MAX) {
      bodyBegin = lf + 1;  // the header line ends here
    } else if (lf > bodyBegin && data[lf - 1] != '\n') {
      ++skipped;
    }
    if (at < size && data[at] == '>') {
      addRecord(at);
      recordBegin = at;
      bodyBegin = SIZE_MAX;
      skipped = 0;
    }
  }
  addRecord(size);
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
  const int fd = createTemporaryFile(scratchFinal, scratchRegistration_, scratchPath_);
  if (fd < 0) fail("Error in squash: could not open file " + scratchFinal);
  bool written = true;
  {
    InflatedPieces pieces(data_, size_, unboundedText, path_, threads);
    for (;;) {
      written = written && writeAll(fd, pieces.data(), pieces.size());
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
  if (!file.open(inputPath) || !file.map() || !hasTwoBitSignature(file.begin(), file.mappedSize())) return false;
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
