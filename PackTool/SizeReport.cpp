#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "CommonUtils/XMLContentHandler.h"
#include "Misc/Fail.h"
#include "PackTool/Operations.h"
#include "PackTool/RegionFileReading.h"

namespace {

constexpr std::string_view regionSuffix = validRegionsSuffix;

// Enough for the comment line of most sets in one read; longer lines take more.
constexpr size_t firstLineChunkSize = 4096;

bool isRegionFileName(std::string_view name) { return name.ends_with(regionSuffix); }

const dirent* nextRegionFile(DIR* directory) {
  while (const dirent* entry = readdir(directory))
    if (isRegionFileName(entry->d_name)) return entry;
  return nullptr;
}

[[noreturn]] void failOn(const char* what, const std::string& path) {
  fail(std::string("Error in outputSizesToXML: ") + what + path);
}

// The position after the set's last valid base: the last record's last bound
// plus one, in 32-bit arithmetic; 0 for a set without records. Reads the
// first line (to find where the records start) and the last 8 bytes only.
int32_t readSetSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failOn("could not open file ", path);
  const off_t fileSize = ::lseek(fd, 0, SEEK_END);
  if (fileSize < 0) failOn("failed to fseek in ", path);

  unsigned char chunk[firstLineChunkSize];
  off_t chunkOffset = 0;
  ssize_t chunkBytes = 0;
  const unsigned char* lineBreak = nullptr;
  while (!lineBreak) {
    chunkBytes = ::pread(fd, chunk, sizeof chunk, chunkOffset);
    if (chunkBytes < 0) failOn("failed to fread in ", path);
    if (chunkBytes == 0) failOn("damaged file ", path);
    lineBreak = static_cast<const unsigned char*>(std::memchr(chunk, '\n', static_cast<size_t>(chunkBytes)));
    if (!lineBreak) chunkOffset += chunkBytes;
  }
  uint64_t recordCount = 0;
  if (!countRegionRecords(static_cast<uint64_t>(fileSize), static_cast<uint64_t>(chunkOffset + (lineBreak - chunk)),
                          recordCount))
    failOn("damaged file ", path);

  uint32_t size = 0;
  if (recordCount > 0) {
    unsigned char record[regionRecordSize];
    const off_t recordOffset = fileSize - static_cast<off_t>(regionRecordSize);
    if (recordOffset >= chunkOffset && fileSize <= chunkOffset + chunkBytes)
      std::memcpy(record, chunk + (recordOffset - chunkOffset), regionRecordSize);  // small file: already read
    else if (::pread(fd, record, regionRecordSize, recordOffset) != static_cast<ssize_t>(regionRecordSize))
      failOn("failed to fread in ", path);
    size = readRegionRecord(record).last + 1;
  }
  ::close(fd);
  return static_cast<int32_t>(size);
}

void reportSet(XMLFileWriter& writer, const char* directoryPath, std::string_view entryName) {
  const std::string sizeText = std::to_string(readSetSize(std::string(directoryPath) + "/" + std::string(entryName)));
  const std::string elementName(entryName.substr(0, entryName.size() - regionSuffix.size()));
  writer.startElement(elementName.c_str(), nullptr);
  writer.characters(sizeText.c_str(), 0, static_cast<int>(sizeText.size()));
  writer.endElement(elementName.c_str());
}

}  // namespace

void outputSizesToXML(const char* directoryPath, DIR* directory) {
  {
    XMLFileWriter writer;
    writer.setFileHandle(stdout);
    Attributes rootAttributes;  // carried with the root tag; the writer does not render attributes
    rootAttributes.addAttribute("DirectoryName", directoryPath);
    writer.startElement("SequenceSizes", &rootAttributes);
    while (true) {
      writer.characters("\n", 0, 1);
      const dirent* entry = nextRegionFile(directory);
      if (!entry) break;
      reportSet(writer, directoryPath, entry->d_name);
    }
    closedir(directory);
    writer.endElement("SequenceSizes");
    writer.characters("\n", 0, 1);
  }  // the writer hands the rest of the report to standard output here
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("Error in outputSizesToXML: could not write to standard output");
}
