#pragma once
// One output file named on the command line (PackTool/OutputTarget.h: "-",
// a symlink, a device...). A file that is replaced appears whole or not at
// all: it is written under a temporary name in its own directory (hidden,
// DIR/.NAME.TAG, so the rename cannot cross a file system), registered for
// clean-up (PackTool/TempFiles.h) while it exists, and renamed over the final
// path only once written and closed without error. An existing file of that
// name stays as it was until then, and is left so on any failure. Standard
// output, a device, a FIFO or a socket is written in place instead. The
// temporary files are AtomicSet's (createTemporaryFile); those of writers of
// the same name that were killed are removed when the file is opened.
//
// Nothing here prints or ends the process: every call reports failure.

#include <cstddef>
#include <string>

#include "Misc/OutputFile.h"
#include "PackTool/OutputTarget.h"
#include "PackTool/TempFiles.h"

class AtomicFile {
 public:
  explicit AtomicFile(std::string name) : name_(std::move(name)) {}
  // Removes the temporary file of a file that was not committed.
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The name given.
  const std::string& name() const { return name_; }
  // Follows the name to the file written and opens it: a temporary file for
  // a file to replace. False when that fails; nothing is changed then.
  bool open();
  // Appends `size` bytes. Once a write fails, the file stays failed.
  bool write(const void* data, size_t size);
  // Closes the file and, for a file replaced, renames it into place. False
  // when a write, the close or the rename failed (or the process is ending);
  // the temporary file is gone then and the old file unchanged.
  bool commit();
  // Closes and removes the temporary file.
  void discard();

  // For a file that is replaced: the temporary file's descriptor while it is
  // open, holding the exclusive flock it is written under; -1 otherwise.
  int lockedDescriptor() const { return open_ ? lockFd_ : -1; }
  // commit(), handing that descriptor to the caller (who closes it) instead
  // of closing it, so that the file in place is still under the lock; -1
  // when the commit failed or the file was not replaced.
  int commitKeepingLock();

 private:
  std::string name_;
  OutputTarget target_;
  std::string tempPath_;  // empty while there is no temporary file
  int lockFd_ = -1;       // a duplicate of the temporary file's descriptor: it keeps its lock until the rename
  TempFileRegistration registration_;
  OutputFile file_;
  bool open_ = false;
  bool keepLock_ = false;
  int keptLockFd_ = -1;  // the descriptor commitKeepingLock() hands over
};
