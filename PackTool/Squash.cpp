// squash: one FASTA file to a squashed set (packed bases, valid regions and,
// for several records, a record index): the input read into a scan
// (PackTool/SquashInput.h), then the scan written into the set
// (PackTool/SetWriter.h).

#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/Regions.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/Operations.h"
#include "PackTool/SetWriter.h"
#include "PackTool/SquashInput.h"
#include "PackTool/SquashScan.h"
#include "PackTool/StreamInput.h"

namespace {

[[noreturn]] void failNoFileName(const std::string& inputPath) {
  if (inputPath.empty()) fail("Error in squash: empty input path");
  fail("Error in squash: no file name in input path " + inputPath);
}

void failOn(const std::optional<std::string>& failure) {
  if (failure) fail(*failure);
}

// The lines of a record index as it is opened: one per entry, sent in one
// piece (an assembly has thousands).
void announceIndex(const AtomicSet& set, const SquashScan& scan) {
  std::cerr << "Opened file " << set.finalPath(SetPart::recordIndex) << std::endl;
  std::string adding;
  for (uint32_t i = 0; i < scan.indexEntries; ++i) adding += "Adding entry\n";
  std::cerr << adding << std::flush;
}

// The name readers give a record: from the whole header with the extra
// file, from the index's first word (without the '>') without it.
std::string_view recordName(std::string_view header, bool withExtras) {
  if (withExtras) return packutils::detail::recordNameOfHeader(header);
  const std::string_view name = header.substr(0, header.find(' '));
  return packutils::detail::recordNameOf(name);
}

// One line for every name that more than one record has: a reader cannot
// tell them apart. The names go once through a flat table sized up front, so
// that a million records cost no allocation per name: a slot holds the high
// half of a name's hash beside the index + 1 of the first record of that
// name, so that a probe reads another record's name only when the hashes
// agree. Each slot read is a cache miss in a table of millions: the names'
// hashes are taken some records ahead and their slots fetched meanwhile, so
// that the misses overlap. The few repeated names are counted aside, by
// their first record, and told in its order.
void warnOfRepeatedNames(const SquashScan& scan, bool withExtras) {
  const size_t records = scan.records.size();
  size_t slotCount = 16;
  while (slotCount < 2 * records) slotCount *= 2;
  std::vector<uint64_t> slots(slotCount, 0);
  const size_t mask = slotCount - 1;
  auto nameOf = [&](size_t i) { return recordName(scan.records.header(i), withExtras); };
  constexpr size_t ahead = 16;  // a power of two
  struct Named {
    std::string_view name;
    uint64_t hash;
  };
  Named named[ahead];
  auto hashAhead = [&](size_t i) {
    if (i >= records) return;
    Named& next = named[i % ahead];
    next.name = nameOf(i);
    next.hash = std::hash<std::string_view>{}(next.name);
    __builtin_prefetch(&slots[next.hash & mask]);
  };
  for (size_t i = 0; i < ahead; ++i) hashAhead(i);
  std::map<uint32_t, uint32_t> repeats;  // first record of a repeated name: its other records
  for (size_t i = 0; i < records; ++i) {
    const std::string_view name = named[i % ahead].name;
    const uint64_t hash = named[i % ahead].hash;
    hashAhead(i + ahead);
    const uint64_t tag = hash & ~uint64_t{0xFFFFFFFF};
    size_t slot = hash & mask;
    auto holdsName = [&](uint64_t entry) {
      return (entry & ~uint64_t{0xFFFFFFFF}) == tag && nameOf((entry & 0xFFFFFFFF) - 1) == name;
    };
    while (slots[slot] != 0 && !holdsName(slots[slot])) slot = (slot + 1) & mask;
    if (slots[slot] == 0) {
      slots[slot] = tag | (i + 1);
    } else {
      ++repeats[static_cast<uint32_t>((slots[slot] & 0xFFFFFFFF) - 1)];
    }
  }
  for (const auto& [first, others] : repeats)
    std::cerr << "Warning in squash: name '" << shownText(nameOf(first)) << "' names " << others + 1 << " records\n";
  std::cerr << std::flush;
}

void printStatistics(const std::string& path, const SquashScan& scan) {
  double percent = scan.positions > 0 ? static_cast<double>(scan.validBases) * 100 / scan.positions : 0;
  std::cerr << "finished file " << path << '\n'
            << scan.positions << " bases\n"
            << scan.validBases << " valid bases (" << percent << "%)\n"
            << scan.regions.size() << " valid regions" << std::endl;
}

// Once per target directory of the run: what killed squashes left there.
void removeAbandonedTempFilesOnce(const std::string& directory) {
  static std::set<std::string> cleaned;
  if (cleaned.insert(directory).second) removeAbandonedTempFiles(directory);
}

}  // namespace

void checkSquashOperands(const std::string& targetDirectory, const std::vector<std::string>& inputPaths,
                         const std::string& setName) {
  if (targetDirectory.empty()) fail("Error in squash: empty target directory name");
  std::map<std::string, const std::string*> inputOfName;
  for (const std::string& inputPath : inputPaths) {
    const std::string name = setNameOf(inputPath, setName);
    if (name.empty()) failNoFileName(inputPath);
    auto [earlier, added] = inputOfName.emplace(name, &inputPath);
    if (!added) {
      fail("Error in squash: " + *earlier->second + " and " + inputPath + " would both write the set " +
           targetDirectory + "/" + name);
    }
  }
}

void squash(const char* targetDirectory, const char* inputPathText, bool withExtras, unsigned threads,
            const std::string& setName) {
  const std::string inputPath = inputPathText;
  std::cerr << "Full file path: " << inputPath << std::endl;
  const std::string name = setNameOf(inputPath, setName);
  std::cerr << "Extracted file name:" << name << std::endl;
  AtomicSet set(std::string(targetDirectory) + "/" + name);
  std::cerr << set.finalPath(SetPart::packedBases) << " " << set.finalPath(SetPart::validRegions) << std::endl;
  if (name.empty()) failNoFileName(inputPath);
  removeAbandonedTempFilesOnce(targetDirectory);

  failOn(openSetParts(set));

  SquashInput input;
  input.scan.limits = setScanLimits(true, withExtras);
  // The words that go out during the scan are hashed aside; the rest (all
  // of them with one thread) as writeSet() writes them.
  const PackedBasesOutput packed = packedBasesOutput(set);
  if (!readSquashInput(inputPath, input, threads, packed.writeWords, packed.hashedAside, targetDirectory)) {
    fail(failedWrite(set, SetPart::packedBases));
  }
  SquashScan& scan = input.scan;
  failOn(writeSet(set, scan, input.commentLine, {true, withExtras, [&] { announceIndex(set, scan); }}));
  if (scan.indexEntries > 0) warnOfRepeatedNames(scan, withExtras);

  printStatistics(inputPath, scan);
  if (scan.indexEntries > 0) std::cerr << scan.indexEntries << " entries" << std::endl;
}
