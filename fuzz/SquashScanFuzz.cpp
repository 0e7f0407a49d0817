// Fuzzes every squash scan kernel this processor runs, and the dispatcher's
// entry point, against the plain byte-at-a-time reference: any difference,
// crash or out-of-bounds read is a finding.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Misc/detail/SquashScan.h"
#include "support/FuzzSupport.h"
#include "support/ReferenceSquash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t lf = input.find('\n');
  if (lf == std::string::npos) return 0;
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  std::memcpy(exact.get(), data, size);
  const SquashScan reference = referenceSquashScan(input);
  static const kernels::Kernels<SquashScanFunction> all = squashScanKernels();
  for (const SquashScanKernel& kernel : all) {
    SquashScan got;
    kernel.run(exact.get(), size, lf, got);
    std::string difference = scanDifference(got, reference);
    if (!difference.empty()) fuzzFinding((std::string(kernel.name()) + " kernel: " + difference).c_str());
  }
  SquashScan chosen;
  scanSquashInput(exact.get(), size, lf, chosen);
  if (!scanDifference(chosen, reference).empty()) fuzzFinding("scanSquashInput");
  return 0;
}
