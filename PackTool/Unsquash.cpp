// unsquash: a set written back as FASTA, one record under the first header.

#include <algorithm>
#include <iostream>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SetLock.h"
#include "Misc/detail/BaseDecoder.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/BackgroundWriter.h"
#include "PackTool/Operations.h"
#include "PackTool/TempFiles.h"

using namespace packutils::detail;

namespace {

// Big enough that the write calls cost nothing next to the decoding, small
// enough to stay in cache between decoding and writing.
constexpr size_t outputBufferSize = size_t{1} << 20;

void mapInput(MappedFile& file, const std::string& path) {
  if (!file.open(path)) fail("Error in unsquash: could not open file " + path);
  std::cerr << "squash: opened file " << path << " of size " << file.size() << " bytes." << std::endl;
  if (!file.map()) fail("Error in unsquash: could not memory map file " + path);
}

[[noreturn]] void failDamaged(const std::string& path) { fail("Error in unsquash: damaged file " + path); }

[[noreturn]] void failWrite() { fail("Error in unsquash: could not write to standard output"); }

void writeToStandardOutput(const void* data, size_t size) {
  if (!writeFully(1, data, size)) failWrite();
}

}  // namespace

void unsquash(const char* basePath, unsigned threads) {
  const std::string packedPath = std::string(basePath) + packedBasesSuffix;
  const std::string regionPath = std::string(basePath) + validRegionsSuffix;
  MappedFile packedFile, regionFile;
  {
    SetLock replacing(basePath, SetLock::shared);  // both files of one set, never a mix
    mapInput(packedFile, packedPath);
    mapInput(regionFile, regionPath);
  }
  MappedReadNote packedNote("unsquash", packedPath, packedFile.begin(), packedFile.mappedSize());
  MappedReadNote regionNote("unsquash", regionPath, regionFile.begin(), regionFile.mappedSize());

  // The whole set is checked before the first byte goes out, so a damaged
  // set never leaves partial FASTA behind.
  RegionFileParts parts;
  if (!splitRegionFile(regionFile.begin(), regionFile.mappedSize(), parts)) failDamaged(regionPath);
  const SquashedSetView set{packedFile.begin(), packedFile.mappedSize() / 4, parts.records, parts.recordCount};
  switch (findDamage(set)) {
    case SetDamage::regionFile: failDamaged(regionPath);
    case SetDamage::packedFile: failDamaged(packedPath);
    case SetDamage::none: break;
  }

  writeToStandardOutput(regionFile.begin(), parts.commentLength + 1);  // the comment line and its line break
  BackgroundWriter out(1, outputBufferSize, threads);
  // Each buffer holds the same number of whole lines, so that any buffer can
  // be decoded by itself, on any thread, from the line it starts at.
  const uint64_t linesPerBuffer = outputBufferSize / SequenceLineDecoder::maxLineBytes;
  const uint64_t lineCount = SequenceLineDecoder(set).lineCount();
  out.reserve(set.end() + lineCount);
  for (uint64_t line = 0; line < lineCount; line += linesPerBuffer) {
    const size_t capacity =
        static_cast<size_t>(std::min(linesPerBuffer, lineCount - line)) * SequenceLineDecoder::maxLineBytes;
    const bool handedOver = out.submit([&set, line, capacity](char* buffer) {
      return SequenceLineDecoder(set, line).fill(buffer, capacity);
    });
    if (!handedOver) failWrite();
  }
  if (!out.finish()) failWrite();
}
