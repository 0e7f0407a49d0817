/*
 * Parses the input once to locate its fields, then reverses their bytes in a copy, so lengths and
 * positions come from the unswapped file.
 */
#include "support/TwoBitFiles.h"

#include <algorithm>
#include <cstdlib>

#include "Misc/TwoBit.h"

std::string swappedTwoBit(const std::string& file) {
  TwoBitView view;
  std::string why;
  if (!view.open({reinterpret_cast<const unsigned char*>(file.data()), file.size()}, why)) std::abort();
  std::string out = file;
  auto swap = [&](size_t at, size_t size) {
    std::reverse(out.begin() + static_cast<ptrdiff_t>(at), out.begin() + static_cast<ptrdiff_t>(at + size));
  };
  for (size_t at = 0; at < 16; at += 4) swap(at, 4);
  const auto base = reinterpret_cast<const unsigned char*>(file.data());
  for (const TwoBitRecord& r : view.records()) {
    // The record's offset directly follows its name in the index.
    swap(static_cast<size_t>(reinterpret_cast<const unsigned char*>(r.name.data()) - base) + r.name.size(),
         view.version() == 1 ? 8 : 4);
    const size_t end = static_cast<size_t>(r.packed - base);
    // Walks the words before the bases: sizes, counts and reserved take 16 bytes, each block 8, so
    // one N block gives 24.
    for (size_t at = end - (16 + 8 * size_t{r.nBlocks.size()} + 8 * size_t{r.maskBlocks.size()}); at < end; at += 4) {
      swap(at, 4);
    }
  }
  return out;
}
