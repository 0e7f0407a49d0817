// Fuzzes the gzip readers: any input, read in pieces of changing size, must
// end in a refusal or in text, never in a crash or a read out of bounds; when
// both the member-by-member and the block reader accept an input, they must
// give the same text; the member-by-member reader that leaves the checksums
// to its caller must accept and refuse what the one that checks them does.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "PackTool/GzipInflate.h"

namespace {

constexpr size_t mostText = size_t{4} << 20;  // enough to go past every buffer edge

// The text `reader` gives, read in pieces of 1 to 256 bytes; false on a
// refusal. With `check`, the reader is a stream that leaves the members'
// checksums to its caller, and each piece is checked as it comes.
bool readAll(InflatingReader& reader, const uint8_t* data, size_t size, std::string& text,
             GzipMemberCheck* check = nullptr) {
  unsigned char piece[256];
  for (size_t i = 0; text.size() < mostText; ++i) {
    const size_t capacity = 1 + (size ? data[i % size] : 0);
    size_t produced = 0;
    if (!reader.read(piece, capacity, produced)) return false;
    if (check && !check->take(piece, produced, static_cast<GzipStream&>(reader).takeMemberEnds())) return false;
    text.append(reinterpret_cast<const char*>(piece), produced);
    if (produced < capacity) return true;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!hasGzipMagic(data, size)) return 0;
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size]);
  std::memcpy(exact.get(), data, size);
  GzipStream stream(exact.get(), size);
  std::string streamText, blockText;
  const bool streamRead = readAll(stream, data, size, streamText);
  // Checking the members apart refuses what checking them within refuses.
  GzipStream checkedApart(exact.get(), size, true);
  GzipMemberCheck check;
  std::string apartText;
  const bool apartRead = readAll(checkedApart, data, size, apartText, &check);
  if (streamText.size() < mostText && apartText.size() < mostText &&
      (apartRead != streamRead || (streamRead && apartText != streamText))) {
    std::abort();
  }
  auto blocks = findGzipBlocks(exact.get(), size);
  if (blocks.empty()) return 0;
  GzipBlockReader blockReader(exact.get(), std::move(blocks), 2);
  const bool blocksRead = readAll(blockReader, data, size, blockText);
  if (streamRead && blocksRead && streamText.size() == blockText.size() && streamText != blockText) std::abort();
  return 0;
}
