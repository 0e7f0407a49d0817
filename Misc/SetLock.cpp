#include "Misc/SetLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "Misc/Fail.h"
#include "Misc/Regions.h"

namespace {

std::string directoryOf(const std::string& basePath) {
  size_t slash = basePath.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/set" the slash is at 0 and the substring would be empty, so root is named outright.
  return slash == 0 ? "/" : basePath.substr(0, slash);
}

bool tryLock(int fd, int operation) {
  int result;
  while ((result = ::flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
  }
  // A file system that refuses flock altogether is used without it.
  return result == 0 || errno != EWOULDBLOCK;
}

}  // namespace

SetLock::SetLock(const std::string& basePath, Mode mode, const char* waiter) {
  fd_ = ::open(directoryOf(basePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const int operation = mode == exclusive ? LOCK_EX : LOCK_SH;
  // Asked again soon (its holders hold it for microseconds as a rule), then
  // less and less often; said once the wait is longer than any holder's
  // ordinary turn.
  const auto start = std::chrono::steady_clock::now();
  bool said = false;
  for (auto pause = std::chrono::milliseconds(1); std::chrono::steady_clock::now() - start < setLockPatience;
       pause = std::min(2 * pause, std::chrono::milliseconds(50))) {
    if (tryLock(fd_, operation)) return;
    if (!said && std::chrono::steady_clock::now() - start >= setLockQuietWait) {
      // Straight to standard error, as failures are: a quiet run that seems
      // to hang says why too.
      std::fprintf(stderr, "%s: waiting for the set lock of %s, held by another process\n", waiter,
                   shownText(directoryOf(basePath)).c_str());
      said = true;
    }
    std::this_thread::sleep_for(pause);
  }
  if (tryLock(fd_, operation)) return;
  ::close(fd_);
  fd_ = -1;
  timedOut_ = true;
}

SetLock::~SetLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor drops the lock
}

std::string lockTimeoutMessage(const char* operation, const std::string& basePath) {
  return std::string("Error in ") + operation + ": the set lock of " + shownText(directoryOf(basePath)) +
         " was held by another process for " + std::to_string(setLockPatience.count()) + " seconds";
}
