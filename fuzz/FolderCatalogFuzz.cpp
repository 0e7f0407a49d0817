// Fuzzes the folder catalog reader on any bytes: what the whole check accepts
// the quick one accepts too, and every set line and every lookup of an
// accepted catalog stays inside it (names found are the name asked for). The
// input is tried as it is and with its "end" line's hash made right, so that
// the fuzzer's changes reach the sections. Any difference, crash, leak or
// out-of-bounds read is a finding.

#include <cstdint>
#include <cstdio>
#include <string>

#include "Misc/FolderCatalog.h"
#include "Misc/SetExtras.h"
#include "support/FuzzSupport.h"

namespace {

std::string withHashMadeRight(const std::string& text) {
  const size_t endLine = text.rfind("end\t");
  if (endLine == std::string::npos || (endLine > 0 && text[endLine - 1] != '\n')) return text;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(contentHash(text.data(), endLine)));
  return text.substr(0, endLine) + "end\t" + hash + "\n";
}

void check(const std::string& text) {
  FolderCatalogView whole, quick;
  std::string why;
  const bool wholeOpened = whole.open(text, why, true);
  if (wholeOpened != quick.open(text, why, false) && wholeOpened) fuzzFinding("the quick check refuses what the whole one takes");
  if (!wholeOpened) return;
  for (size_t i = 0; i < whole.setCount() && i < 64; ++i) whole.set(i);
  for (const std::string name : {"a", "chr1", "s1", "zzz", ""}) {
    for (const CatalogName& found : whole.find(name, 4)) {
      if (found.name != name) fuzzFinding("a lookup found another name");
      if (found.set >= whole.setCount()) fuzzFinding("a lookup found a set outside the catalog");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text);
  check(withHashMadeRight(text));
  return 0;
}
