// squash: one FASTA file to a squashed set (packed bases, valid regions and,
// for several records, a record index).

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/TwoBit.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/SquashScan.h"
#include "PackTool/SetWriter.h"
#include "PackTool/GzipInput.h"
#include "PackTool/SquashFinalWords.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/SquashInputChecks.h"
#include "PackTool/Operations.h"
#include "PackTool/SquashText.h"
#include "PackTool/TempFiles.h"

namespace {

std::string fileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void failNoFileName(const std::string& inputPath) {
  if (inputPath.empty()) fail("Error in squash: empty input path");
  fail("Error in squash: no file name in input path " + inputPath);
}

// Where the set format creates an output, its file is checked and its
// temporary file created, so the messages come where they always did.
void openOutput(AtomicSet& set, SetPart part) {
  if (!set.open(part)) fail("Error in squash: could not open file " + set.finalPath(part));
}

void writeOutput(AtomicSet& set, SetPart part, const void* data, size_t size) {
  if (!set.write(part, data, size)) fail("Error in squash: could not write file " + set.finalPath(part));
}

void writeExtras(AtomicSet& set, const SquashScan& scan) {
  if (auto refusal = oversizedSetFile(set, SetPart::extras, setExtrasSize(scan.records))) fail(*refusal);
  if (!writeExtrasPart(set, scan.records)) {
    fail("Error in squash: could not " + std::string(set.isOpen(SetPart::extras) ? "write" : "open") + " file " +
         set.finalPath(SetPart::extras));
  }
}

void commitOutputs(AtomicSet& set) {
  SetPart failed{};
  if (!set.commit(failed)) fail("Error in squash: could not write file " + set.finalPath(failed));
}

// Size and modification time of the input as mapped, to tell afterwards
// whether it changed under the scan without shrinking past a page.
struct FileState {
  struct stat info {};
  bool taken = false;
  void take(const std::string& path) { taken = ::stat(path.c_str(), &info) == 0; }
  bool sameFileChanged(const FileState& later) const {
    if (!taken || !later.taken || info.st_dev != later.info.st_dev || info.st_ino != later.info.st_ino) return false;
    return info.st_size != later.info.st_size || info.st_mtim.tv_sec != later.info.st_mtim.tv_sec ||
           info.st_mtim.tv_nsec != later.info.st_mtim.tv_nsec;
  }
};

void mapInput(MappedFile& input, const std::string& path) {
  if (!input.open(path)) fail("Error in squash: could not open file " + path);
  if (!input.isRegularFile()) fail("Error in squash: not a regular file " + path);
  std::cerr << "squash: opened file " << path << " of size " << input.size() << " bytes." << std::endl;
  if (input.size() > maxMappableFileSize) fail("Error in squash: file too large " + path);
  if (!input.map()) fail("Error in squash: could not perform memory mapping");
}

void writeIndex(const SquashScan& scan, AtomicSet& set) {
  openOutput(set, SetPart::recordIndex);
  std::cerr << "Opened file " << set.finalPath(SetPart::recordIndex) << std::endl;
  // One line per entry, sent in one piece: an assembly has thousands.
  std::string adding;
  for (uint32_t i = 0; i < scan.indexEntries; ++i) adding += "Adding entry\n";
  std::cerr << adding << std::flush;
  writeOutput(set, SetPart::recordIndex, scan.index.data(), scan.index.size());
}

// The name readers give a record: from the whole header with the extra
// file, from the index's first word (without the '>') without it.
std::string_view recordName(const std::string& header, bool withExtras) {
  if (withExtras) return packutils::detail::recordNameOfHeader(header);
  std::string_view name(header);
  name = name.substr(0, name.find(' '));
  return packutils::detail::recordNameOf(name);
}

// One line for every name that more than one record has: a reader cannot
// tell them apart.
void warnOfRepeatedNames(const SquashScan& scan, bool withExtras) {
  std::unordered_map<std::string_view, uint32_t> count;
  for (const ExtraRecord& record : scan.records) ++count[recordName(record.header, withExtras)];
  for (const ExtraRecord& record : scan.records) {
    const std::string_view name = recordName(record.header, withExtras);
    uint32_t& n = count[name];
    if (n > 1) std::cerr << "Warning in squash: name '" << name << "' names " << n << " records\n";
    n = 0;  // once per name
  }
  std::cerr << std::flush;
}

void printStatistics(const std::string& path, const SquashScan& scan) {
  double percent = scan.positions > 0 ? static_cast<double>(scan.validBases) * 100 / scan.positions : 0;
  std::cerr << "finished file " << path << '\n'
            << scan.positions << " bases\n"
            << scan.validBases << " valid bases (" << percent << "%)\n"
            << scan.regions.size() << " valid regions" << std::endl;
}

// Checks the start of a text (the whole first line and at least the bytes
// the checks look at), takes its comment line and tells where it ends.
FirstLine takeCommentLine(const unsigned char* data, size_t size, const std::string& inputPath,
                          std::string& commentLine) {
  failOnRefusedSquashInput(data, size, inputPath);
  // The first line is the comment line. Without any line feed the whole
  // input is comment and there is nothing to scan.
  const FirstLine first = firstLineOf(data, size);
  if (first.endsInCarriageReturn) {
    failDosText(inputPath);
  }
  commentLine.assign(reinterpret_cast<const char*>(data), first.length);
  return first;
}

// The longest text `size` bytes of gzip members can inflate to: deflate
// codes at most 258 bytes in two bits, so no member expands more than 1032
// times. Sizing the scan's words by it rather than by the largest text of all
// keeps a small file's scan small.
size_t largestInflatedText(size_t size) {
  constexpr size_t deflateExpansion = 1032;
  const size_t limit = static_cast<size_t>(maxMappableFileSize);
  return size > limit / deflateExpansion ? limit : size * deflateExpansion;
}

// A compressed input is scanned as it inflates, piece by piece, so that its
// text is never held whole; with several threads the next pieces inflate
// meanwhile. The words go to `writeWords` as they become final, when it is
// given, hashed on the way for `hashedAside`. False once it failed.
bool readCompressedInput(const unsigned char* data, size_t size, const std::string& inputPath, SquashInput& input,
                         unsigned threads, const WordsWriter& writeWords, const HashedAside& hashedAside) {
  const size_t limit = largestInflatedText(size);
  InflatedPieces pieces(data, size, limit, inputPath, threads);
  // The first piece holds the first line and the byte after it.
  auto firstLineHeld = [&] {
    const void* lf = std::memchr(pieces.data(), '\n', pieces.size());
    return lf && static_cast<const unsigned char*>(lf) + 1 < pieces.data() + pieces.size();
  };
  while (!pieces.last() && !firstLineHeld()) pieces.next(0);
  const FirstLine first = takeCommentLine(pieces.data(), pieces.size(), inputPath, input.commentLine);
  if (!first.lineFeedFollows) {
    addUnscannedRecord(input.scan, input.commentLine);
    return true;
  }
  SquashScanner scanner(input.scan, limit, first.length);
  ContentHasher hasher;
  const FinalWords::Handover hashAndWrite = [&](const uint32_t* words, size_t count) {
    if (hashedAside) hasher.update(words, count * sizeof(uint32_t));
    return writeWords(words, count);
  };
  std::optional<FinalWords> words;
  if (writeWords) words.emplace(input.scan.words, hashAndWrite);
  for (;;) {
    const size_t taken = scanner.scan(pieces.data(), pieces.size(), pieces.last());
    if (pieces.last()) {
      if (!words) return true;
      if (!words->finish()) return false;
      if (hashedAside) hashedAside(hasher);
      return true;
    }
    if (words) words->handOver(scanner.positions());
    pieces.next(taken);
  }
}

// Checks the mapped input (its text, as it inflates when it is compressed),
// takes its comment line and scans the rest; a .2bit file is translated
// instead. A SIGBUS meanwhile is the input shrinking under the scan. False
// once `writeWords` failed.
bool readInput(const MappedFile& file, const std::string& inputPath, SquashInput& input, unsigned threads,
               const WordsWriter& writeWords, const HashedAside& hashedAside) {
  const unsigned char* data = file.begin();
  const size_t size = file.mappedSize();
  MappedReadNote shrinking("squash", inputPath, data, size);
  if (hasTwoBitSignature(data, size)) {
    const TwoBitView view = openTwoBitInput(data, size, inputPath);
    squashTwoBitInput(view, 0, view.recordCount(), input, inputPath);
    return true;
  }
  if (hasGzipMagic(data, size)) return readCompressedInput(data, size, inputPath, input, threads, writeWords, hashedAside);
  const FirstLine first = takeCommentLine(data, size, inputPath, input.commentLine);
  if (!first.lineFeedFollows) {
    addUnscannedRecord(input.scan, input.commentLine);
    return true;
  }
  return scanText(data, size, first.length, input.scan, writeWords ? threads : 1, writeWords, hashedAside);
}

// Once per target directory of the run: what killed squashes left there.
void removeAbandonedTempFilesOnce(const std::string& directory) {
  static std::set<std::string> cleaned;
  if (cleaned.insert(directory).second) removeAbandonedTempFiles(directory);
}

}  // namespace

