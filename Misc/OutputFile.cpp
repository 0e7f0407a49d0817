/*
 * Repeats the system's write until the whole buffer is out, and keeps a failure flag beside the
 * owned descriptor, so that a caller can skip checking single writes and learn the outcome from
 * close.
 */
#include "Misc/OutputFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool writeFully(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero progress counts as failure, since retrying could loop forever.
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool OutputFile::create(const std::string& path) {
  path_ = path;
  failed_ = false;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd_ >= 0;
}

void OutputFile::adopt(int fd, const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  path_ = path;
  failed_ = false;
  fd_ = fd;
}

bool OutputFile::write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!writeFully(fd_, data, size)) failed_ = true;
  return !failed_;
}

bool OutputFile::close() {
  if (fd_ < 0) return false;
  bool closed = ::close(fd_) == 0;
  // Reset even when closing failed, so the destructor does not close that number again.
  fd_ = -1;
  return closed && !failed_;
}
