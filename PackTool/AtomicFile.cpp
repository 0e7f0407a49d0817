#include "PackTool/AtomicFile.h"

#include <unistd.h>

#include "Misc/OutputFile.h"
#include "PackTool/AtomicSet.h"

bool AtomicFile::open() {
  if (fd_ >= 0 || !canReplace(finalPath_)) return false;
  fd_ = createTemporaryFile(finalPath_, registration_, tempPath_);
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
