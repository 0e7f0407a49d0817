#include "PackTool/SquashInputChecks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Misc/Fail.h"

namespace {

constexpr size_t lookedAtBytes = 64 * 1024;

const unsigned char* nextLine(const unsigned char* p, const unsigned char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  return lf ? static_cast<const unsigned char*>(lf) + 1 : end;
}

bool looksLikeFastq(const unsigned char* data, size_t size) {
  if (size == 0 || data[0] != '@') return false;
  const unsigned char* end = data + size;
  const unsigned char* third = nextLine(nextLine(data, end), end);
  return third < end && *third == '+';
}

struct CompressionMagic {
  InputRefusal format;
  std::string_view magic;
};
// bzip2: "BZh", the block size digit, then the magic of a block or of the end.
constexpr CompressionMagic compressionMagics[] = {
    {InputRefusal::zstd, "\x28\xb5\x2f\xfd"},
    {InputRefusal::xz, std::string_view("\xfd" "7zXZ\0", 6)},
    {InputRefusal::lz4, "\x04\x22\x4d\x18"},
};

bool looksLikeBzip2(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), std::min<size_t>(size, 10));
  if (text.size() < 10 || !text.starts_with("BZh") || text[3] < '1' || text[3] > '9') return false;
  const std::string_view block = text.substr(4);
  return block == "\x31\x41\x59\x26\x53\x59" || block == "\x17\x72\x45\x38\x50\x90";
}

InputRefusal compressionOf(const unsigned char* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const CompressionMagic& m : compressionMagics)
    if (text.starts_with(m.magic)) return m.format;
  return looksLikeBzip2(data, size) ? InputRefusal::bzip2 : InputRefusal::none;
}

// The words of a refusal's message, between "Error in squash: " and the path.
const char* refusalReason(InputRefusal refusal) {
  switch (refusal) {
    case InputRefusal::notText: return "not a text file ";
    case InputRefusal::looksLikeFastq: return "not FASTA (looks like FASTQ) ";
    case InputRefusal::zstd: return "compressed with zstd, only gzip is read ";
    case InputRefusal::bzip2: return "compressed with bzip2, only gzip is read ";
    case InputRefusal::xz: return "compressed with xz, only gzip is read ";
    case InputRefusal::lz4: return "compressed with lz4, only gzip is read ";
    case InputRefusal::none: break;
  }
  return "";
}

}  // namespace

InputRefusal checkSquashInputText(const unsigned char* data, size_t size) {
  const size_t looked = std::min(size, lookedAtBytes);
  if (InputRefusal compression = compressionOf(data, looked); compression != InputRefusal::none) return compression;
  if (looked > 0 && std::memchr(data, '\0', looked)) return InputRefusal::notText;
  if (looksLikeFastq(data, looked)) return InputRefusal::looksLikeFastq;
  return InputRefusal::none;
}

void failOnRefusedSquashInput(const unsigned char* data, size_t size, const std::string& path) {
  if (InputRefusal refusal = checkSquashInputText(data, size); refusal != InputRefusal::none) {
    fail(std::string("Error in squash: ") + refusalReason(refusal) + path);
  }
}
