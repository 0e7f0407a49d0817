#include "PackTool/SquashText.h"

#include <cstring>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"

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

std::optional<std::string> oversizedSetFile(const AtomicSet& set, SetPart part, uint64_t bytes) {
  if (bytes <= static_cast<uint64_t>(maxMappableFileSize)) return std::nullopt;
  return "Error in squash: output file too large " + set.finalPath(part);
}

std::optional<std::string> oversizedScanOutput(const AtomicSet& set, size_t commentLength, size_t regionCount,
                                               size_t indexBytes) {
  const uint64_t regionBytes = uint64_t{commentLength} + 1 + uint64_t{regionCount} * sizeof(ValidRegion);
  if (auto refusal = oversizedSetFile(set, SetPart::validRegions, regionBytes)) return refusal;
  return oversizedSetFile(set, SetPart::recordIndex, indexBytes);
}

std::optional<std::string> squashTextIntoSet(const unsigned char* data, size_t size, SquashScan& scan, AtomicSet& set) {
  const FirstLine first = firstLineOf(data, size);
  if (first.lineFeedFollows) scanSquashInput(data, size, first.length, scan);
  if (auto refusal = oversizedScanOutput(set, first.length, scan.regions.size(), scan.index.size())) return refusal;
  std::string comment(reinterpret_cast<const char*>(data), first.length);
  comment += '\n';
  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  auto failedWrite = [&](SetPart part) { return "Error in squash: could not write file " + set.finalPath(part); };
  if (!set.write(SetPart::validRegions, comment.data(), comment.size()) ||
      !set.write(SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion))) {
    return failedWrite(SetPart::validRegions);
  }
  if (!set.write(SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t)))
    return failedWrite(SetPart::packedBases);
  SetPart failedPart{};
  if (!set.commit(failedPart)) return failedWrite(failedPart);
  return std::nullopt;
}