bool readSquashInput(const std::string& inputPath, SquashInput& input, unsigned threads, const WordsWriter& writeWords,
                     const HashedAside& hashedAside) {
  MappedFile file;
  mapInput(file, inputPath);
  FileState mapped;
  mapped.take(inputPath);
  const bool written = readInput(file, inputPath, input, threads, writeWords, hashedAside);
  file.unmap();
  FileState scanned;
  scanned.take(inputPath);
  if (mapped.sameFileChanged(scanned)) failInputChanged(inputPath);
  return written;
}

void checkSquashOperands(const std::string& targetDirectory, const std::vector<std::string>& inputPaths) {
  if (targetDirectory.empty()) fail("Error in squash: empty target directory name");
  std::map<std::string, const std::string*> inputOfName;
  for (const std::string& inputPath : inputPaths) {
    const std::string name = fileNameOf(inputPath);
    if (name.empty()) failNoFileName(inputPath);
    auto [earlier, added] = inputOfName.emplace(name, &inputPath);
    if (!added) {
      fail("Error in squash: " + *earlier->second + " and " + inputPath + " would both write the set " +
           targetDirectory + "/" + name);
    }
  }
}

void squash(const char* targetDirectory, const char* inputPathText, bool withExtras, unsigned threads) {
  const std::string inputPath = inputPathText;
  std::cerr << "Full file path: " << inputPath << std::endl;
  const std::string name = fileNameOf(inputPath);
  std::cerr << "Extracted file name:" << name << std::endl;
  AtomicSet set(std::string(targetDirectory) + "/" + name);
  std::cerr << set.finalPath(SetPart::packedBases) << " " << set.finalPath(SetPart::validRegions) << std::endl;
  if (name.empty()) failNoFileName(inputPath);
  removeAbandonedTempFilesOnce(targetDirectory);

  openOutput(set, SetPart::packedBases);
  openOutput(set, SetPart::validRegions);

  SquashInput input;
  // The words that go out during the scan are hashed aside; the rest (all
  // of them with one thread) by set.write() below.
  const PackedBasesOutput packed = packedBasesOutput(set);
  if (!readSquashInput(inputPath, input, threads, packed.writeWords, packed.hashedAside)) {
    fail("Error in squash: could not write file " + set.finalPath(SetPart::packedBases));
  }
  SquashScan& scan = input.scan;
  if (auto refusal = oversizedScanOutput(set, input.commentLine.size(), scan.regions.size(), scan.index.size())) {
    fail(*refusal);
  }
  const std::string comment = input.commentLine + '\n';
  writeOutput(set, SetPart::validRegions, comment.data(), comment.size());
  if (scan.indexEntries > 0) {
    writeIndex(scan, set);
    warnOfRepeatedNames(scan, withExtras);
  }

  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  writeOutput(set, SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t));
  writeOutput(set, SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion));
  if (withExtras) writeExtras(set, scan);
  commitOutputs(set);

  printStatistics(inputPath, scan);
  if (scan.indexEntries > 0) std::cerr << scan.indexEntries << " entries" << std::endl;
}
