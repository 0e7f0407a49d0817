#include "PackTool/StreamInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"

namespace {
constexpr size_t pieceSize = size_t{1} << 20;
}  // namespace

int unnamedFileIn(const std::string& directory) {
  const std::string folder = directory.empty() ? "." : directory;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/.packtool-stream-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool isStreamInput(const std::string& path) {
  if (path == "-") return true;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISSOCK(info.st_mode);
}

std::string setNameOf(const std::string& inputPath, const std::string& setName) {
  if (!setName.empty()) return setName;
  if (inputPath == "-") return "stdin";
  const size_t slash = inputPath.rfind('/');
  return slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
}

int spoolStream(const std::string& path, const std::string& directory, int64_t limit) {
  const bool standardInput = path == "-";
  const int in = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail("Error in squash: could not open file " + path);
  const int spool = unnamedFileIn(directory);
  if (spool < 0) fail("Error in squash: could not write file " + directory + " (copying " + path + ")");
  const std::unique_ptr<char[]> piece(new char[pieceSize]);
  int64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in, piece.get(), pieceSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("Error in squash: could not read file " + path);
    if (got == 0) break;
    copied += got;
    if (limit >= 0 && copied > limit) fail("Error in squash: file too large " + path);
    if (!writeFully(spool, piece.get(), static_cast<size_t>(got)))
      fail("Error in squash: could not write file " + directory + " (copying " + path + ")");
  }
  if (!standardInput) ::close(in);
  return spool;
}

void openSquashInput(MappedFile& file, const std::string& path, const std::string& spoolDirectory, int64_t limit) {
  if (isStreamInput(path)) {
    if (!file.adopt(spoolStream(path, spoolDirectory, limit))) fail("Error in squash: could not open file " + path);
    return;
  }
  if (!file.open(path)) fail("Error in squash: could not open file " + path);
  if (!file.isRegularFile()) fail("Error in squash: not a regular file " + path);
}
