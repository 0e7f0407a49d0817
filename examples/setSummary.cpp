// Opens a squashed set with FileReader and prints, on standard output, its
// number of packed words, of valid regions and of valid bases:
//
//   setSummary out/chr1.fa
//   out/chr1.fa: 7 words, 2 regions, 98 valid bases
//
// The reader's progress lines go to standard error.

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Misc/GlobalUtilities.h"

int main(int argc, char** argv) {
  if (argc != 2) fail("Usage: setSummary <base path of a squashed set>");
  FileReader reader(argv[1]);

  const int32_t words = reader.wordFileSize_() / 4;
  const auto regions = (reader.pRegionsEnd_() - reader.pRegionsBegin_()) / sizeof(ValidRegion);
  uint64_t validBases = 0;
  for (const unsigned char* p = reader.pRegionsBegin_(); p + sizeof(ValidRegion) <= reader.pRegionsEnd_();
       p += sizeof(ValidRegion)) {
    ValidRegion region;
    std::memcpy(&region, p, sizeof region);  // records are not aligned
    validBases += uint64_t{region.last} - region.first + 1;
  }
  std::printf("%s: %d words, %zu regions, %llu valid bases\n", argv[1], words, static_cast<size_t>(regions),
              static_cast<unsigned long long>(validBases));
  return 0;
}
