// Fuzzes the genome manifest parser on any bytes. Whatever parses must be a
// valid manifest that encodes back to the very same bytes; the input is tried
// as it is and with its "end" line's hash made right, so that the fuzzer's
// changes reach the member and record lines. Any difference, crash, leak or
// out-of-bounds read is a finding.

#include <cstdint>
#include <cstdio>
#include <string>

#include "Misc/GenomeManifest.h"
#include "Misc/SetExtras.h"
#include "support/FuzzSupport.h"

namespace {

// `text` with its last line, when it is an "end" line, holding the hash of
// what comes before it.
std::string withHashMadeRight(const std::string& text) {
  const size_t endLine = text.rfind("end\t");
  if (endLine == std::string::npos || (endLine > 0 && text[endLine - 1] != '\n')) return text;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(contentHash(text.data(), endLine)));
  return text.substr(0, endLine) + "end\t" + hash + "\n";
}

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
  check(withHashMadeRight(text));
  return 0;
}
