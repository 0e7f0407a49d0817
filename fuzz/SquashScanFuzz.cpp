// Fuzzes every squash scan kernel this processor runs, fed the input whole
// and in pieces, and the dispatcher's entry point, against the plain
// byte-at-a-time reference: the packed words, regions and index, and what
// each record keeps for the extra file (whole header, length, line width,
// lower-case and letter runs). Any difference, crash or out-of-bounds read is
// a finding.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "PackTool/SquashScan.h"
#include "support/FuzzSupport.h"
#include "support/ReferenceSquash.h"
#include "support/ScanInPieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t lf = input.find('\n');
  if (lf == std::string::npos) return 0;
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  std::memcpy(exact.get(), data, size);
  const SquashScan reference = referenceSquashScan(input);
  static const packutils::detail::kernels::Kernels<SquashScanFunction> all = squashScanKernels();
  for (const SquashScanKernel& kernel : all) {
    SquashScan got;
    scanSquashInput(exact.get(), size, lf, got, kernel.run);
    std::string difference = scanDifference(got, reference);
    if (!difference.empty()) fuzzFinding((std::string(kernel.name()) + " kernel: " + difference).c_str());
  }
  // Fed in pieces too, their length taken from the input's last byte.
  const std::vector<size_t> cuts = [&] {
    std::vector<size_t> at;
    for (size_t length = 1 + data[size - 1] % 200, cut = length; cut < size; cut += length) at.push_back(cut);
    return at;
  }();
  for (const SquashScanKernel& kernel : all) {
    std::string difference = scanDifference(scanInPieces(input, kernel.run, cuts), reference);
    if (!difference.empty()) fuzzFinding((std::string(kernel.name()) + " kernel in pieces: " + difference).c_str());
  }
  SquashScan chosen;
  scanSquashInput(exact.get(), size, lf, chosen);
  if (!scanDifference(chosen, reference).empty()) fuzzFinding("scanSquashInput");
  return 0;
}
