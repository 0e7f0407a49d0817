#include "Misc/FileReader.h"

#include <cstdio>

#include "Misc/Fail.h"
#include "Misc/SetLock.h"
#include "Misc/SquashedSetFormat.h"

namespace {
[[noreturn]] void failOn(const char* message, const std::string& name) {
  fail(message + name);
}
}  // namespace

FileReader::FileReader(const char* basePath)
    : wordFileName(std::string(basePath) + packedBasesSuffix),
      regionFileName(std::string(basePath) + validRegionsSuffix) {
  SetLock replacing(basePath, SetLock::shared, "FileReader");  // both files of one set, never a mix
  wordFileSize = openAndMeasure(wordFile, wordFileName, "FileReader: opened file ");
  if (!wordFile.map()) failOn("Error in FileReader: could not memory map file ", wordFileName);

  // The region file's lines say "squash: opened file" and "Error in unsquash:"
  // on purpose: programs that read this reader's output match those exact
  // lines, so they stay as they have always been printed.
  regionFileSize = openAndMeasure(regionFile, regionFileName, "squash: opened file ");
  if (!regionFile.map()) failOn("Error in unsquash: could not memory map file ", regionFileName);

  pRegionsBegin = printCommentLine();
  std::fputs("finished making FileReader\n", stderr);
}

FileReader::~FileReader() {
  std::fprintf(stderr, "FileReader: unmapping %d bytes of memory\n", wordFileSize);
  wordFile.unmap();
  std::fprintf(stderr, "FileReader: unmapping %d bytes of memory\n", regionFileSize);
  regionFile.unmap();
}

const uint32_t* FileReader::pWordsBegin_() const {
  // The mapping starts on a page boundary, so it is aligned for words.
  return reinterpret_cast<const uint32_t*>(wordFile.begin());
}

// Opens `name`, refuses a size beyond the 32-bit signed range and prints the
// "opened file" line. Mapping is left to the caller, whose failure message
// differs per file.
int32_t FileReader::openAndMeasure(MappedFile& file, const std::string& name, const char* openedLinePrefix) {
  if (!file.open(name)) failOn("Error in FileReader: could not open file ", name);
  if (file.size() > maxMappableFileSize) failOn("Error in FileReader: file too large ", name);
  auto size = static_cast<int32_t>(file.size());
  std::fprintf(stderr, "%s%s of size %d bytes.\n", openedLinePrefix, name.c_str(), size);
  return size;
}

// Prints "Comment: " and the region file's first line; returns the first byte
// after its line feed. The scan never leaves the mapping.
const unsigned char* FileReader::printCommentLine() const {
  const unsigned char* begin = regionFile.begin();
  size_t size = regionFile.mappedSize();
  const unsigned char* lineFeed = findCommentLineEnd(begin, size);
  if (!lineFeed) failOn("Error in FileReader: no comment line in file ", regionFileName);
  std::fputs("Comment: ", stderr);
  std::fwrite(begin, 1, static_cast<size_t>(lineFeed - begin), stderr);
  std::fputc('\n', stderr);
  return lineFeed + 1;
}
