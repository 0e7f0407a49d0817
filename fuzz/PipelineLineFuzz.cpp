// Fuzzes the pipeline-line kernels against the exact scan. The input is a
// pipeline file; the first byte's low bit picks the generation. Read with
// each kernel, the file must give what the portable kernel (the exact
// byte-by-byte scan alone) gives: oligos, names and the failure. Each kernel
// is also run on the first line by itself, in a buffer that ends where the
// reader's padding ends and whose padding holds other bytes: what it takes
// must be what the exact scan read from that line.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Misc/OligoSources.h"
#include "Misc/detail/TextScanKernels.h"
#include "Misc/detail/TextScan.h"
#include "support/FuzzSupport.h"
#include "support/OligoTranscript.h"

using namespace packutils::detail;

namespace {

std::unique_ptr<OligoSourceBrint> makeReader(bool newFormat, const char* path) {
  if (newFormat) return std::make_unique<OligoSourceBrintNew>(path);
  return std::make_unique<OligoSourceBrintOld>(path);
}

// The first line is a data line: neither a comment nor blank.
bool startsWithDataLine(const std::string& text) {
  if (text.empty() || text[0] == '#') return false;
  for (char c : text) {
    if (c == '\n') return false;
    if (!isCSpace(c)) return true;
  }
  return false;
}

// ">a-b-c", as the readers name an oligo.
template <int count>
std::string nameOf(const int32_t (&ids)[count]) {
  std::string name = ">";
  for (int i = 0; i < count; ++i) {
    if (i > 0) name += '-';
    name += std::to_string(ids[i]);
  }
  return name;
}

// The kernel on the text alone: ok when it leaves the line to the exact scan
// or takes what that read (`expected`, the oligo and its name, if it read
// one).
template <int count, typename Read>
void checkKernelAlone(Read read, const std::string& text, const std::string* expected) {
  size_t size = text.size() + 1 + packutils::detail::LineReader::viewPadding;
  std::unique_ptr<char[]> exact(new char[size]);
  std::memcpy(exact.get(), text.data(), text.size());
  exact[text.size()] = '\0';
  for (size_t i = text.size() + 1; i < size; ++i) exact[i] = text.empty() ? 'A' : text[i % text.size()];
  static char dst[OligoSourceFile::bufferSize];
  int32_t ids[count] = {};
  const char* end = read(exact.get(), ids, dst, sizeof dst);
  if (end == nullptr) return;
  if (end <= exact.get() || end > exact.get() + text.size()) fuzzFinding("a kernel's token end outside the line");
  // Where the exact scan refused the line (too long, say), the reader's
  // checks after the kernel refuse it too: only a line read is compared.
  if (expected != nullptr && *expected != std::string(dst) + "|" + nameOf(ids) + "\n")
    fuzzFinding("a kernel took other than what the exact scan read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietStderr quiet;
  bool newFormat = data[0] & 1;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  InputFile file(data + 1, size - 1);
  std::vector<packutils::detail::PipelineLineKernel> kernels = packutils::detail::pipelineLineKernels();
  OligoTranscript exact;
  for (const packutils::detail::PipelineLineKernel& kernel : kernels) {
    std::unique_ptr<OligoSourceBrint> reader = makeReader(newFormat, file.path());
    reader->useKernel(kernel.run);
    OligoTranscript transcript = transcribe(*reader, nullptr);
    if (&kernel == &kernels.front()) exact = transcript;
    else if (!(transcript == exact)) fuzzFinding("a kernel reads the file differently");
  }
  if (!startsWithDataLine(text)) return 0;
  // The exact scan's first oligo, when it read one from the first line.
  std::string firstOligo = exact.text.substr(0, exact.text.find('\n') + 1);
  const std::string* expected = firstOligo.empty() ? nullptr : &firstOligo;
  for (const packutils::detail::PipelineLineKernel& kernel : kernels) {
    if (newFormat) checkKernelAlone<4>(kernel.run.readNew, text, expected);
    else checkKernelAlone<3>(kernel.run.readOld, text, expected);
  }
  return 0;
}
