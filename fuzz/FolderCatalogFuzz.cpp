// Fuzzes the folder catalog reader on any bytes: what the whole check accepts
// the quick one accepts too, and every set line and every lookup of an
// accepted catalog stays inside it (names found are the name asked for). The
// input is tried as it is and with its "end" line's hash made right, so that
// the fuzzer's changes reach the sections. Any difference, crash, leak or
// out-of-bounds read is a finding.

#include <cstdint>
#include <string>

#include "Misc/FolderCatalog.h"
#include "support/EndHash.h"
#include "support/FuzzSupport.h"

namespace {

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
  check(withEndHashMadeRight(text));
  return 0;
}
