/*
 * Resolves a set's name by probing for its region file first and stripping a suffix only when that
 * fails. The hint builds on this: it reads the named file's first bytes only once the resolved
 * base path has no region file.
 */
#include "Misc/SetPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "Misc/SetExtras.h"
#include "Misc/SquashedSetFormat.h"

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The first two bytes of a regular file; empty when it cannot be read.
std::string firstBytes(const std::string& path) {
  struct stat info {};
  // The type is checked before opening, since opening a FIFO for reading would wait for a writer.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char bytes[2];
  const ssize_t got = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
}

}  // namespace

std::string setBasePathOf(const std::string& path) {
  // This must precede the suffix test: with a.idx.vld on disk, "a.idx" is itself a base path and
  // keeps its ending.
  if (exists(path + validRegionsSuffix)) return path;
  for (std::string_view suffix : {packedBasesSuffix, validRegionsSuffix, recordIndexSuffix, setExtrasSuffix})
    if (path.size() > suffix.size() && std::string_view(path).ends_with(suffix))
      return path.substr(0, path.size() - suffix.size());
  return path;
}

std::string unsquashedInputHint(const std::string& path) {
  if (exists(setBasePathOf(path) + validRegionsSuffix)) return {};
  const std::string start = firstBytes(path);
  const bool fasta = start.starts_with('>') || start == "\x1f\x8b";
  return fasta ? path + " is a FASTA file; squash it first: packtool DIR " + path : std::string();
}
