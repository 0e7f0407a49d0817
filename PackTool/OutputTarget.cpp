#include "PackTool/OutputTarget.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/Regions.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/SetWriter.h"

namespace {

// As many links as the kernel follows in one path lookup.
constexpr int mostLinksFollowed = 40;

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symlinks starting at `name` ends at (which may not exist).
bool followLinks(std::string name, std::string& end) {
  for (int links = 0; links <= mostLinksFollowed; ++links) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      end = std::move(name);
      return true;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
    const std::string link(target, static_cast<size_t>(length));
    name = link.front() == '/' ? link : directoryOf(name) + link;
  }
  errno = ELOOP;
  return false;
}

bool isWrittenInPlace(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

int connectToSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool namesFile(const std::string& path, const struct stat& output) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && sameFile(info, output);
}

bool isSetFileName(const std::string& path) {
  for (const char* suffix : {packedBasesSuffix, validRegionsSuffix, recordIndexSuffix, setExtrasSuffix}) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

// Whether the operand reads the file `output` (`outputPath` names it).
bool operandReads(const std::string& operand, const std::string& outputPath, const struct stat& output) {
  if (namesFile(operand, output)) return true;
  for (const char* suffix : {packedBasesSuffix, validRegionsSuffix, recordIndexSuffix, setExtrasSuffix}) {
    if (namesFile(operand + suffix, output)) return true;
  }
  struct stat operandInfo {}, outputDirectory {};
  const std::string directory = directoryOf(outputPath);
  return isSetFileName(outputPath) && ::stat(operand.c_str(), &operandInfo) == 0 && S_ISDIR(operandInfo.st_mode) &&
         ::stat(directory.empty() ? "." : directory.c_str(), &outputDirectory) == 0 &&
         sameFile(operandInfo, outputDirectory);
}

}  // namespace

bool resolveOutputTarget(const std::string& name, OutputTarget& target) {
  if (name == "-") {
    target = {OutputTarget::Kind::standardOutput, name};
    return true;
  }
  std::string path;
  if (name.empty() || name.ends_with('/') || !followLinks(name, path)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && isWrittenInPlace(info.st_mode)) {
    target = {OutputTarget::Kind::inPlace, std::move(path)};
    return true;
  }
  if (!canReplace(path)) return false;
  target = {OutputTarget::Kind::replaced, std::move(path)};
  return true;
}

int openInPlace(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) return connectToSocket(path);
  return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

void refuseOutputThatIsRead(const char* operation, const std::string& name, const std::vector<std::string>& operands) {
  OutputTarget target;
  if (!resolveOutputTarget(name, target) || target.kind == OutputTarget::Kind::standardOutput) return;
  struct stat output {};
  if (::stat(target.path.c_str(), &output) != 0) return;  // a new file is nobody's input
  for (const std::string& operand : operands) {
    if (operandReads(operand, target.path, output)) {
      fail(std::string("Error in ") + operation + ": output file is also an input: " + shownText(name));
    }
  }
}
