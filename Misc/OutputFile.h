#pragma once
// An output file written with direct, checked writes. Used where a whole
// output is produced in a few large pieces, so a stream buffer only adds a copy.

#include <cstddef>
#include <string>

// Writes all `size` bytes to descriptor `fd`, retrying short writes and
// interruptions. False on any failure.
bool writeFully(int fd, const void* data, size_t size);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates or truncates `path` for writing. False when that fails.
  bool create(const std::string& path);
  // Writes from now on to the open descriptor `fd` of the file `path`, which
  // the object then owns.
  void adopt(int fd, const std::string& path);
  // Appends `size` bytes. Once a write fails, the file stays failed.
  bool write(const void* data, size_t size);
  // Closes the file. True only when every write and the close succeeded.
  bool close();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
  std::string path_;
};
