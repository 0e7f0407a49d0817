// squash: one FASTA file to a squashed set (packed bases, valid regions and,
// for several records, a record index).

#include <bit>
#include <cstring>
#include <iostream>
#include <string>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/Operations.h"
#include "Misc/detail/SquashScan.h"

namespace {

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void createOutput(OutputFile& file, const std::string& path) {
  if (!file.create(path)) fail("Error in squash: could not open file " + path);
}

void closeOutput(OutputFile& file) {
  if (!file.close()) fail("Error in squash: could not write file " + file.path());
}

void writeOutput(OutputFile& file, const void* data, size_t size) {
  if (!file.write(data, size)) fail("Error in squash: could not write file " + file.path());
}

void mapInput(MappedFile& input, const std::string& path) {
  if (!input.open(path)) fail("Error in squash: could not open file " + path);
  if (!input.isRegularFile()) fail("Error in squash: not a regular file " + path);
  std::cerr << "squash: opened file " << path << " of size " << input.size() << " bytes." << std::endl;
  if (input.size() > maxMappableFileSize) fail("Error in squash: file too large " + path);
  if (!input.map()) fail("Error in squash: could not perform memory mapping");
}

template <typename Items>
void toLittleEndian(Items& items) {
  if constexpr (std::endian::native == std::endian::big) {
    auto* words = reinterpret_cast<uint32_t*>(items.data());
    for (size_t i = 0; i < items.size() * sizeof(items[0]) / 4; ++i) words[i] = __builtin_bswap32(words[i]);
  }
}

void writeIndex(const SquashScan& scan, const std::string& path) {
  OutputFile index;
  createOutput(index, path);
  std::cerr << "Opened file " << path << std::endl;
  // One line per entry, sent in one piece: an assembly has thousands.
  std::string adding;
  for (uint32_t i = 0; i < scan.indexEntries; ++i) adding += "Adding entry\n";
  std::cerr << adding << std::flush;
  writeOutput(index, scan.index.data(), scan.index.size());
  closeOutput(index);
}

void printStatistics(const std::string& path, const SquashScan& scan) {
  double percent = scan.positions > 0 ? static_cast<double>(scan.validBases) * 100 / scan.positions : 0;
  std::cerr << "finished file " << path << '\n'
            << scan.positions << " bases\n"
            << scan.validBases << " valid bases (" << percent << "%)\n"
            << scan.regions.size() << " valid regions" << std::endl;
}

}  // namespace

void squash(const char* targetDirectory, const char* inputPathText) {
  const std::string inputPath = inputPathText;
  std::cerr << "Full file path: " << inputPath << std::endl;
  const std::string name = fileNameOf(inputPath);
  std::cerr << "Extracted file name:" << name << std::endl;
  const std::string basePath = std::string(targetDirectory) + "/" + name;
  const std::string wordsPath = basePath + packedBasesSuffix;
  const std::string regionsPath = basePath + validRegionsSuffix;
  std::cerr << wordsPath << " " << regionsPath << std::endl;

  OutputFile words, regions;
  createOutput(words, wordsPath);
  createOutput(regions, regionsPath);

  MappedFile input;
  mapInput(input, inputPath);
  const unsigned char* data = input.begin();
  const size_t size = input.mappedSize();

  // The first line is the comment line. Without any line feed the whole
  // input is comment and there is nothing to scan.
  const void* firstLf = size ? std::memchr(data, '\n', size) : nullptr;
  const size_t commentLength = firstLf ? static_cast<size_t>(static_cast<const unsigned char*>(firstLf) - data) : size;
  if (firstLf && commentLength > 0 && data[commentLength - 1] == '\r') {
    fail("ERROR: can't squash file " + inputPath + " as it's a DOS format text file!!", 255);
  }
  std::string comment(reinterpret_cast<const char*>(data), commentLength);
  comment += '\n';
  writeOutput(regions, comment.data(), comment.size());

  SquashScan scan;
  if (firstLf) scanSquashInput(data, size, commentLength, scan);
  if (scan.indexEntries > 0) writeIndex(scan, basePath + recordIndexSuffix);
  input.unmap();

  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  writeOutput(words, scan.words.data(), scan.words.size() * sizeof(uint32_t));
  closeOutput(words);
  writeOutput(regions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion));
  closeOutput(regions);

  printStatistics(inputPath, scan);
  if (scan.indexEntries > 0) std::cerr << scan.indexEntries << " entries" << std::endl;
}
