#pragma once
// Set extra files (Misc/SetExtras.h) compared across squashes: the stamp's
// device and inode fields tell where the files were written, so two squashes
// of one input give extra files that differ there (and in the trailing hash).

#include <string>

#include "Misc/SetExtras.h"

// `content` with the stamp's device and inode fields, its file-instance block
// and the trailing hash zeroed when `name` is an extra file; other files as
// they are.
inline std::string withoutFilePlaces(const std::string& name, std::string content) {
  constexpr size_t stampOffset = 16, fileStampSize = 32, placeOffset = 16, placeSize = 16, hashSize = 8;
  if (!name.ends_with(setExtrasSuffix) || content.size() < stampOffset + 3 * fileStampSize + hashSize) return content;
  for (size_t file = 0; file < 3; ++file) content.replace(stampOffset + file * fileStampSize + placeOffset, placeSize, placeSize, '\0');
  // The file-instance block (flags bit 1): the times the files were written.
  constexpr size_t flagsOffset = stampOffset + 3 * fileStampSize, instancesSize = 48;
  if ((static_cast<unsigned char>(content[flagsOffset]) & 2) != 0 && content.size() >= instancesSize + hashSize)
    content.replace(content.size() - hashSize - instancesSize, instancesSize, instancesSize, '\0');
  content.replace(content.size() - hashSize, hashSize, hashSize, '\0');
  return content;
}
