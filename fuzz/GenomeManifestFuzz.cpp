// Fuzzes the genome manifest parser on any bytes. Whatever parses must be a
// valid manifest that encodes back to the very same bytes; the input is tried
// as it is and with its "end" line's hash made right, so that the fuzzer's
// changes reach the member and record lines. Any difference, crash, leak or
// out-of-bounds read is a finding.

#include <cstdint>
#include <string>

#include "Misc/GenomeManifest.h"
#include "support/EndHash.h"
#include "support/FuzzSupport.h"

namespace {

void check(const std::string& text) {
  std::string why;
  const std::optional<GenomeManifest> manifest = parseGenomeManifest(text, why);
  if (!manifest) return;
  if (!validGenomeManifest(*manifest, why)) fuzzFinding("a parsed manifest is not valid");
  if (encodeGenomeManifest(*manifest) != text) fuzzFinding("a parsed manifest does not encode to its bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(withEndHashMadeRight(text));
  return 0;
}
