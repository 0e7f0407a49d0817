#pragma once
// -o FILE: the data a form writes on standard output goes into FILE instead,
// which appears whole or not at all. Standard output is pointed at a temporary
// file beside FILE (registered for clean-up, so a failure or a signal leaves
// nothing behind and an existing FILE as it was); commit() renames it into
// place once it was written and closed without error.

#include <string>

#include "PackTool/TempFiles.h"

class OutputRedirect {
 public:
  // Points standard output at a new temporary file for `path`. A FILE that
  // cannot be replaced, or a temporary file that cannot be made, ends the
  // process with "Error in OPERATION: could not open file PATH".
  OutputRedirect(const char* operation, std::string path);
  // Without a commit, removes the temporary file.
  ~OutputRedirect();
  OutputRedirect(const OutputRedirect&) = delete;
  OutputRedirect& operator=(const OutputRedirect&) = delete;

  // Closes the temporary file and renames it to FILE. A failure ends the
  // process with "Error in OPERATION: could not write file PATH".
  void commit();

 private:
  const char* operation_;
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;  // the temporary file, also on standard output until the commit
  TempFileRegistration registration_;
  bool committed_ = false;
};
