#include "PackTool/SquashText.h"

#include <cstring>
#include <string>

#include "Misc/Fail.h"
#include "Misc/detail/TwoBitSquash.h"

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
  if (first.lineFeedFollows) scanSquashInput(data, size, first.length, scan);
  return writeScanIntoSet(scan, std::string(reinterpret_cast<const char*>(data), first.length), set, failedPart);
}

bool writeScanIntoSet(SquashScan& scan, const std::string& commentLine, AtomicSet& set, SetPart& failedPart) {
  const std::string comment = commentLine + '\n';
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

TwoBitView openTwoBitInput(const unsigned char* data, size_t size, const std::string& path) {
  TwoBitView view;
  std::string why;
  if (!view.open({data, size}, why)) fail("Error in squash: damaged .2bit file " + path + ": " + why);
  return view;
}

void squashTwoBitInput(const TwoBitView& view, size_t first, size_t count, SquashInput& input, const std::string& path) {
  std::string why;
  if (!squashTwoBitRecords(view, first, count, input.scan, input.records, input.commentLine, why)) {
    fail("Error in squash: " + why + " " + path);
  }
}
