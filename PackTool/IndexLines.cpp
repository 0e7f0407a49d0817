#include "PackTool/IndexLines.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

std::string fileUri(const std::string& path) {
  if (path.starts_with('/')) return "file://" + path;
  std::string relative = path;
  while (relative.starts_with("./")) relative.erase(0, 2);
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return "file://" + std::string(cwd ? cwd.get() : ".") + "/" + relative;
}

void appendDictionaryLine(std::string& text, std::string_view name, uint64_t length, std::string_view md5,
                          std::string_view uri) {
  text.append("@SQ\tSN:").append(name).append("\tLN:").append(std::to_string(length));
  text.append("\tM5:").append(md5).append("\tUR:").append(uri).append("\n");
}

void appendDigestsLine(std::string& text, std::string_view name, uint64_t length, const RecordDigests& digests) {
  text.append(name).append("\t").append(std::to_string(length)).append("\t").append(digests.md5);
  text.append("\tSQ.").append(digests.sha512t24u).append("\n");
}

void appendSizesLine(std::string& text, std::string_view name, uint64_t length) {
  text.append(name).append("\t").append(std::to_string(length)).append("\n");
}
