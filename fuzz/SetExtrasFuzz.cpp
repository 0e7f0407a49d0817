// Fuzzes the parser of the set's extra file, SetExtrasView, on any bytes: the
// whole check (open) and the cheap one (openHeader, then recordInside and the
// runs of each record one at a time). Whatever parses must decode to records
// that encodeSetExtras() writes back as the very same bytes, and whatever the
// whole check accepts the cheap one must accept too. The input is tried as it
// is and with its size field and trailing hash made right, so that the
// fuzzer's changes reach the record table, the runs and their checkpoints. A
// cursor started from any position reads the runs that end after it. An
// accepted file stamped again (restampedSetExtras) must read as the same set.
// A file with block hashes of its own is also read with its reads checked
// against them (a damaged block ends the reads). Any difference,
// crash, leak or out-of-bounds read is a finding.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Misc/SetExtras.h"
#include "support/FuzzSupport.h"

namespace {

// Records beyond this many are not decoded one by one: the table may claim
// millions.
constexpr size_t decodedRecords = 4096;

std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// `bytes` with the size field and the trailing content hash of the layout set
// to fit it (bytes too short for them stay as they are).
std::string withSizeAndHash(std::string bytes) {
  if (bytes.size() < 24) return bytes;
  const uint64_t size = bytes.size();
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(size >> (8 * i));
  const uint64_t hash = contentHash(bytes.data(), bytes.size() - 8);
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<char>(hash >> (8 * i));
  return bytes;
}

// From any position the checkpoints lead to exactly the decoded runs that end
// after it.
template <typename Run>
void checkCursorFrom(const StoredRuns<Run>& stored, const std::vector<Run>& runs, uint32_t from) {
  RunCursor<Run> cursor = stored.cursor(from);
  size_t k = 0;
  while (k < runs.size() && runs[k].first + runs[k].count <= from) ++k;
  for (Run run; cursor.next(run); ++k)
    if (k == runs.size() || !(run == runs[k])) fuzzFinding("a cursor from a checkpoint reads other runs");
  if (k != runs.size() || !cursor.complete()) fuzzFinding("a cursor from a checkpoint stops short");
}

void checkWhole(const std::string& bytes) {
  SetExtrasView view;
  std::string why;
  if (!view.open(bytesOf(bytes), why)) {
    if (why.empty()) fuzzFinding("open refused without saying why");
    return;
  }
  SetExtrasView cheap;
  if (!cheap.openHeader(bytesOf(bytes), why) || cheap.recordCount() != view.recordCount() ||
      !(cheap.stamp() == view.stamp()))
    fuzzFinding("the cheap check refuses or reads otherwise what the whole check accepts");
  std::vector<ExtraRecord> records(view.recordCount());
  for (size_t i = 0; i < records.size(); ++i) {
    if (!cheap.recordInside(i)) fuzzFinding("a record of an accepted file outside it");
    if (!view.decodeRecord(i, records[i])) return;  // runs are checked as they are decoded
    const ExtraRecordInfo info = view.record(i);
    if (info.lowerCaseRuns != records[i].lowerCase.size() || info.letterRuns != records[i].letters.size())
      fuzzFinding("run counts");
    for (uint32_t from : {0u, info.length / 3, info.length / 2, info.length - (info.length > 0)}) {
      checkCursorFrom(view.lowerCase(info), records[i].lowerCase, from);
      checkCursorFrom(view.letters(info), records[i].letters, from);
    }
  }
  // Files of the first version are read (and stamped again), never written.
  const bool current = view.version() != 1;
  SetFileBlocks fileBlocks;
  fileBlocks.blockSize = view.blockSize();
  fileBlocks.allFiles = view.hasFileBlocks();
  for (size_t i = 0; i < view.packedBlockCount(); ++i) fileBlocks.packedBases.push_back(view.packedBlockHash(i));
  for (size_t i = 0; i < view.regionBlockCount(); ++i) fileBlocks.validRegions.push_back(view.regionBlockHash(i));
  for (size_t i = 0; i < view.indexBlockCount(); ++i) fileBlocks.recordIndex.push_back(view.indexBlockHash(i));
  const SetFileBlocks* blocks = view.blockSize() ? &fileBlocks : nullptr;
  if (current && encodeSetExtras(view.stamp(), records, blocks) != bytes)
    fuzzFinding("decoded records encode to other bytes");
  // Stamped again for other files, it is the same set with the new stamp.
  SetStamp other = view.stamp();
  other.hasInstances = true;
  other.packedBases.inode ^= 1;
  other.validRegions.modified += 1;
  const std::string restamped = restampedSetExtras(bytesOf(bytes), other);
  SetExtrasView again;
  if (!again.open(bytesOf(restamped), why) || !(again.stamp() == other) || again.version() != view.version() ||
      again.packedBlockCount() != view.packedBlockCount() ||
      (current && encodeSetExtras(other, records, blocks) != restamped))
    fuzzFinding("a restamped file reads otherwise");
  for (size_t i = 0; i < records.size(); ++i) {
    ExtraRecord decoded;
    if (!again.decodeRecord(i, decoded) || !(decoded == records[i])) fuzzFinding("a restamped file reads otherwise");
  }
}

struct DamagedBlock {};

void readRecordsAlone(const SetExtrasView& view);

void checkCheap(const std::string& bytes, bool checkedReads) {
  SetExtrasView view;
  std::string why;
  if (!view.openHeader(bytesOf(bytes), why)) return;
  size_t damaged = 0;
  if (checkedReads && (!view.hasFileBlocks() || !view.checkReads([](size_t) { throw DamagedBlock{}; }, damaged)))
    return;
  try {
    readRecordsAlone(view);
  } catch (const DamagedBlock&) {  // the reads stop at the first damaged block
  }
}

void readRecordsAlone(const SetExtrasView& view) {
  std::string why;
  for (size_t i = 0; i < std::min(view.recordCount(), decodedRecords); ++i) {
    if (!view.recordInside(i)) continue;
    ExtraRecord record;
    if (!view.decodeRecord(i, record)) continue;
    // One record in a file of its own reads back the same.
    const std::string alone = encodeSetExtras(view.stamp(), std::span<const ExtraRecord>(&record, 1));
    SetExtrasView again;
    ExtraRecord decoded;
    if (!again.open(bytesOf(alone), why) || !again.decodeRecord(0, decoded) || !(decoded == record))
      fuzzFinding("a decoded record does not survive a plain re-encode");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& tried : {bytes, withSizeAndHash(bytes)}) {
    checkWhole(tried);
    checkCheap(tried, false);
    checkCheap(tried, true);
  }
  return 0;
}
