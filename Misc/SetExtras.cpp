#include "Misc/SetExtras.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "Misc/Fail.h"
#include "Misc/detail/ByteOrder.h"

using namespace packutils::detail;

namespace {

constexpr unsigned char extrasMagic[4] = {'P', 'K', 'X', 'T'};
constexpr uint32_t extrasVersion = 1;
constexpr size_t stampOffset = 16;
constexpr size_t flagsOffset = stampOffset + 96;
constexpr size_t recordCountOffset = flagsOffset + 4;
constexpr size_t tableOffset = recordCountOffset + 4;
constexpr size_t tableEntrySize = 40;
constexpr size_t trailerSize = 8;
constexpr uint32_t flagRecordIndex = 1;
constexpr uint32_t flagInstances = 2;
constexpr uint32_t flagLineEndTable = 4;
constexpr uint32_t flagNoFinalLineBreak = 8;
constexpr uint32_t flagEmptyLineAfterFirstLine = 16;
constexpr uint32_t knownFlags =
    flagRecordIndex | flagInstances | flagLineEndTable | flagNoFinalLineBreak | flagEmptyLineAfterFirstLine;
constexpr size_t lineEndEntrySize = 24;
constexpr size_t instanceBlockSize = 3 * 16;


void patch64(std::string& out, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}
void putVarint(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}

// The mixing step of one 64-bit lane: multiply, fold the high half in.
constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull, prime2 = 0xC2B2AE3D27D4EB4Full;
inline uint64_t mixLane(uint64_t lane, uint64_t input) {
  lane += input * prime2;
  lane = std::rotl(lane, 31);
  return lane * prime1;
}
inline uint64_t avalanche(uint64_t x) {
  x ^= x >> 33;
  x *= prime2;
  x ^= x >> 29;
  x *= prime1;
  return x ^ (x >> 32);
}

// Runs as stored: gap and length - 1, plus the letter for letter runs.
template <typename Run>
void putRuns(std::string& out, const std::vector<Run>& runs, uint32_t length) {
  uint64_t end = 0;
  const Run* previous = nullptr;
  for (const Run& run : runs) {
    checkPrecondition(run.count > 0 && run.first >= end && uint64_t{run.first} + run.count <= length &&
                          (!previous || run.first > end || mayTouch(*previous, run)),
                      "extra-file runs increase, are disjoint, do not touch and lie inside their record");
    previous = &run;
    putVarint(out, static_cast<uint32_t>(run.first - end));
    putVarint(out, run.count - 1);
    if constexpr (std::is_same_v<Run, LetterRun>) out += static_cast<char>(run.letter);
    end = uint64_t{run.first} + run.count;
  }
}

uint64_t varintSize(uint32_t v) { return v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : v < (1u << 28) ? 4 : 5; }

// The bytes putRuns() stores for `runs`.
template <typename Run>
uint64_t runsSize(const std::vector<Run>& runs) {
  uint64_t size = 0, end = 0;
  for (const Run& run : runs) {
    size += varintSize(static_cast<uint32_t>(run.first - end)) + varintSize(run.count - 1);
    if constexpr (std::is_same_v<Run, LetterRun>) ++size;
    end = uint64_t{run.first} + run.count;
  }
  return size;
}

template <typename Run>
bool decodeRuns(RunCursor<Run> cursor, uint32_t count, size_t bytes, std::vector<Run>& out) {
  out.clear();
  if (count <= bytes) out.reserve(count);  // every run takes at least two bytes
  for (Run run; cursor.next(run);) out.push_back(run);
  return cursor.complete();
}

bool hasLineEnds(const ExtraRecord& record) { return !record.lineEnds.empty(); }

// The line-end table of `records`, at least one of which has line ends.
void putLineEndTable(std::string& out, std::span<const ExtraRecord> records) {
  const auto entries = static_cast<uint32_t>(std::count_if(records.begin(), records.end(), hasLineEnds));
  appendLittleEndian32(out, entries);
  const size_t entryStart = out.size();
  out.resize(entryStart + lineEndEntrySize * entries);
  std::string entry;
  size_t at = entryStart;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!hasLineEnds(records[i])) continue;
    const size_t dataOffset = out.size();
    putRuns(out, records[i].lineEnds, records[i].length);
    entry.clear();
    appendLittleEndian32(entry, static_cast<uint32_t>(i));
    appendLittleEndian32(entry, static_cast<uint32_t>(records[i].lineEnds.size()));
    appendLittleEndian32(entry, static_cast<uint32_t>(out.size() - dataOffset));
    appendLittleEndian32(entry, 0);
    appendLittleEndian64(entry, dataOffset);
    out.replace(at, lineEndEntrySize, entry);
    at += lineEndEntrySize;
  }
}

}  // namespace

