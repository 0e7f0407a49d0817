#include "Misc/detail/InputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Misc/Fail.h"

namespace packutils::detail {

InputStream openInputStream(const char* path) { return InputStream(std::fopen(path, "r")); }

InputStream openRereadableInput(const char* path, const char* where) {
  int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  bool rereadable = fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
  if (!rereadable || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    fail(std::string("Error in ") + where + ": not a regular file: " + path);
  }
  InputStream stream(fdopen(fd, "r"));
  // Only a successful fdopen takes over the descriptor; after a failure it still has to be closed
  // here.
  if (!stream) ::close(fd);
  return stream;
}

}  // namespace packutils::detail
