#pragma once
// Set extra files (Misc/SetExtras.h) compared across squashes: the stamp's
// device and inode fields tell where the files were written, so two squashes
// of one input give extra files that differ there (and in the trailing hash).

#include <cstdint>
#include <string>

#include "Misc/SetExtras.h"

// `content` with the stamp's device and inode fields, its file-instance block
// and the trailing hash (and the extra file's own hashes of the blocks that
// hold the stamp) zeroed when `name` is an extra file; other files as
// they are.
inline std::string withoutFilePlaces(const std::string& name, std::string content) {
  constexpr size_t stampOffset = 16, fileStampSize = 32, placeOffset = 16, placeSize = 16, hashSize = 8;
  if (!name.ends_with(setExtrasSuffix) || content.size() < stampOffset + 3 * fileStampSize + hashSize) return content;
  for (size_t file = 0; file < 3; ++file) content.replace(stampOffset + file * fileStampSize + placeOffset, placeSize, placeSize, '\0');
  // The file-instance block (flags bit 1): the times the files were written.
  constexpr size_t flagsOffset = stampOffset + 3 * fileStampSize, instancesSize = 48;
  const bool withInstances = (static_cast<unsigned char>(content[flagsOffset]) & 2) != 0;
  if (withInstances && content.size() >= instancesSize + hashSize)
    content.replace(content.size() - hashSize - instancesSize, instancesSize, instancesSize, '\0');
  // With the block hashes of the extra file itself (flags bit 6), those of
  // the blocks that hold the stamp.
  const size_t sectionEnd = content.size() - hashSize - (withInstances ? instancesSize : 0);
  if ((static_cast<unsigned char>(content[flagsOffset]) & 64) != 0 && sectionEnd >= 48) {
    auto load = [&content](size_t at, size_t bytes) {
      uint64_t value = 0;
      for (size_t i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(content[at + i])} << (8 * i);
      return value;
    };
    const size_t section = sectionEnd - load(sectionEnd - 8, 8);
    const size_t ownHashes = section + 40 + 8 * (load(section + 16, 8) + load(section + 24, 8));
    const size_t stampBlocks = (flagsOffset - 1) / load(section, 4) + 1;
    content.replace(ownHashes, 8 * stampBlocks, 8 * stampBlocks, '\0');
  }
  content.replace(content.size() - hashSize, hashSize, hashSize, '\0');
  return content;
}
