/*
 * Holds a flock on the directory part of a base path for the object's lifetime, through one open
 * descriptor.
 */
#include "Misc/SetLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::string directoryOf(const std::string& basePath) {
  size_t slash = basePath.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/set" the slash is at 0 and the substring would be empty, so root is named outright.
  return slash == 0 ? "/" : basePath.substr(0, slash);
}

}  // namespace

SetLock::SetLock(const std::string& basePath, Mode mode) {
  fd_ = ::open(directoryOf(basePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int operation = mode == exclusive ? LOCK_EX : LOCK_SH;
  while (::flock(fd_, operation) != 0 && errno == EINTR) {
  }
}

SetLock::~SetLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}
