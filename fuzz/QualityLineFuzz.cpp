// Fuzzes the quality-value line kernels against the exact scan. The input is
// a quality-value file. Read with each kernel, it must give what the portable
// kernel (the exact position-by-position scan alone) gives: reads, names,
// every score after every line, and the failure. Each kernel is also run on
// the first line by itself, in a buffer that ends where the reader's padding
// ends and whose padding holds other bytes: the positions it takes must hold
// the values that the exact scan read there.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Misc/OligoSources.h"
#include "Misc/detail/TextScanKernels.h"
#include "support/FuzzSupport.h"
#include "support/OligoTranscript.h"

namespace {

// The kernel on the text alone; `exactScores` (null when the exact scan read
// no first line) holds the scores the exact scan gave after the first line.
void checkKernelAlone(const packutils::detail::QualityPositionKernel& kernel, const std::string& text,
                      const OligoSourceScore* exactScores) {
  size_t size = text.size() + 1 + packutils::detail::LineReader::viewPadding;
  std::unique_ptr<char[]> exact(new char[size]);
  std::memcpy(exact.get(), text.data(), text.size());
  exact[text.size()] = '\0';
  for (size_t i = text.size() + 1; i < size; ++i) exact[i] = text.empty() ? '1' : text[i % text.size()];
  OligoSourceScore::Table table = {};
  const char* place = exact.get();
  unsigned taken = kernel.run(place, table, 0);
  if (taken > maxSeqSize) fuzzFinding("a kernel took more positions than a line holds");
  if (place != nullptr && (place < exact.get() || place > exact.get() + text.size()))
    fuzzFinding("a kernel stopped outside the line");
  if (exactScores == nullptr) return;
  for (unsigned p = 0; p < taken; ++p)
    for (unsigned b = 0; b < numDifferentBases; ++b)
      if (table[b][p] != exactScores->getScore(b, p)) fuzzFinding("a kernel took another value than the exact scan");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietStderr quiet;
  std::string text(reinterpret_cast<const char*>(data), size);
  InputFile file(data, size);
  std::vector<packutils::detail::QualityPositionKernel> kernels = packutils::detail::qualityPositionKernels();
  OligoTranscript exact;
  for (const packutils::detail::QualityPositionKernel& kernel : kernels) {
    OligoSourceScore reader(file.path());
    reader.useKernel(kernel.run);
    OligoTranscript transcript = transcribe(reader, &reader, true);
    if (&kernel == &kernels.front()) exact = transcript;
    else if (!(transcript == exact)) fuzzFinding("a kernel reads the file differently");
  }
  // The exact scan's scores after the first line, when it read that line.
  OligoSourceScore first(file.path());
  const OligoSourceScore* exactScores = nullptr;
  if (!catchFailure([&] { first.useKernel(kernels.front().run); first.getNextOligo(); })) exactScores = &first;
  std::string firstLine = text.substr(0, text.find('\n'));
  for (const packutils::detail::QualityPositionKernel& kernel : kernels) checkKernelAlone(kernel, firstLine, exactScores);
  return 0;
}
