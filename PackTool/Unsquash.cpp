#include "PackTool/Unsquash.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SetLock.h"
#include "PackTool/Operations.h"
#include "PackTool/TempFiles.h"

namespace {

// Big enough that the write calls cost nothing next to the decoding, small
// enough to stay in cache between decoding and writing.
constexpr size_t outputBufferSize = size_t{1} << 20;

// Positions p to p + 3 (p a multiple of 4) share one byte of the file: word
// p / 16 is little-endian with its first positions in the high byte, so the
// byte is at offset p / 4 with the two low bits of the offset flipped.
inline unsigned char packedByte(const unsigned char* packed, uint64_t position) {
  return packed[(position >> 2) ^ 3];
}

inline char baseAt(const unsigned char* packed, uint64_t position) {
  return baseNames[(packedByte(packed, position) >> (6 - 2 * (position & 3))) & 3];
}

void mapInput(MappedFile& file, const std::string& path) {
  if (!file.open(path)) fail("Error in unsquash: could not open file " + path);
  std::cerr << "squash: opened file " << path << " of size " << file.size() << " bytes." << std::endl;
  if (!file.map()) fail("Error in unsquash: could not memory map file " + path);
}

[[noreturn]] void failDamaged(const std::string& path) { fail("Error in unsquash: damaged file " + path); }

void writeToStandardOutput(const void* data, size_t size) {
  if (!writeFully(1, data, size)) fail("Error in unsquash: could not write to standard output");
}

}  // namespace

SetDamage findDamage(const SquashedSetView& set) {
  uint64_t previousEnd = 0;
  for (size_t k = 0; k < set.recordCount; ++k) {
    ValidRegion region = readRegionRecord(set.records + k * regionRecordSize);
    if (region.first > region.last || (k > 0 && region.first < previousEnd)) return SetDamage::regionFile;
    previousEnd = uint64_t{region.last} + 1;
  }
  // Records increase, so the last one reaches furthest.
  if (previousEnd > uint64_t{set.wordCount} * 16) return SetDamage::packedFile;
  return SetDamage::none;
}

void decodeBases(const unsigned char* packed, uint64_t position, uint64_t count, char* out) {
  for (; count > 0 && (position & 3) != 0; --count) *out++ = baseAt(packed, position++);
  for (; count >= 4; count -= 4, position += 4, out += 4)
    std::memcpy(out, fourBaseNames[packedByte(packed, position)].data(), 4);
  for (; count > 0; --count) *out++ = baseAt(packed, position++);
}

SequenceLineDecoder::SequenceLineDecoder(const SquashedSetView& set) : set_(set) {
  if (set_.recordCount == 0) return;
  end_ = uint64_t{readRegionRecord(set_.records + (set_.recordCount - 1) * regionRecordSize).last} + 1;
  loadRegion();
}

void SequenceLineDecoder::loadRegion() {
  ValidRegion region = readRegionRecord(set_.records + region_ * regionRecordSize);
  regionFirst_ = region.first;
  regionEnd_ = uint64_t{region.last} + 1;
}

size_t SequenceLineDecoder::fill(char* out, size_t capacity) {
  char* p = out;
  while (position_ < end_ && capacity - static_cast<size_t>(p - out) >= maxLineBytes) {
    uint64_t count = std::min(fastaLineLength, end_ - position_);
    fillPositions(p, count);
    p += count;
    *p++ = '\n';
  }
  return static_cast<size_t>(p - out);
}

// The caller keeps count within end_, so the last region is never left.
void SequenceLineDecoder::fillPositions(char* out, uint64_t count) {
  while (count > 0) {
    uint64_t step;
    if (position_ < regionFirst_) {
      step = std::min(count, regionFirst_ - position_);
      std::memset(out, 'N', step);
    } else {
      step = std::min(count, regionEnd_ - position_);
      decodeBases(set_.packed, position_, step, out);
    }
    position_ += step;
    out += step;
    count -= step;
    if (position_ == regionEnd_ && region_ + 1 < set_.recordCount) {
      ++region_;
      loadRegion();
    }
  }
}

void unsquash(const char* basePath) {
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
  const unsigned char* regionBytes = regionFile.begin();
  const size_t regionSize = regionFile.mappedSize();
  const void* lineBreak = regionSize > 0 ? std::memchr(regionBytes, '\n', regionSize) : nullptr;
  if (!lineBreak) failDamaged(regionPath);
  const size_t commentBytes = static_cast<size_t>(static_cast<const unsigned char*>(lineBreak) - regionBytes) + 1;
  uint64_t recordCount = 0;
  if (!countRegionRecords(regionSize, commentBytes - 1, recordCount)) failDamaged(regionPath);
  const SquashedSetView set{packedFile.begin(), packedFile.mappedSize() / 4, regionBytes + commentBytes,
                            static_cast<size_t>(recordCount)};
  switch (findDamage(set)) {
    case SetDamage::regionFile: failDamaged(regionPath);
    case SetDamage::packedFile: failDamaged(packedPath);
    case SetDamage::none: break;
  }

  writeToStandardOutput(regionBytes, commentBytes);  // the comment line and its line break
  SequenceLineDecoder decoder(set);
  std::unique_ptr<char[]> buffer(new char[outputBufferSize]);
  while (size_t filled = decoder.fill(buffer.get(), outputBufferSize)) writeToStandardOutput(buffer.get(), filled);
}
