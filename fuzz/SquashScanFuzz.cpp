// Fuzzes the squash scan against the plain byte-at-a-time reference: any
// difference, crash or out-of-bounds read is a finding.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Misc/detail/SquashScan.h"
#include "support/ReferenceSquash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t lf = input.find('\n');
  if (lf == std::string::npos) return 0;
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  std::memcpy(exact.get(), data, size);
  SquashScan fast;
  scanSquashInput(exact.get(), size, lf, fast);
  SquashScan reference = referenceSquashScan(input);
  bool same = fast.positions == reference.positions && fast.validBases == reference.validBases &&
              fast.words == reference.words && fast.regions.size() == reference.regions.size() &&
              fast.index == reference.index && fast.indexEntries == reference.indexEntries;
  for (size_t i = 0; same && i < fast.regions.size(); ++i) {
    same = fast.regions[i].first == reference.regions[i].first && fast.regions[i].last == reference.regions[i].last;
  }
  if (!same) std::abort();
  return 0;
}
