#include "PackTool/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "Misc/OutputFile.h"
#include "PackTool/SetWriter.h"

bool AtomicFile::open() {
  if (open_ || !resolveOutputTarget(name_, target_)) return false;
  int fd = -1;
  switch (target_.kind) {
    case OutputTarget::Kind::standardOutput: fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0); break;
    case OutputTarget::Kind::inPlace: fd = openInPlace(target_.path); break;
    case OutputTarget::Kind::replaced:
      removeAbandonedTempFilesOf(target_.path);
      fd = createTemporaryFile(target_.path, registration_, tempPath_);
      if (fd >= 0) lockFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (fd >= 0 && lockFd_ < 0) {
        ::close(fd);
        discard();
        return false;
      }
      break;
  }
  if (fd < 0) return false;
  file_.adopt(fd, target_.kind == OutputTarget::Kind::replaced ? tempPath_ : target_.path);
  open_ = true;
  return true;
}

bool AtomicFile::write(const void* data, size_t size) { return open_ && file_.write(data, size); }

int AtomicFile::commitKeepingLock() {
  keepLock_ = true;
  const bool committed = commit();
  keepLock_ = false;
  return committed ? std::exchange(keptLockFd_, -1) : -1;
}

bool AtomicFile::commit() {
  if (!open_) return false;
  bool committed = file_.close();
  if (committed && target_.kind == OutputTarget::Kind::replaced) {
    CommitScope scope;
    committed = scope.entered() && ::rename(tempPath_.c_str(), target_.path.c_str()) == 0;
    if (committed) {
      tempPath_.clear();
      registration_.release();
      if (keepLock_) keptLockFd_ = std::exchange(lockFd_, -1);
    }
  }
  if (!committed) discard();
  open_ = false;
  discard();
  return committed;
}

void AtomicFile::discard() {
  file_.close();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  registration_.release();
  open_ = false;
}
