// Fuzzes the .2bit reader: whatever the bytes, open() either refuses them or
// gives records whose blocks and bases lie inside them, so reading every
// block and unpacking every base (under the address sanitizer) stays in
// bounds, and a refused file says why.

#include <cstdint>
#include <string>
#include <vector>

#include "Misc/TwoBit.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TwoBitView view;
  std::string why;
  if (!view.open({data, size}, why)) {
    if (why.empty()) fuzzFinding("refused without a reason");
    return 0;
  }
  constexpr uint64_t mostUnpacked = 1 << 20;
  uint64_t unpacked = 0;
  for (const TwoBitRecord& record : view.records()) {
    uint64_t covered = 0;
    for (const TwoBitBlocks* blocks : {&record.nBlocks, &record.maskBlocks}) {
      for (uint32_t i = 0; i < blocks->size(); ++i) covered += (*blocks)[i].size;
    }
    if (covered > 2 * uint64_t{record.size}) fuzzFinding("blocks overlap");
    if (unpacked + record.size > mostUnpacked) continue;
    unpacked += record.size;
    std::vector<uint32_t> words((record.size + 16) / 16 + 1, 0);
    unpackTwoBitBases(record.packed, record.size, 7, words);
    for (uint32_t i = 0; i < record.nBlocks.size(); ++i) {
      clearSetCodes(words, 7 + uint64_t{record.nBlocks[i].start}, record.nBlocks[i].size);
    }
  }
  return 0;
}
