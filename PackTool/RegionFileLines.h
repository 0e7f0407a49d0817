#pragma once
// The lines of a region file (--fetch's BED or region list), or of standard
// input, read a buffer at a time, so that memory stays bounded however large
// the file and however long its lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class RegionFileLines {
 public:
  // Lines longer than this are cut to it (and the rest of them skipped).
  static constexpr size_t longestLine = size_t{1} << 20;

  // Reads `path`, or standard input when `path` is "-". A file that cannot be
  // opened fails with "Error in OPERATION: could not open file PATH".
  RegionFileLines(const std::string& path, const char* operation);
  ~RegionFileLines();
  RegionFileLines(const RegionFileLines&) = delete;
  RegionFileLines& operator=(const RegionFileLines&) = delete;

  // The next line, without its line feed; false at the end of the file. The
  // view is valid until the next call. `cut` tells that the line was longer
  // than longestLine. A read error (a directory, an I/O error) fails with
  // "Error in OPERATION: could not read file PATH".
  bool next(std::string_view& line, bool& cut);

 private:
  bool fill();

  std::string path_;
  const char* operation_;
  int fd_ = -1;
  std::vector<char> buffer_;
  size_t begin_ = 0, end_ = 0;  // unread bytes in buffer_
  bool atEnd_ = false;
  std::string line_;  // a line that crosses the end of the buffer
};