std::string_view lineEndBytes(unsigned char kind) {
  switch (kind) {
    case lineEndCrLf: return "\r\n";
    case lineEndEmptyLine: return "\n";
    case lineEndTwoEmptyLines: return "\n\n";
    default: return {};
  }
}

void ContentHasher::block(const unsigned char* p) {
  for (int i = 0; i < 4; ++i) lanes_[i] = mixLane(lanes_[i], loadLittleEndian64(p + 8 * i));
}

void ContentHasher::update(const void* data, size_t size) {
  if (size == 0) return;  // `data` may then be null (an empty vector's), which memcpy must not get
  const auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  if (pendingSize_ > 0) {
    const size_t take = std::min(size, sizeof pending_ - pendingSize_);
    std::memcpy(pending_ + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    size -= take;
    if (pendingSize_ < sizeof pending_) return;
    block(pending_);
    pendingSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) block(p);
  std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

uint64_t ContentHasher::finish() const {
  uint64_t h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
  h = mixLane(h, total_);
  size_t i = 0;
  for (; i + 8 <= pendingSize_; i += 8) h = mixLane(h, loadLittleEndian64(pending_ + i));
  for (; i < pendingSize_; ++i) h = mixLane(h, pending_[i]);
  return avalanche(h);
}

uint64_t contentHash(const void* data, size_t size) {
  ContentHasher hasher;
  hasher.update(data, size);
  return hasher.finish();
}

std::string encodeSetExtras(const SetStamp& stamp, std::span<const ExtraRecord> records) {
  checkPrecondition(records.size() <= std::numeric_limits<uint32_t>::max(), "extra file: at most 2^32 - 1 records");
  std::string out(reinterpret_cast<const char*>(extrasMagic), 4);
  appendLittleEndian32(out, extrasVersion);
  appendLittleEndian64(out, 0);  // the file size, once known
  for (const FileStamp* file : {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex}) {
    appendLittleEndian64(out, file->size);
    appendLittleEndian64(out, file->hash);
    appendLittleEndian64(out, file->device);
    appendLittleEndian64(out, file->inode);
  }
  const bool lineEndTable = std::any_of(records.begin(), records.end(), hasLineEnds);
  const bool noFinalLineBreak = !records.empty() && records.back().endsWithoutLineBreak;
  const bool emptyLineAfterFirstLine = !records.empty() && records.front().emptyLineAfterHeader;
  appendLittleEndian32(out, (stamp.hasRecordIndex ? flagRecordIndex : 0) | (stamp.hasInstances ? flagInstances : 0) |
                                (lineEndTable ? flagLineEndTable : 0) | (noFinalLineBreak ? flagNoFinalLineBreak : 0) |
                                (emptyLineAfterFirstLine ? flagEmptyLineAfterFirstLine : 0));
  appendLittleEndian32(out, static_cast<uint32_t>(records.size()));
  const size_t table = out.size();
  out.resize(table + tableEntrySize * records.size());
  std::string entry;
  for (size_t i = 0; i < records.size(); ++i) {
    const ExtraRecord& record = records[i];
    const size_t dataOffset = out.size();
    out += record.header;
    const size_t lowerStart = out.size();
    putRuns(out, record.lowerCase, record.length);
    const size_t letterStart = out.size();
    putRuns(out, record.letters, record.length);
    entry.clear();
    appendLittleEndian32(entry, record.length);
    appendLittleEndian32(entry, record.lineWidth);
    appendLittleEndian32(entry, static_cast<uint32_t>(record.header.size()));
    appendLittleEndian32(entry, static_cast<uint32_t>(record.lowerCase.size()));
    appendLittleEndian32(entry, static_cast<uint32_t>(letterStart - lowerStart));
    appendLittleEndian32(entry, static_cast<uint32_t>(record.letters.size()));
    appendLittleEndian32(entry, static_cast<uint32_t>(out.size() - letterStart));
    appendLittleEndian32(entry, 0);
    appendLittleEndian64(entry, dataOffset);
    out.replace(table + tableEntrySize * i, tableEntrySize, entry);
  }
  if (lineEndTable) putLineEndTable(out, records);
  for (const FileStamp* file : {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex}) {
    if (!stamp.hasInstances) break;
    appendLittleEndian64(out, file->modified);
    appendLittleEndian64(out, file->born);
  }
  patch64(out, 8, out.size() + trailerSize);
  appendLittleEndian64(out, contentHash(out.data(), out.size()));
  return out;
}

std::string restampedSetExtras(std::span<const unsigned char> bytes, const SetStamp& stamp) {
  std::string out(reinterpret_cast<const char*>(bytes.data()), bytes.size() - trailerSize);
  const uint32_t flags = loadLittleEndian32(bytes.data() + flagsOffset);
  if ((flags & flagInstances) == 0) out.resize(out.size() + instanceBlockSize);  // an older file gains the block
  const size_t instances = out.size() - instanceBlockSize;
  const FileStamp* files[] = {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex};
  for (size_t i = 0; i < 3; ++i) {
    patch64(out, stampOffset + 32 * i + 16, files[i]->device);
    patch64(out, stampOffset + 32 * i + 24, files[i]->inode);
    patch64(out, instances + 16 * i, files[i]->modified);
    patch64(out, instances + 16 * i + 8, files[i]->born);
  }
  std::string flagBytes;
  appendLittleEndian32(flagBytes, flags | flagInstances);
  out.replace(flagsOffset, 4, flagBytes);
  patch64(out, 8, out.size() + trailerSize);
  appendLittleEndian64(out, contentHash(out.data(), out.size()));
  return out;
}

uint64_t setExtrasSize(std::span<const ExtraRecord> records) {
  // With the file-instance block, as a squash writes it: the most it takes.
  uint64_t size = tableOffset + tableEntrySize * records.size() + instanceBlockSize + trailerSize;
  bool lineEndTable = false;
  for (const ExtraRecord& record : records) {
    size += record.header.size() + runsSize(record.lowerCase) + runsSize(record.letters);
    if (!hasLineEnds(record)) continue;
    size += lineEndEntrySize + runsSize(record.lineEnds);
    lineEndTable = true;
  }
  if (lineEndTable) size += 4;
  return size;
}

bool SetExtrasView::open(std::span<const unsigned char> bytes, std::string& why) {
  if (!openHeader(bytes, why)) return false;
  const unsigned char* p = bytes.data();
  const size_t size = bytes.size();
  if (contentHash(p, size - trailerSize) != loadLittleEndian64(p + size - trailerSize)) {
    why = "extra file checksum mismatch";
    return false;
  }
  // Each record's data follows the previous one's, the first right after the table.
  const uint64_t dataEnd = recordDataEnd_;
  uint64_t expected = tableOffset + tableEntrySize * recordCount_;
  for (uint64_t i = 0; i < recordCount_; ++i) {
    const unsigned char* e = p + tableOffset + tableEntrySize * i;
    const uint64_t dataBytes = uint64_t{loadLittleEndian32(e + 8)} + loadLittleEndian32(e + 16) + loadLittleEndian32(e + 24);
    if (loadLittleEndian64(e + 32) != expected || dataBytes > dataEnd - expected || loadLittleEndian32(e + 28) != 0) {
      why = "extra-file record " + std::to_string(i + 1) + " outside the file";
      return false;
    }
    expected += dataBytes;
  }
  if (expected != dataEnd) {
    why = "extra file has bytes after its records";
    return false;
  }
  return !hasLineEndTable() || checkLineEndTable(why);
}

bool SetExtrasView::checkLineEndTable(std::string& why) const {
  why = "extra-file line-end table damaged";
  const unsigned char* p = bytes_.data();
  uint64_t expected = lineEndTable_ + 4 + lineEndEntrySize * lineEndEntries_;
  for (size_t i = 0; i < lineEndEntries_; ++i) {
    const unsigned char* e = p + lineEndTable_ + 4 + lineEndEntrySize * i;
    const uint32_t record = loadLittleEndian32(e);
    if (record >= recordCount_ || (i > 0 && record <= loadLittleEndian32(e - lineEndEntrySize)) ||
        loadLittleEndian32(e + 4) == 0 || loadLittleEndian32(e + 12) != 0 || loadLittleEndian64(e + 16) != expected)
      return false;
    expected += loadLittleEndian32(e + 8);
  }
  if (expected != dataEnd_) return false;
  std::vector<LineEndRun> runs;
  for (size_t i = 0; i < lineEndEntries_; ++i) {
    const uint32_t record = loadLittleEndian32(p + lineEndTable_ + 4 + lineEndEntrySize * i);
    if (!lineEndRuns(record, runs)) return false;
  }
  why.clear();
  return true;
}

const unsigned char* SetExtrasView::lineEndEntry(size_t index) const {
  if (!hasLineEndTable()) return nullptr;
  const unsigned char* first = bytes_.data() + lineEndTable_ + 4;
  size_t low = 0, high = lineEndEntries_;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const uint32_t record = loadLittleEndian32(first + lineEndEntrySize * middle);
    if (record == index) return first + lineEndEntrySize * middle;
    if (record < index) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

RunCursor<LineEndRun> SetExtrasView::lineEndCursor(size_t index) const {
  const unsigned char* e = lineEndEntry(index);
  if (!e) return {};
  const uint64_t offset = loadLittleEndian64(e + 16), bytes = loadLittleEndian32(e + 8);
  const uint32_t count = loadLittleEndian32(e + 4);
  if (offset < lineEndTable_ || offset > dataEnd_ || bytes > dataEnd_ - offset) return {nullptr, 0, count, 0};
  return {bytes_.data() + offset, static_cast<size_t>(bytes), count, loadLittleEndian32(entry(index))};
}

uint32_t SetExtrasView::lineEndRunCount(size_t index) const {
  const unsigned char* e = lineEndEntry(index);
  return e ? loadLittleEndian32(e + 4) : 0;
}

bool SetExtrasView::lineEndRuns(size_t index, std::vector<LineEndRun>& out) const {
  const unsigned char* e = lineEndEntry(index);
  if (!e) {
    out.clear();
    return true;
  }
  if (!decodeRuns(lineEndCursor(index), loadLittleEndian32(e + 4), loadLittleEndian32(e + 8), out)) return false;
  for (const LineEndRun& run : out)
    if (lineEndBytes(run.letter).empty()) return false;
  return true;
}

bool SetExtrasView::openHeader(std::span<const unsigned char> bytes, std::string& why) {
  bytes_ = {};
  recordCount_ = 0;
  const unsigned char* p = bytes.data();
  const size_t size = bytes.size();
  if (size < tableOffset + trailerSize || std::memcmp(p, extrasMagic, 4) != 0) {
    why = "not an extra file";
    return false;
  }
  if (loadLittleEndian32(p + 4) != extrasVersion) {
    why = "unknown extra-file version " + std::to_string(loadLittleEndian32(p + 4));
    return false;
  }
  if (loadLittleEndian64(p + 8) != size) {
    why = "extra file truncated or extended";
    return false;
  }
  const uint32_t flags = loadLittleEndian32(p + flagsOffset);
  if ((flags & ~knownFlags) != 0) {
    why = "unknown extra-file flags";
    return false;
  }
  stamp_ = {};
  stamp_.hasRecordIndex = (flags & flagRecordIndex) != 0;
  stamp_.hasInstances = (flags & flagInstances) != 0;
  if (stamp_.hasInstances && size < tableOffset + instanceBlockSize + trailerSize) {
    why = "extra file truncated or extended";
    return false;
  }
  const uint64_t dataEnd = size - trailerSize - (stamp_.hasInstances ? instanceBlockSize : 0);
  FileStamp* files[] = {&stamp_.packedBases, &stamp_.validRegions, &stamp_.recordIndex};
  for (int i = 0; i < 3; ++i) {
    const unsigned char* f = p + stampOffset + 32 * i;
    *files[i] = {loadLittleEndian64(f), loadLittleEndian64(f + 8), loadLittleEndian64(f + 16), loadLittleEndian64(f + 24)};
    if (stamp_.hasInstances) {
      files[i]->modified = loadLittleEndian64(p + dataEnd + 16 * i);
      files[i]->born = loadLittleEndian64(p + dataEnd + 16 * i + 8);
    }
  }
  const uint64_t count = loadLittleEndian32(p + recordCountOffset);
  if (count > (dataEnd - tableOffset) / tableEntrySize) {
    why = "extra-file record table outside the file";
    return false;
  }
  // The line-end table follows the last record's data: where that ends, its entry says.
  uint64_t recordDataEnd = dataEnd, lineEndTable = 0, lineEndEntries = 0;
  if (flags & flagLineEndTable) {
    const unsigned char* last = count == 0 ? nullptr : p + tableOffset + tableEntrySize * (count - 1);
    lineEndTable = last ? loadLittleEndian64(last + 32) + loadLittleEndian32(last + 8) + loadLittleEndian32(last + 16) +
                              loadLittleEndian32(last + 24)
                        : 0;
    if (!last || lineEndTable < tableOffset + tableEntrySize * count || lineEndTable > dataEnd ||
        dataEnd - lineEndTable < 4 || loadLittleEndian32(p + lineEndTable) > (dataEnd - lineEndTable - 4) / lineEndEntrySize) {
      why = "extra-file line-end table outside the file";
      return false;
    }
    recordDataEnd = lineEndTable;
    lineEndEntries = loadLittleEndian32(p + lineEndTable);
  }
  bytes_ = bytes;
  dataEnd_ = dataEnd;
  recordDataEnd_ = recordDataEnd;
  lineEndTable_ = lineEndTable;
  lineEndEntries_ = static_cast<size_t>(lineEndEntries);
  endsWithoutLineBreak_ = (flags & flagNoFinalLineBreak) != 0;
  emptyLineAfterFirstLine_ = (flags & flagEmptyLineAfterFirstLine) != 0;
  recordCount_ = static_cast<size_t>(count);
  return true;
}

uint64_t SetExtrasView::storedHash() const { return loadLittleEndian64(bytes_.data() + bytes_.size() - trailerSize); }

bool SetExtrasView::recordInside(size_t index) const {
  const unsigned char* e = entry(index);
  const uint64_t dataEnd = recordDataEnd_, offset = loadLittleEndian64(e + 32);
  const uint64_t dataBytes = uint64_t{loadLittleEndian32(e + 8)} + loadLittleEndian32(e + 16) + loadLittleEndian32(e + 24);
  return offset >= tableOffset + tableEntrySize * recordCount_ && offset <= dataEnd &&
         dataBytes <= dataEnd - offset && loadLittleEndian32(e + 28) == 0;
}

const unsigned char* SetExtrasView::entry(size_t index) const {
  checkPrecondition(index < recordCount_, "extra-file record index inside the file");
  return bytes_.data() + tableOffset + tableEntrySize * index;
}

ExtraRecordInfo SetExtrasView::record(size_t index) const {
  const unsigned char* e = entry(index);
  ExtraRecordInfo info;
  info.header = std::string_view(reinterpret_cast<const char*>(bytes_.data() + loadLittleEndian64(e + 32)), loadLittleEndian32(e + 8));
  info.length = loadLittleEndian32(e);
  info.lineWidth = loadLittleEndian32(e + 4);
  info.lowerCaseRuns = loadLittleEndian32(e + 12);
  info.letterRuns = loadLittleEndian32(e + 20);
  return info;
}

RunCursor<CaseRun> SetExtrasView::lowerCaseCursor(size_t index) const {
  const unsigned char* e = entry(index);
  const unsigned char* data = bytes_.data() + loadLittleEndian64(e + 32) + loadLittleEndian32(e + 8);
  return {data, loadLittleEndian32(e + 16), loadLittleEndian32(e + 12), loadLittleEndian32(e)};
}

RunCursor<LetterRun> SetExtrasView::letterCursor(size_t index) const {
  const unsigned char* e = entry(index);
  const unsigned char* data = bytes_.data() + loadLittleEndian64(e + 32) + loadLittleEndian32(e + 8) + loadLittleEndian32(e + 16);
  return {data, loadLittleEndian32(e + 24), loadLittleEndian32(e + 20), loadLittleEndian32(e)};
}

bool SetExtrasView::lowerCaseRuns(size_t index, std::vector<CaseRun>& out) const {
  const unsigned char* e = entry(index);
  return decodeRuns(lowerCaseCursor(index), loadLittleEndian32(e + 12), loadLittleEndian32(e + 16), out);
}

bool SetExtrasView::letterRuns(size_t index, std::vector<LetterRun>& out) const {
  const unsigned char* e = entry(index);
  return decodeRuns(letterCursor(index), loadLittleEndian32(e + 20), loadLittleEndian32(e + 24), out);
}

bool SetExtrasView::decodeRecord(size_t index, ExtraRecord& out) const {
  const ExtraRecordInfo info = record(index);
  out.header.assign(info.header);
  out.length = info.length;
  out.lineWidth = info.lineWidth;
  out.endsWithoutLineBreak = endsWithoutLineBreak_ && index + 1 == recordCount_;
  out.emptyLineAfterHeader = emptyLineAfterFirstLine_ && index == 0;
  return lowerCaseRuns(index, out.lowerCase) && letterRuns(index, out.letters) && lineEndRuns(index, out.lineEnds);
}
