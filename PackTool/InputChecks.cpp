#include "PackTool/InputChecks.h"

#include <algorithm>
#include <cstring>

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
  // If the window ends before a third line starts, third equals end and the text is not taken for
  // FASTQ.
  const unsigned char* third = nextLine(nextLine(data, end), end);
  return third < end && *third == '+';
}

// The words of a refusal's message, between "Error in squash: " and the path.
const char* refusalReason(InputRefusal refusal) {
  switch (refusal) {
    case InputRefusal::notText: return "not a text file ";
    case InputRefusal::looksLikeFastq: return "not FASTA (looks like FASTQ) ";
    case InputRefusal::none: break;
  }
  return "";
}

}  // namespace

InputRefusal checkSquashInputText(const unsigned char* data, size_t size) {
  const size_t looked = std::min(size, lookedAtBytes);
  if (looked > 0 && std::memchr(data, '\0', looked)) return InputRefusal::notText;
  if (looksLikeFastq(data, looked)) return InputRefusal::looksLikeFastq;
  return InputRefusal::none;
}

void failOnRefusedSquashInput(const unsigned char* data, size_t size, const std::string& path) {
  if (InputRefusal refusal = checkSquashInputText(data, size); refusal != InputRefusal::none) {
    fail(std::string("Error in squash: ") + refusalReason(refusal) + path);
  }
}
