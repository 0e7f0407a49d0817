#pragma once
// The independent programs some tests compare against, found where Debian
// installs them: a test skips, naming the package, when one is absent.

#include <string>

#include "support/RunTool.h"

// The path of `program` in /usr/bin or /usr/local/bin; empty when it is in neither.
inline std::string peerPath(const std::string& program) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/"})
    if (fileExists(folder + program)) return folder + program;
  return "";
}
