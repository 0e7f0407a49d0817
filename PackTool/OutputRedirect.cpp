#include "PackTool/OutputRedirect.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "Misc/Fail.h"
#include "Misc/Regions.h"
#include "PackTool/SetWriter.h"

OutputRedirect::OutputRedirect(const char* operation, std::string path)
    : operation_(operation), path_(std::move(path)) {
  const std::string failure = std::string("Error in ") + operation_ + ": could not open file " + shownText(path_);
  if (!resolveOutputTarget(path_, target_)) fail(failure);
  if (target_.kind == OutputTarget::Kind::standardOutput) return;
  if (target_.kind == OutputTarget::Kind::inPlace) {
    fd_ = openInPlace(target_.path);
  } else {
    removeAbandonedTempFilesOf(target_.path);
    fd_ = createTemporaryFile(target_.path, registration_, tempPath_);
    if (fd_ >= 0) lockFd_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lockFd_ < 0) fail(failure);
  }
  if (fd_ < 0) fail(failure);
  std::cout.flush();
  if (::dup2(fd_, STDOUT_FILENO) != STDOUT_FILENO) fail(failure);
}

OutputRedirect::~OutputRedirect() {
  if (fd_ >= 0) ::close(fd_);
  if (lockFd_ >= 0) ::close(lockFd_);
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void OutputRedirect::commit() {
  std::cout.flush();
  std::fflush(stdout);
  if (target_.kind == OutputTarget::Kind::standardOutput) {
    if (!std::cout || std::ferror(stdout)) fail(std::string("Error in ") + operation_ + ": could not write file -");
    committed_ = true;
    return;
  }
  // Standard output goes on to /dev/null, so that nothing written later lands
  // in another file; closing the last descriptor of the file reports a write
  // that failed late.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  bool written = std::cout && !std::ferror(stdout) && null >= 0 && ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
  if (null >= 0) ::close(null);
  written = ::close(fd_) == 0 && written;
  fd_ = -1;
  bool renamed = target_.kind == OutputTarget::Kind::inPlace;
  if (written && !renamed) {
    const CommitScope scope;
    renamed = scope.entered() && ::rename(tempPath_.c_str(), target_.path.c_str()) == 0;
  }
  if (!written || !renamed) fail(std::string("Error in ") + operation_ + ": could not write file " + shownText(path_));
  committed_ = true;
  registration_.release();
}
