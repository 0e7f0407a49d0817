#pragma once
// -o FILE: the data a form writes on standard output goes into FILE instead
// (PackTool/OutputTarget.h: "-" is standard output itself, a symlink is
// followed, a device, FIFO or socket is written in place). A file replaced
// appears whole or not at all: standard output is pointed at a temporary
// file beside FILE (registered for clean-up, so a failure or a signal leaves
// nothing behind and an existing FILE as it was); commit() renames it into
// place once it was written and closed without error. Temporary files of
// earlier runs for FILE that were killed are removed first.

#include <string>

#include "PackTool/OutputTarget.h"
#include "PackTool/TempFiles.h"

class OutputRedirect {
 public:
  // Points standard output at FILE's temporary file, or at FILE itself where
  // it is written in place. A FILE that cannot be replaced or opened, or a
  // temporary file that cannot be made, ends the process with "Error in
  // OPERATION: could not open file PATH".
  OutputRedirect(const char* operation, std::string path);
  // Without a commit, removes the temporary file.
  ~OutputRedirect();
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;

  // Closes the output and renames a temporary file to FILE. A failure ends
  // the process with "Error in OPERATION: could not write file PATH".
  void commit();

 private:
  const char* operation_;
  std::string path_;
  OutputTarget target_;
  std::string tempPath_;
  int fd_ = -1;      // the output, also on standard output until the commit
  int lockFd_ = -1;  // a duplicate of a temporary file's descriptor: it keeps its lock until the rename
  TempFileRegistration registration_;
  bool committed_ = false;
};
