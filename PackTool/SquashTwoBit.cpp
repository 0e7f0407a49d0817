#include "PackTool/SquashTwoBit.h"

#include <cstdint>

namespace {

// The valid runs of a record at set position `at` of `size` positions: the
// gaps between its N blocks.
void addValidRuns(const TwoBitBlocks& nBlocks, uint32_t at, uint32_t size, SquashScan& scan) {
  uint32_t from = 0;
  auto addRun = [&](uint32_t end) {
    if (end <= from) return;
    scan.regions.push_back({at + from, at + end - 1});
    scan.validBases += static_cast<int32_t>(end - from);
  };
  for (uint32_t i = 0; i < nBlocks.size(); ++i) {
    const TwoBitBlock n = nBlocks[i];
    if (n.size == 0) continue;
    addRun(n.start);
    from = n.start + n.size;
  }
  addRun(size);
}

// Mask blocks as the lower-case runs of the last of `records`: empty blocks
// dropped, touching ones joined.
void addLowerCaseRuns(const TwoBitBlocks& maskBlocks, ExtraRecords& records) {
  forEachJoinedBlock(maskBlocks, [&records](uint32_t start, uint32_t size) { records.addLowerCase({start, size}); });
}

}  // namespace

bool squashTwoBitRecords(const TwoBitView& view, size_t first, size_t count, SquashScan& scan,
                         std::string& commentLine, std::string& why) {
  ExtraRecords& records = scan.records;
  uint64_t total = 0;
  for (size_t i = first; i < first + count; ++i) total += view.record(i).size;
  if (total > static_cast<uint64_t>(INT32_MAX)) {
    why = "file too large";
    return false;
  }
  scan.words.assign((total + 15) / 16, 0);
  records = ExtraRecords();
  records.reserve(count);
  uint32_t at = 0;
  for (size_t i = first; i < first + count; ++i) {
    const TwoBitRecord& record = view.record(i);
    unpackTwoBitBases(record.packed, record.size, at, scan.words);
    for (uint32_t b = 0; b < record.nBlocks.size(); ++b) {
      clearSetCodes(scan.words, at + uint64_t{record.nBlocks[b].start}, record.nBlocks[b].size);
    }
    addValidRuns(record.nBlocks, at, record.size, scan);
    std::string header(1, '>');
    header += record.name;
    if (count > 1) {
      appendIndexLine(scan.index, at, header);
      ++scan.indexEntries;
    }
    records.add(header, {record.size, record.size > 0 ? twoBitRecordLineWidth : 0});
    addLowerCaseRuns(record.maskBlocks, records);
    at += record.size;
  }
  scan.positions = static_cast<int32_t>(total);
  commentLine = count > 0 ? std::string(records.header(0)) : std::string();
  return true;
}
