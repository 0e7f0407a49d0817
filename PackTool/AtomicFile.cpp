#include "PackTool/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "Misc/OutputFile.h"

namespace {

// Distinct across threads and processes: pid, a process-wide counter and the
// clock, mixed into 8 characters.
std::string uniqueTag() {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) << 20) ^
               static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32);
  x ^= x >> 31;
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string tag;
  for (int i = 0; i < 8; ++i, x /= 62) tag += letters[x % 62];
  return tag;
}

// DIR/.NAME.TAG: hidden, in the same file system as the final file (so the
// rename cannot fail for crossing one), and within the name length limit.
std::string tempPathFor(const std::string& finalPath) {
  constexpr size_t longestKeptName = 200;
  size_t slash = finalPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = finalPath.substr(nameStart, longestKeptName);
  return finalPath.substr(0, nameStart) + "." + name + "." + uniqueTag();
}

// An existing file at `path` must be one this process may write; it is only
// looked at, so nothing watching it sees an open. It takes two looks, and a
// concurrent squash of the same name may remove the file (a stale record
// index) between them: a file gone at either look is a name free to take.
bool canReplace(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno == ENOENT;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return !S_ISDIR(info.st_mode);
}

}  // namespace

int createTemporaryFileFor(const std::string& finalPath, TempFileRegistration& registration, std::string& tempPath) {
  if (!canReplace(finalPath)) return -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = tempPathFor(finalPath);
    if (!registration.claim(temp)) return -1;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      tempPath = std::move(temp);
      return fd;
    }
    registration.release();
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool AtomicFile::open() {
  if (fd_ >= 0) return false;
  fd_ = createTemporaryFileFor(finalPath_, registration_, tempPath_);
  failed_ = false;
  return fd_ >= 0;
}

bool AtomicFile::write(const void* data, size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!writeFully(fd_, data, size)) failed_ = true;
  return !failed_;
}

bool AtomicFile::commit() {
  if (fd_ < 0) return false;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  bool committed = closed && !failed_;
  if (committed) {
    CommitScope scope;
    committed = scope.entered() && ::rename(tempPath_.c_str(), finalPath_.c_str()) == 0;
    if (committed) {
      tempPath_.clear();
      registration_.release();
    }
  }
  if (!committed) discard();
  return committed;
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  registration_.release();
}
