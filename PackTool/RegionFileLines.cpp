#include "PackTool/RegionFileLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Misc/Fail.h"

namespace {
constexpr size_t bufferSize = size_t{64} << 10;
}

RegionFileLines::RegionFileLines(const std::string& path, const char* operation)
    : path_(path), operation_(operation), buffer_(bufferSize) {
  fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) fail(std::string("Error in ") + operation + ": could not open file " + path);
}

RegionFileLines::~RegionFileLines() {
  if (fd_ != STDIN_FILENO) ::close(fd_);
}

bool RegionFileLines::fill() {
  if (atEnd_) return false;
  ssize_t got;
  do {
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) fail(std::string("Error in ") + operation_ + ": could not read file " + path_);
  begin_ = 0;
  end_ = static_cast<size_t>(got);
  atEnd_ = got == 0;
  return !atEnd_;
}

bool RegionFileLines::next(std::string_view& line, bool& cut) {
  line_.clear();
  cut = false;
  for (;;) {
    if (begin_ == end_ && !fill()) {
      line = line_;
      return !line_.empty() || cut;
    }
    const char* from = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const auto* lineFeed = static_cast<const char*>(std::memchr(from, '\n', available));
    const size_t length = lineFeed ? static_cast<size_t>(lineFeed - from) : available;
    begin_ += length + (lineFeed ? 1 : 0);
    if (lineFeed && line_.empty() && !cut) {
      line = std::string_view(from, std::min(length, longestLine));
      cut = length > longestLine;
      return true;
    }
    const size_t room = longestLine - line_.size();
    if (length > room) cut = true;
    line_.append(from, std::min(length, room));
    if (lineFeed) {
      line = line_;
      return true;
    }
  }
}
