#pragma once
// One output file that appears whole or not at all: written under a temporary
// name in its own directory (hidden, DIR/.NAME.TAG, so the rename cannot
// cross a file system), registered for clean-up (PackTool/TempFiles.h) while
// it exists, and renamed over the final path only once written and closed
// without error. An existing file of that name stays as it was until then,
// and is left so on any failure. The temporary files are AtomicSet's
// (canReplace, createTemporaryFile).
//
// Nothing here prints or ends the process: every call reports failure.

#include <cstddef>
#include <string>

#include "Misc/OutputFile.h"
#include "PackTool/TempFiles.h"

class AtomicFile {
 public:
  explicit AtomicFile(std::string finalPath) : finalPath_(std::move(finalPath)) {}
  // Removes the temporary file of a file that was not committed.
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& finalPath() const { return finalPath_; }
  // Checks that the final file can be replaced and creates the temporary
  // file. False when either fails; nothing is changed then.
  bool open();
  // Appends `size` bytes. Once a write fails, the file stays failed.
  bool write(const void* data, size_t size);
  // Closes the file and renames it into place. False when a write, the close
  // or the rename failed (or the process is ending); the temporary file is
  // gone then and the old file unchanged.
  bool commit();
  // Closes and removes the temporary file.
  void discard();

 private:
  std::string finalPath_;
  std::string tempPath_;  // empty while there is no temporary file
  TempFileRegistration registration_;
  OutputFile file_;
};
