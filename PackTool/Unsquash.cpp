// unsquash: a set written back as FASTA, one record under the first header.

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <span>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SetLock.h"
#include "Misc/SquashedSet.h"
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

// The set's files as its extra file's stamp vouches for them, read through
// the squashed set reader (which opens them again, retrying while a squash
// renames): files of two squashes are refused with its line, never written
// out as one set. Null for a set without an extra file.
std::unique_ptr<SquashedSet> openStampedSet(const std::string& basePath) {
  struct stat info {};
  if (::stat((basePath + setExtrasSuffix).c_str(), &info) != 0) return nullptr;
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure);
  if (!set) fail(failure.message);
  return set;
}

}  // namespace

void unsquash(const char* basePath, unsigned threads) {
  const std::string packedPath = std::string(basePath) + packedBasesSuffix;
  const std::string regionPath = std::string(basePath) + validRegionsSuffix;
  MappedFile packedFile, regionFile;
  bool locked = true;
  {
    SetLock replacing(basePath, SetLock::shared, "unsquash");  // both files of one set, never a mix
    locked = !replacing.timedOut();
    mapInput(packedFile, packedPath);
    mapInput(regionFile, regionPath);
  }
  std::span<const unsigned char> packed(packedFile.begin(), packedFile.mappedSize());
  std::span<const unsigned char> regions(regionFile.begin(), regionFile.mappedSize());
  const std::unique_ptr<SquashedSet> stamped = openStampedSet(basePath);
  if (!stamped && !locked) fail(lockTimeoutMessage("unsquash", basePath));
  if (stamped) {
    packed = stamped->mappedFiles().packed;
    regions = stamped->mappedFiles().regions;
  }
  MappedReadNote packedNote("unsquash", packedPath, packed.data(), packed.size());
  MappedReadNote regionNote("unsquash", regionPath, regions.data(), regions.size());

  // The whole set is checked before the first byte goes out, so a damaged
  // set never leaves partial FASTA behind.
  RegionFileParts parts;
  if (!splitRegionFile(regions.data(), regions.size(), parts)) failDamaged(regionPath);
  const SquashedSetView set{packed.data(), packed.size() / 4, parts.records, parts.recordCount};
  switch (findDamage(set)) {
    case SetDamage::regionFile: failDamaged(regionPath);
    case SetDamage::packedFile: failDamaged(packedPath);
    case SetDamage::none: break;
  }

  writeToStandardOutput(regions.data(), parts.commentLength + 1);  // the comment line and its line break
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
