#include "PackTool/AtomicFile.h"

#include <unistd.h>

#include "Misc/OutputFile.h"
#include "PackTool/SetWriter.h"

bool AtomicFile::open() {
  if (!tempPath_.empty() || !canReplace(finalPath_)) return false;
  const int fd = createTemporaryFile(finalPath_, registration_, tempPath_);
  if (fd < 0) return false;
  file_.adopt(fd, tempPath_);
  return true;
}

bool AtomicFile::write(const void* data, size_t size) { return !tempPath_.empty() && file_.write(data, size); }

bool AtomicFile::commit() {
  if (tempPath_.empty()) return false;
  bool committed = file_.close();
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
  file_.close();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
  tempPath_.clear();
  registration_.release();
}
