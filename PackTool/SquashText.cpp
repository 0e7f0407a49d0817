#include "PackTool/SquashText.h"

#include <cstring>
#include <string>

#include "Misc/Fail.h"

FirstLine firstLineOf(const unsigned char* data, size_t size) {
  const void* lf = size ? std::memchr(data, '\n', size) : nullptr;
  const size_t length = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - data) : size;
  return {length, lf != nullptr, lf && length > 0 && data[length - 1] == '\r'};
}

void failDosText(const std::string& path) {
  fail("ERROR: can't squash file " + path + " as it's a DOS format text file!!", 255);
}

void failInputChanged(const std::string& path) {
  fail("Error in squash: file changed while reading " + path);
}

bool squashTextIntoSet(const unsigned char* data, size_t size, SquashScan& scan, AtomicSet& set, SetPart& failedPart) {
  const FirstLine first = firstLineOf(data, size);
  std::string comment(reinterpret_cast<const char*>(data), first.length);
  comment += '\n';
  if (first.lineFeedFollows) scanSquashInput(data, size, first.length, scan);
  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  failedPart = SetPart::validRegions;
  if (!set.write(SetPart::validRegions, comment.data(), comment.size()) ||
      !set.write(SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion))) {
    return false;
  }
  failedPart = SetPart::packedBases;
  if (!set.write(SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t))) return false;
  return set.commit(failedPart);
}
