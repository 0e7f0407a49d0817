#include "Misc/SetExtras.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <iterator>
#include <limits>

#include "Misc/Fail.h"
#include "Misc/detail/ByteOrder.h"

using namespace packutils::detail;

namespace {

constexpr unsigned char extrasMagic[4] = {'P', 'K', 'X', 'T'};
constexpr uint32_t extrasVersion = 2;  // the version written
constexpr size_t stampOffset = 16;
constexpr size_t flagsOffset = stampOffset + 96;
constexpr size_t recordCountOffset = flagsOffset + 4;
constexpr size_t tableBytesOffset = recordCountOffset + 4;
constexpr size_t groupIndexOffset = tableBytesOffset + 8;
constexpr size_t groupEntrySize = 16;
constexpr size_t recordsPerGroup = 64;
constexpr size_t checkpointSize = bytesPerCheckpoint;
constexpr size_t trailerSize = 8;
constexpr uint32_t flagRecordIndex = 1;
constexpr uint32_t flagInstances = 2;
constexpr uint32_t flagBlockHashes = 4;
constexpr uint32_t flagLineEndTable = 8;
constexpr uint32_t flagNoFinalLineBreak = 16;
constexpr uint32_t flagEmptyLineAfterFirstLine = 32;
constexpr uint32_t flagFileBlocks = 64;
constexpr uint32_t knownFlags = flagRecordIndex | flagInstances | flagBlockHashes | flagLineEndTable |
                                flagNoFinalLineBreak | flagEmptyLineAfterFirstLine | flagFileBlocks;
constexpr uint64_t blockHashesFixedSize = 4 + 4 + 8 + 8;  // block size, reserved, count, the section's size
// Block size, reserved, covered bytes, three counts, the section's size.
constexpr uint64_t fileBlocksFixedSize = 4 + 4 + 8 + 3 * 8 + 8;
constexpr size_t lineEndEntrySize = 24;
constexpr size_t instanceBlockSize = 3 * 16;
// Version 1: a fixed table right after the record count.
constexpr size_t firstVersionTableOffset = recordCountOffset + 4;
constexpr size_t firstVersionEntrySize = 40;

void patch64(unsigned char* at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void patch32(unsigned char* at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
unsigned char* putVarint(unsigned char* p, uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<unsigned char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<unsigned char>(v);
  return p;
}
uint64_t varintSize(uint32_t v) { return v < (1u << 7) ? 1 : v < (1u << 14) ? 2 : v < (1u << 21) ? 3 : v < (1u << 28) ? 4 : 5; }
uint64_t groupCount(uint64_t records) { return (records + recordsPerGroup - 1) / recordsPerGroup; }
uint64_t blocksOf(uint64_t bytes, uint64_t blockSize) { return (bytes + blockSize - 1) / blockSize; }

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

// Runs as stored at `p`: gap and length - 1, plus the letter for letter runs;
// their checkpoints at `checkpoints`. Returns the end of the runs' bytes and
// moves `checkpoints` past its own.
template <typename Run>
unsigned char* putRuns(unsigned char* p, std::span<const Run> runs, uint32_t length, unsigned char*& checkpoints) {
  const unsigned char* const start = p;
  uint64_t end = 0;
  const Run* previous = nullptr;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    checkPrecondition(run.count > 0 && run.first >= end && uint64_t{run.first} + run.count <= length &&
                          (!previous || run.first > end || mayTouch(*previous, run)),
                      "extra-file runs increase, are disjoint, do not touch and lie inside their record");
    if (i > 0 && i % runsPerCheckpoint == 0) {
      patch32(checkpoints, static_cast<uint32_t>(end));
      patch32(checkpoints + 4, static_cast<uint32_t>(p - start));
      checkpoints += checkpointSize;
    }
    previous = &run;
    p = putVarint(p, static_cast<uint32_t>(run.first - end));
    p = putVarint(p, run.count - 1);
    if constexpr (std::is_same_v<Run, LetterRun>) *p++ = run.letter;
    end = uint64_t{run.first} + run.count;
  }
  return p;
}

// The bytes putRuns() stores for `runs`, checkpoints not included.
template <typename Run>
uint64_t runsSize(std::span<const Run> runs) {
  uint64_t size = 0, end = 0;
  for (const Run& run : runs) {
    size += varintSize(static_cast<uint32_t>(run.first - end)) + varintSize(run.count - 1);
    if constexpr (std::is_same_v<Run, LetterRun>) ++size;
    end = uint64_t{run.first} + run.count;
  }
  return size;
}

// The file-instance block of `stamp` at `at`.
void writeInstances(unsigned char* at, const SetStamp& stamp) {
  for (const FileStamp* f : {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex}) {
    patch64(at, f->modified);
    patch64(at + 8, f->born);
    at += 16;
  }
}

uint64_t checkpointBytes(uint32_t lowerCaseRuns, uint32_t letterRuns) {
  return checkpointSize * (uint64_t{checkpointCount(lowerCaseRuns)} + checkpointCount(letterRuns));
}

// One record's table entry and the size of its data.
struct EntrySizes {
  uint32_t fields[7];  // as the table holds them
  uint64_t dataBytes;
};
// `runBytes`, when given, holds the bytes of the record's two kinds of runs
// from an earlier call: a chromosome has 10^5 runs or more, each sized once.
EntrySizes entrySizes(const ExtraRecordView& record, const uint64_t* runBytes = nullptr) {
  const uint32_t lowerCase = static_cast<uint32_t>(record.lowerCase.size()), letters = static_cast<uint32_t>(record.letters.size());
  const uint64_t lowerCaseBytes = runBytes ? runBytes[0] : runsSize(record.lowerCase);
  const uint64_t letterBytes = runBytes ? runBytes[1] : runsSize(record.letters);
  checkPrecondition(lowerCaseBytes <= UINT32_MAX && letterBytes <= UINT32_MAX && record.header.size() <= UINT32_MAX,
                    "extra-file record parts below 4 GiB each");
  return {{record.length, record.lineWidth, static_cast<uint32_t>(record.header.size()), lowerCase,
           static_cast<uint32_t>(lowerCaseBytes), letters, static_cast<uint32_t>(letterBytes)},
          record.header.size() + lowerCaseBytes + letterBytes + checkpointBytes(lowerCase, letters)};
}

bool hasLineEnds(const ExtraRecordView& record) { return !record.lineEnds.empty(); }

struct FileSizes {
  uint64_t tableBytes = 0, dataBytes = 0, lineEndBytes = 0;
  uint64_t total(size_t records, bool withInstances) const {
    return groupIndexOffset + groupEntrySize * groupCount(records) + tableBytes + dataBytes + lineEndBytes +
           (withInstances ? instanceBlockSize : 0) + trailerSize;
  }
};
// The sizes of the file's parts; with `runBytes`, each record's two run byte
// counts in turn go there too.
FileSizes fileSizes(const ExtraRecords& records, std::vector<uint64_t>* runBytes = nullptr) {
  FileSizes sizes;
  if (runBytes) runBytes->reserve(2 * records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const ExtraRecordView record = records[i];
    const EntrySizes entry = entrySizes(record);
    for (uint32_t field : entry.fields) sizes.tableBytes += varintSize(field);
    sizes.dataBytes += entry.dataBytes;
    if (hasLineEnds(record)) sizes.lineEndBytes += lineEndEntrySize + runsSize(record.lineEnds);
    if (runBytes) runBytes->insert(runBytes->end(), {entry.fields[4], entry.fields[6]});
  }
  if (sizes.lineEndBytes > 0) sizes.lineEndBytes += 4 + 8;  // the entry count, the table's offset
  return sizes;
}

// The line-end table of `records` at `at` (FileSizes::lineEndBytes of them);
// returns its end.
unsigned char* putLineEndTable(unsigned char* const out, unsigned char* at, const ExtraRecords& records) {
  unsigned char* const table = at;
  uint32_t entries = 0;
  for (size_t i = 0; i < records.size(); ++i) entries += hasLineEnds(records[i]) ? 1 : 0;
  patch32(at, entries);
  unsigned char* entry = at + 4;
  unsigned char* data = entry + lineEndEntrySize * entries;
  for (size_t i = 0; i < records.size(); ++i) {
    const ExtraRecordView record = records[i];
    if (!hasLineEnds(record)) continue;
    unsigned char* const runs = data;
    uint64_t end = 0;
    for (const LineEndRun& run : record.lineEnds) {
      checkPrecondition(run.count > 0 && run.first >= end && uint64_t{run.first} + run.count <= record.length,
                        "line-end runs increase, are disjoint and lie inside their record");
      data = putVarint(data, static_cast<uint32_t>(run.first - end));
      data = putVarint(data, run.count - 1);
      *data++ = run.letter;
      end = uint64_t{run.first} + run.count;
    }
    patch32(entry, static_cast<uint32_t>(i));
    patch32(entry + 4, static_cast<uint32_t>(record.lineEnds.size()));
    patch32(entry + 8, static_cast<uint32_t>(data - runs));
    patch32(entry + 12, 0);
    patch64(entry + 16, static_cast<uint64_t>(runs - out));
    entry += lineEndEntrySize;
  }
  patch64(data, static_cast<uint64_t>(table - out));
  return data + 8;
}

// A reader's checks of bytes it reads in increasing order from `from` on (a
// group of the record table, the headers of its records): a block is asked
// for once, then a read inside it costs a comparison.
class InOrderReadCheck {
 public:
  InOrderReadCheck(const ExtrasReadCheck* check, const unsigned char* from, const unsigned char* fileEnd)
      : check_(check), checkedEnd_(check ? from : fileEnd) {}
  void need(const unsigned char* at, size_t size) {
    if (at + size <= checkedEnd_ || size == 0) [[likely]]
      return;
    check_->need(at, size);
    checkedEnd_ = check_->blockEnd(at + size - 1);
  }

 private:
  const ExtrasReadCheck* check_;
  const unsigned char* checkedEnd_;  // bytes from the first read up to it are checked
};

// One entry of the table at p, which must end before `end`.
bool readEntry(const unsigned char*& p, const unsigned char* end, uint32_t (&fields)[7]) {
  for (uint32_t& field : fields)
    if (!readVarint(p, end, field)) return false;
  return true;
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

// How the data is cut into calls does not change the hash: bytes short of a block wait in
// pending_, which the next call fills first. A first call with 40 bytes mixes one block and leaves
// 8 pending.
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
    // Going on would set pendingSize_ to the zero bytes left and lose those waiting.
    if (pendingSize_ < sizeof pending_) return;
    block(pending_);
    pendingSize_ = 0;
  }
  for (; size >= 32; p += 32, size -= 32) block(p);
  std::memcpy(pending_, p, size);
  pendingSize_ = size;
}

// Changes no state, so more data may still follow. Pending bytes go in as 64-bit words, then
// singly: 13 of them make one word and five bytes.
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

uint64_t blockHash(const void* data, size_t size) {
  // Four lanes, each word folded in by xor and a multiplication by an odd
  // number: both invertible, so two blocks of one size that differ in one
  // word leave different lanes.
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  size_t at = 0;
  for (; at + 32 <= size; at += 32) {
    for (int i = 0; i < 4; ++i) lanes[i] = (lanes[i] ^ loadLittleEndian64(p + at + 8 * i)) * prime1;
  }
  uint64_t h = std::rotl(lanes[0], 1) + std::rotl(lanes[1], 7) + std::rotl(lanes[2], 12) + std::rotl(lanes[3], 18);
  h = mixLane(h, size);
  for (; at + 8 <= size; at += 8) h = mixLane(h, loadLittleEndian64(p + at));
  for (; at < size; ++at) h = mixLane(h, p[at]);
  return avalanche(h);
}

std::vector<uint64_t> blockHashesOf(const unsigned char* data, size_t size, uint32_t blockSize) {
  std::vector<uint64_t> hashes;
  hashes.reserve((size + blockSize - 1) / blockSize);
  for (size_t at = 0; at < size; at += blockSize)
    hashes.push_back(blockHash(data + at, std::min<size_t>(blockSize, size - at)));
  return hashes;
}

ExtraRecordView viewOf(const ExtraRecord& record) {
  return {record.header,   record.length,  record.lineWidth,          record.lowerCase,
          record.letters,  record.lineEnds, record.endsWithoutLineBreak, record.emptyLineAfterHeader};
}

ExtraRecords::ExtraRecords(std::span<const ExtraRecord> records) {
  reserve(records.size());
  for (const ExtraRecord& record : records) add(viewOf(record));
}

ExtraRecordView ExtraRecords::operator[](size_t index) const {
  const Entry& entry = entries_[index];
  const bool last = index + 1 == entries_.size();
  const Entry* next = last ? nullptr : &entries_[index + 1];
  return {header(index),
          entry.fixed.length,
          entry.fixed.lineWidth,
          runsOf(lowerCase_, entry.lowerCaseStart, last ? lowerCase_.size() : next->lowerCaseStart),
          runsOf(letters_, entry.letterStart, last ? letters_.size() : next->letterStart),
          runsOf(lineEnds_, entry.lineEndStart, last ? lineEnds_.size() : next->lineEndStart),
          entry.fixed.endsWithoutLineBreak,
          entry.fixed.emptyLineAfterHeader};
}

std::string_view ExtraRecords::header(size_t index) const {
  const uint64_t start = entries_[index].headerStart;
  const uint64_t end = index + 1 == entries_.size() ? headers_.size() : entries_[index + 1].headerStart;
  return std::string_view(headers_).substr(start, end - start);
}

ExtraRecord ExtraRecords::copy(size_t index) const {
  const ExtraRecordView record = (*this)[index];
  return {std::string(record.header),
          record.length,
          record.lineWidth,
          {record.lowerCase.begin(), record.lowerCase.end()},
          {record.letters.begin(), record.letters.end()},
          {record.lineEnds.begin(), record.lineEnds.end()},
          record.endsWithoutLineBreak,
          record.emptyLineAfterHeader};
}

void ExtraRecords::add(std::string_view header, const Fixed& fixed) {
  checkPrecondition(lowerCase_.size() < UINT32_MAX && letters_.size() < UINT32_MAX && lineEnds_.size() < UINT32_MAX,
                    "extra records: fewer than 2^32 runs of each kind");
  entries_.push_back({headers_.size(), static_cast<uint32_t>(lowerCase_.size()), static_cast<uint32_t>(letters_.size()),
                      static_cast<uint32_t>(lineEnds_.size()), fixed});
  headers_.append(header);
}

void ExtraRecords::add(const ExtraRecordView& record) {
  add(record.header, {record.length, record.lineWidth, record.endsWithoutLineBreak, record.emptyLineAfterHeader});
  lowerCase_.insert(lowerCase_.end(), record.lowerCase.begin(), record.lowerCase.end());
  letters_.insert(letters_.end(), record.letters.begin(), record.letters.end());
  lineEnds_.insert(lineEnds_.end(), record.lineEnds.begin(), record.lineEnds.end());
}

void ExtraRecords::append(const ExtraRecords& more, size_t first) {
  if (first >= more.size()) return;
  const Entry& from = more.entries_[first];
  const uint64_t headerShift = headers_.size() - from.headerStart;
  const auto shift = [](size_t to, uint32_t start) { return static_cast<uint32_t>(to + start); };
  const size_t lowerCase = lowerCase_.size() - from.lowerCaseStart, letters = letters_.size() - from.letterStart,
               lineEnds = lineEnds_.size() - from.lineEndStart;
  for (size_t i = first; i < more.size(); ++i) {
    Entry entry = more.entries_[i];
    entry.headerStart += headerShift;
    entry.lowerCaseStart = shift(lowerCase, entry.lowerCaseStart);
    entry.letterStart = shift(letters, entry.letterStart);
    entry.lineEndStart = shift(lineEnds, entry.lineEndStart);
    entries_.push_back(entry);
  }
  headers_.append(more.headers_, from.headerStart);
  lowerCase_.insert(lowerCase_.end(), more.lowerCase_.begin() + from.lowerCaseStart, more.lowerCase_.end());
  letters_.insert(letters_.end(), more.letters_.begin() + from.letterStart, more.letters_.end());
  lineEnds_.insert(lineEnds_.end(), more.lineEnds_.begin() + from.lineEndStart, more.lineEnds_.end());
}

namespace {
// Appends `runs`, moved by `offset`, to `out`, whose runs from `start` on
// are the record's, joining a run that touches the record's last one and is
// of the same kind.
template <typename Run>
void continueRuns(std::vector<Run>& out, size_t start, std::span<const Run> runs, uint32_t offset) {
  for (Run run : runs) {
    run.first += offset;
    if (out.size() > start && out.back().first + out.back().count == run.first && !mayTouch(out.back(), run)) {
      out.back().count += run.count;
    } else {
      out.push_back(run);
    }
  }
}
}  // namespace

void ExtraRecords::continueLast(const ExtraRecordView& more) {
  Entry& entry = entries_.back();
  continueRuns(lowerCase_, entry.lowerCaseStart, more.lowerCase, entry.fixed.length);
  continueRuns(letters_, entry.letterStart, more.letters, entry.fixed.length);
  continueRuns(lineEnds_, entry.lineEndStart, more.lineEnds, entry.fixed.length);
  entry.fixed.length += more.length;
  entry.fixed.endsWithoutLineBreak = more.endsWithoutLineBreak;
}

std::string encodeSetExtras(const SetStamp& stamp, std::span<const ExtraRecord> records, const SetFileBlocks* blocks) {
  return encodeSetExtras(stamp, ExtraRecords(records), blocks);
}

namespace {

// The section of flags bit 6 at `at` for a file whose bytes [0, covered) are
// written, the extra file's own hashes among them.
unsigned char* putFileBlocks(unsigned char* const out, unsigned char* at, uint64_t covered, const SetFileBlocks& blocks) {
  const uint64_t ownBlocks = blocksOf(covered, extrasBlockSize);
  unsigned char* const start = at;
  patch32(at, extrasBlockSize);
  patch32(at + 4, 0);
  patch64(at + 8, covered);
  patch64(at + 16, blocks.validRegions.size());
  patch64(at + 24, blocks.recordIndex.size());
  patch64(at + 32, ownBlocks);
  at += 40;
  for (const std::vector<uint64_t>* hashes : {&blocks.validRegions, &blocks.recordIndex})
    for (uint64_t hash : *hashes) {
      patch64(at, hash);
      at += 8;
    }
  for (uint64_t hash : blockHashesOf(out, covered, extrasBlockSize)) {
    patch64(at, hash);
    at += 8;
  }
  patch64(at, static_cast<uint64_t>(at + 8 - start));
  return at + 8;
}

uint64_t fileBlocksSize(uint64_t covered, const SetFileBlocks& blocks) {
  return fileBlocksFixedSize +
         8 * (blocks.validRegions.size() + blocks.recordIndex.size() + blocksOf(covered, extrasBlockSize));
}

}  // namespace

std::string encodeSetExtras(const SetStamp& stamp, const ExtraRecords& records, const SetFileBlocks* blocks) {
  checkPrecondition(records.size() <= std::numeric_limits<uint32_t>::max(), "extra file: at most 2^32 - 1 records");
  checkPrecondition(!blocks || (blocks->blockSize > 0 && std::has_single_bit(blocks->blockSize)),
                    "extra file: the block size is a power of two");
  const std::vector<uint64_t>* packedBlocks = blocks ? &blocks->packedBases : nullptr;
  const uint32_t blockSize = blocks ? blocks->blockSize : setBlockSize;
  const bool fileBlocks = blocks && blocks->allFiles;
  std::vector<uint64_t> runBytes;
  const FileSizes sizes = fileSizes(records, &runBytes);
  const uint64_t blockBytes = packedBlocks ? blockHashesFixedSize + 8 * packedBlocks->size() : 0;
  // What the extra file's own hashes cover: everything before the block hashes.
  const uint64_t covered = sizes.total(records.size(), false) - trailerSize;
  const uint64_t fileBlockBytes = fileBlocks ? fileBlocksSize(covered, *blocks) : 0;
  std::string file(sizes.total(records.size(), stamp.hasInstances) + blockBytes + fileBlockBytes, '\0');
  auto* const out = reinterpret_cast<unsigned char*>(file.data());
  std::memcpy(out, extrasMagic, 4);
  patch32(out + 4, extrasVersion);
  patch64(out + 8, file.size());
  unsigned char* at = out + stampOffset;
  for (const FileStamp* f : {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex}) {
    for (uint64_t field : {f->size, f->hash, f->device, f->inode}) {
      patch64(at, field);
      at += 8;
    }
  }
  const bool noFinalLineBreak = !records.empty() && records.back().endsWithoutLineBreak;
  const bool emptyLineAfterFirstLine = !records.empty() && records.front().emptyLineAfterHeader;
  patch32(out + flagsOffset, (stamp.hasRecordIndex ? flagRecordIndex : 0) | (stamp.hasInstances ? flagInstances : 0) |
                                 (packedBlocks ? flagBlockHashes : 0) | (sizes.lineEndBytes > 0 ? flagLineEndTable : 0) |
                                 (noFinalLineBreak ? flagNoFinalLineBreak : 0) |
                                 (emptyLineAfterFirstLine ? flagEmptyLineAfterFirstLine : 0) |
                                 (fileBlocks ? flagFileBlocks : 0));
  patch32(out + recordCountOffset, static_cast<uint32_t>(records.size()));
  patch64(out + tableBytesOffset, sizes.tableBytes);
  unsigned char* const table = out + groupIndexOffset + groupEntrySize * groupCount(records.size());
  unsigned char* entry = table;
  unsigned char* data = table + sizes.tableBytes;
  for (size_t i = 0; i < records.size(); ++i) {
    const ExtraRecordView record = records[i];
    if (i % recordsPerGroup == 0) {
      unsigned char* group = out + groupIndexOffset + groupEntrySize * (i / recordsPerGroup);
      patch64(group, static_cast<uint64_t>(entry - table));
      patch64(group + 8, static_cast<uint64_t>(data - out));
    }
    const EntrySizes sizesOf = entrySizes(record, runBytes.data() + 2 * i);
    for (uint32_t field : sizesOf.fields) entry = putVarint(entry, field);
    if (!record.header.empty()) std::memcpy(data, record.header.data(), record.header.size());
    unsigned char* checkpoints = data + (sizesOf.dataBytes - checkpointBytes(sizesOf.fields[3], sizesOf.fields[5]));
    unsigned char* runs = putRuns(data + record.header.size(), record.lowerCase, record.length, checkpoints);
    putRuns(runs, record.letters, record.length, checkpoints);
    data += sizesOf.dataBytes;
  }
  if (sizes.lineEndBytes > 0) data = putLineEndTable(out, data, records);
  if (packedBlocks) {
    patch32(data, blockSize);
    patch64(data + 8, packedBlocks->size());
    data += 16;
    for (uint64_t hash : *packedBlocks) {
      patch64(data, hash);
      data += 8;
    }
    patch64(data, blockBytes);
    data += 8;
  }
  if (fileBlocks) data = putFileBlocks(out, data, covered, *blocks);
  if (stamp.hasInstances) writeInstances(data, stamp);
  patch64(out + file.size() - trailerSize, contentHash(out, file.size() - trailerSize));
  return file;
}

std::string restampedSetExtras(std::span<const unsigned char> bytes, const SetStamp& stamp) {
  std::string file(reinterpret_cast<const char*>(bytes.data()), bytes.size() - trailerSize);
  const uint32_t flags = loadLittleEndian32(bytes.data() + flagsOffset);
  if ((flags & flagInstances) == 0) file.resize(file.size() + instanceBlockSize);  // an older file gains the block
  file.resize(file.size() + trailerSize);
  auto* const out = reinterpret_cast<unsigned char*>(file.data());
  const FileStamp* files[] = {&stamp.packedBases, &stamp.validRegions, &stamp.recordIndex};
  for (size_t i = 0; i < 3; ++i) {
    patch64(out + stampOffset + 32 * i + 16, files[i]->device);
    patch64(out + stampOffset + 32 * i + 24, files[i]->inode);
  }
  writeInstances(out + file.size() - trailerSize - instanceBlockSize, stamp);
  patch32(out + flagsOffset, flags | flagInstances);
  patch64(out + 8, file.size());
  if (flags & flagFileBlocks) {
    // The stamp lies in the first of the blocks the file's own hashes cover.
    const uint64_t end = file.size() - trailerSize - instanceBlockSize;
    unsigned char* const section = out + end - loadLittleEndian64(out + end - 8);
    const uint64_t covered = loadLittleEndian64(section + 8);
    unsigned char* hashes = section + 40 + 8 * (loadLittleEndian64(section + 16) + loadLittleEndian64(section + 24));
    for (uint64_t hash : blockHashesOf(out, covered, loadLittleEndian32(section))) {
      patch64(hashes, hash);
      hashes += 8;
    }
  }
  patch64(out + file.size() - trailerSize, contentHash(out, file.size() - trailerSize));
  return file;
}

// With the file-instance block, as a squash writes it: the most it takes.
uint64_t setExtrasSize(const ExtraRecords& records) { return fileSizes(records).total(records.size(), true); }
uint64_t setExtrasSize(std::span<const ExtraRecord> records) { return setExtrasSize(ExtraRecords(records)); }

uint64_t leastExtrasBytes(const ExtraRecordView& record, bool continuesRecordBefore) {
  // A run is stored as a gap and a length, a letter run with its letter too.
  // Checkpoints are counted per record: their sum is at most the count of
  // the joined record's, whose runs are the sum less those joined.
  const auto runBytes = [&](size_t runs, uint64_t bytesEach) {
    return (continuesRecordBefore && runs > 0 ? runs - 1 : runs) * bytesEach;
  };
  uint64_t bytes = runBytes(record.lowerCase.size(), 2) + runBytes(record.letters.size(), 3) +
                   runBytes(record.lineEnds.size(), 2) +
                   checkpointBytes(static_cast<uint32_t>(record.lowerCase.size()), static_cast<uint32_t>(record.letters.size()));
  if (!continuesRecordBefore) {
    bytes += std::size(EntrySizes{}.fields) + record.header.size() + (hasLineEnds(record) ? lineEndEntrySize : 0);
  }
  return bytes;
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
  const uint64_t dataEnd = dataEnd_;
  uint64_t expected = tableEnd_;
  if (version_ == 1) {
    for (uint64_t i = 0; i < recordCount_; ++i) {
      const unsigned char* e = p + firstVersionTableOffset + firstVersionEntrySize * i;
      const uint64_t dataBytes = uint64_t{loadLittleEndian32(e + 8)} + loadLittleEndian32(e + 16) + loadLittleEndian32(e + 24);
      if (loadLittleEndian64(e + 32) != expected || dataBytes > dataEnd - expected || loadLittleEndian32(e + 28) != 0) {
        why = "extra-file record " + std::to_string(i + 1) + " outside the file";
        return false;
      }
      expected += dataBytes;
    }
  } else {
    const unsigned char* entry = p + tableStart_;
    const unsigned char* const tableEnd = p + tableEnd_;
    for (uint64_t i = 0; i < recordCount_; ++i) {
      const unsigned char* group = p + groupIndexOffset + groupEntrySize * (i / recordsPerGroup);
      uint32_t fields[7];
      const bool groupSound = i % recordsPerGroup != 0 || (loadLittleEndian64(group) == static_cast<uint64_t>(entry - (p + tableStart_)) &&
                                                           loadLittleEndian64(group + 8) == expected);
      if (!groupSound || !readEntry(entry, tableEnd, fields)) {
        why = "extra-file record " + std::to_string(i + 1) + " outside the file";
        return false;
      }
      const uint64_t dataBytes = uint64_t{fields[2]} + fields[4] + fields[6] + checkpointBytes(fields[3], fields[5]);
      if (dataBytes > dataEnd - expected) {
        why = "extra-file record " + std::to_string(i + 1) + " outside the file";
        return false;
      }
      expected += dataBytes;
    }
    if (entry != tableEnd) {
      why = "extra-file record table longer than its records";
      return false;
    }
  }
  if (expected != dataEnd) {
    why = "extra file has bytes after its records";
    return false;
  }
  return !hasLineEndTable() || checkLineEndTable(why);
}

bool SetExtrasView::findLineEndTable(std::string& why) {
  // Its offset ends the space the records' data would otherwise end.
  const unsigned char* p = bytes_.data();
  const uint64_t tableAt = dataEnd_ >= tableEnd_ + 12 ? loadLittleEndian64(p + dataEnd_ - 8) : 0;
  if (tableAt < tableEnd_ || tableAt > dataEnd_ - 12 ||
      loadLittleEndian32(p + tableAt) > (dataEnd_ - 12 - tableAt) / lineEndEntrySize) {
    why = "extra-file line-end table outside the file";
    return false;
  }
  lineEndTable_ = tableAt;
  lineEndEnd_ = dataEnd_ - 8;
  lineEndEntries_ = loadLittleEndian32(p + tableAt);
  dataEnd_ = tableAt;
  return true;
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
  if (expected != lineEndEnd_) return false;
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
    need(first + lineEndEntrySize * middle, lineEndEntrySize);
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

uint32_t SetExtrasView::lineEndRunCount(size_t index) const {
  const unsigned char* e = lineEndEntry(index);
  return e ? loadLittleEndian32(e + 4) : 0;
}

bool SetExtrasView::lineEndRuns(size_t index, std::vector<LineEndRun>& out) const {
  out.clear();
  const unsigned char* e = lineEndEntry(index);
  if (!e) return true;
  const uint64_t offset = loadLittleEndian64(e + 16), bytes = loadLittleEndian32(e + 8);
  if (offset < lineEndTable_ || offset > lineEndEnd_ || bytes > lineEndEnd_ - offset) return false;
  const StoredRuns<LetterRun> runs{bytes_.data() + offset, static_cast<uint32_t>(bytes), loadLittleEndian32(e + 4),
                                   record(index).length, nullptr, check_.get()};
  if (!runs.decode(out)) return false;
  return std::all_of(out.begin(), out.end(), [](const LineEndRun& run) { return !lineEndBytes(run.letter).empty(); });
}

bool SetExtrasView::openHeader(std::span<const unsigned char> bytes, std::string& why) {
  bytes_ = {};
  recordCount_ = 0;
  version_ = 0;
  const unsigned char* p = bytes.data();
  const size_t size = bytes.size();
  if (size < firstVersionTableOffset + trailerSize || std::memcmp(p, extrasMagic, 4) != 0) {
    why = "not an extra file";
    return false;
  }
  const uint32_t version = loadLittleEndian32(p + 4);
  if (version != 1 && version != 2) {
    why = "unknown extra-file version " + std::to_string(version);
    return false;
  }
  if (loadLittleEndian64(p + 8) != size || (version >= 2 && size < groupIndexOffset + trailerSize)) {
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
  const uint64_t fixedPart = version == 1 ? firstVersionTableOffset : groupIndexOffset;
  if (stamp_.hasInstances && size < fixedPart + instanceBlockSize + trailerSize) {
    why = "extra file truncated or extended";
    return false;
  }
  const uint64_t sectionsEnd = size - trailerSize - (stamp_.hasInstances ? instanceBlockSize : 0);
  blockSize_ = fileBlockSize_ = 0;
  packedBlocks_ = regionBlocks_ = indexBlocks_ = fileBlocks_ = {};
  coveredEnd_ = 0;
  check_.reset();
  bytes_ = bytes;
  dataEnd_ = sectionsEnd;
  // The other files' hashes, when there, follow the .2bpb's and cover what lies before them.
  const bool fileBlocks = (flags & flagFileBlocks) != 0;
  const uint64_t packedBlocksEnd = fileBlocks ? readFileBlocks(sectionsEnd, fixedPart) : sectionsEnd;
  if ((fileBlocks && (version < 2 || (flags & flagBlockHashes) == 0 || packedBlocksEnd == 0)) ||
      ((flags & flagBlockHashes) != 0 && !readBlockHashes(packedBlocksEnd, fixedPart)) ||
      (fileBlocks && coveredEnd_ != dataEnd_)) {
    bytes_ = {};
    fileBlockSize_ = 0;
    why = "extra-file block hashes damaged";
    return false;
  }
  bytes_ = {};
  const uint64_t dataEnd = dataEnd_;
  FileStamp* files[] = {&stamp_.packedBases, &stamp_.validRegions, &stamp_.recordIndex};
  for (int i = 0; i < 3; ++i) {
    const unsigned char* f = p + stampOffset + 32 * i;
    *files[i] = {loadLittleEndian64(f), loadLittleEndian64(f + 8), loadLittleEndian64(f + 16), loadLittleEndian64(f + 24)};
    if (stamp_.hasInstances) {
      files[i]->modified = loadLittleEndian64(p + sectionsEnd + 16 * i);
      files[i]->born = loadLittleEndian64(p + sectionsEnd + 16 * i + 8);
    }
  }
  const uint64_t count = loadLittleEndian32(p + recordCountOffset);
  const uint64_t room = dataEnd;
  if (version == 1) {
    if (count > (room - firstVersionTableOffset) / firstVersionEntrySize) {
      why = "extra-file record table outside the file";
      return false;
    }
    tableStart_ = firstVersionTableOffset;
    tableEnd_ = firstVersionTableOffset + firstVersionEntrySize * count;
  } else {
    const uint64_t tableBytes = loadLittleEndian64(p + tableBytesOffset);
    const uint64_t groupIndexEnd = groupIndexOffset + groupEntrySize * groupCount(count);
    if (groupIndexEnd > room || tableBytes > room - groupIndexEnd) {
      why = "extra-file record table outside the file";
      return false;
    }
    tableStart_ = groupIndexEnd;
    tableEnd_ = groupIndexEnd + tableBytes;
  }
  bytes_ = bytes;
  dataEnd_ = dataEnd;
  recordCount_ = static_cast<size_t>(count);
  version_ = version;
  lineEndTable_ = lineEndEnd_ = 0;
  lineEndEntries_ = 0;
  endsWithoutLineBreak_ = (flags & flagNoFinalLineBreak) != 0;
  emptyLineAfterFirstLine_ = (flags & flagEmptyLineAfterFirstLine) != 0;
  if ((flags & flagLineEndTable) && !findLineEndTable(why)) {
    bytes_ = {};
    recordCount_ = 0;
    return false;
  }
  return true;
}

bool SetExtrasView::readBlockHashes(uint64_t end, uint64_t fixedPart) {
  const unsigned char* p = bytes_.data();
  if (end < fixedPart + blockHashesFixedSize) return false;
  const uint64_t size = loadLittleEndian64(p + end - 8);
  if (size < blockHashesFixedSize || size > end - fixedPart) return false;
  const uint64_t start = end - size;
  const uint32_t blockSize = loadLittleEndian32(p + start);
  const uint64_t count = loadLittleEndian64(p + start + 8);
  if (blockSize == 0 || !std::has_single_bit(blockSize) || loadLittleEndian32(p + start + 4) != 0 ||
      count != (size - blockHashesFixedSize) / 8 || size != blockHashesFixedSize + 8 * count)
    return false;
  blockSize_ = blockSize;
  packedBlocks_ = bytes_.subspan(start + 16, 8 * count);
  dataEnd_ = start;
  return true;
}

uint64_t SetExtrasView::readFileBlocks(uint64_t end, uint64_t fixedPart) {
  const unsigned char* p = bytes_.data();
  if (end < fixedPart + fileBlocksFixedSize) return 0;
  const uint64_t size = loadLittleEndian64(p + end - 8);
  if (size < fileBlocksFixedSize || size > end - fixedPart || (size - fileBlocksFixedSize) % 8 != 0) return 0;
  const uint64_t start = end - size;
  const uint32_t blockSize = loadLittleEndian32(p + start);
  const uint64_t covered = loadLittleEndian64(p + start + 8);
  const uint64_t regions = loadLittleEndian64(p + start + 16), index = loadLittleEndian64(p + start + 24),
                 own = loadLittleEndian64(p + start + 32);
  const uint64_t hashes = (size - fileBlocksFixedSize) / 8;
  if (blockSize == 0 || !std::has_single_bit(blockSize) || loadLittleEndian32(p + start + 4) != 0 || covered > start ||
      regions > hashes || index > hashes - regions || own != hashes - regions - index || own != blocksOf(covered, blockSize))
    return 0;
  fileBlockSize_ = blockSize;
  coveredEnd_ = covered;
  regionBlocks_ = bytes_.subspan(start + 40, 8 * regions);
  indexBlocks_ = bytes_.subspan(start + 40 + 8 * regions, 8 * index);
  fileBlocks_ = bytes_.subspan(start + 40 + 8 * (regions + index), 8 * own);
  return start;
}

uint64_t SetExtrasView::regionBlockHash(size_t block) const {
  checkPrecondition(block < regionBlockCount(), "extra file: region block inside the table");
  return loadLittleEndian64(regionBlocks_.data() + 8 * block);
}

uint64_t SetExtrasView::indexBlockHash(size_t block) const {
  checkPrecondition(block < indexBlockCount(), "extra file: index block inside the table");
  return loadLittleEndian64(indexBlocks_.data() + 8 * block);
}

bool SetExtrasView::checkReads(ExtrasReadCheck::DamageHandler onDamage, size_t& damagedBlock, bool all) {
  checkPrecondition(hasFileBlocks() && version_ >= 2, "extra file: reads checked only against its own block hashes");
  auto check = std::make_unique<ExtrasReadCheck>(bytes_.first(coveredEnd_), fileBlockSize_, fileBlocks_, std::move(onDamage));
  // What openHeader() read: the fixed part, and where the line-end table is.
  damagedBlock = check->firstDamaged(0, all ? coveredEnd_ : groupIndexOffset);
  if (damagedBlock == SIZE_MAX && hasLineEndTable())
    damagedBlock = std::min(check->firstDamaged(lineEndTable_, lineEndTable_ + 4), check->firstDamaged(lineEndEnd_, lineEndEnd_ + 8));
  if (damagedBlock != SIZE_MAX) return false;
  check_ = std::move(check);
  return true;
}

BlockFlags::BlockFlags(size_t count)
    : words_(static_cast<uint64_t*>(std::calloc(count / 64 + 1, sizeof(uint64_t)))) {
  if (!words_) throw std::bad_alloc();
}

void BlockFlags::Free::operator()(uint64_t* words) const { std::free(words); }

ExtrasReadCheck::ExtrasReadCheck(std::span<const unsigned char> covered, uint32_t blockSize,
                                 std::span<const unsigned char> hashes, DamageHandler onDamage)
    : covered_(covered),
      shift_(static_cast<unsigned>(std::countr_zero(blockSize))),
      blockCount_(hashes.size() / 8),
      hashes_(hashes),
      checked_(blockCount_),
      onDamage_(std::move(onDamage)) {
  checkPrecondition(blockCount_ == blocksOf(covered.size(), blockSize), "extra file: one hash per block");
}

bool ExtrasReadCheck::matches(size_t block) const {
  const size_t at = block << shift_;
  return blockHash(covered_.data() + at, std::min(covered_.size() - at, size_t{1} << shift_)) ==
         loadLittleEndian64(hashes_.data() + 8 * block);
}

void ExtrasReadCheck::check(size_t block) const {
  checkPrecondition(block < blockCount_, "extra file: a read inside the bytes its hashes cover");
  if (!matches(block)) {
    onDamage_(block);
    checkPrecondition(false, "extra file: the damage handler does not return");
  }
  checked_.set(block);
}

size_t ExtrasReadCheck::firstDamaged(size_t begin, size_t end) const {
  end = std::min(end, covered_.size());
  for (size_t block = begin >> shift_; (block << shift_) < end; ++block) {
    if (checked_.isSet(block)) continue;
    if (!matches(block)) return block;
    checked_.set(block);
  }
  return SIZE_MAX;
}

uint64_t SetExtrasView::packedBlockHash(size_t block) const {
  checkPrecondition(block < packedBlockCount(), "extra file: packed block inside the table");
  return loadLittleEndian64(packedBlocks_.data() + 8 * block);
}

uint64_t SetExtrasView::storedHash() const { return loadLittleEndian64(bytes_.data() + bytes_.size() - trailerSize); }

bool SetExtrasView::readFirstVersionTable(size_t first, std::span<ExtraRecordInfo> out) const {
  const uint64_t dataEnd = dataEnd_;
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char* e = bytes_.data() + firstVersionTableOffset + firstVersionEntrySize * (first + i);
    const uint64_t offset = loadLittleEndian64(e + 32);
    ExtraRecordInfo& info = out[i];
    info.length = loadLittleEndian32(e);
    info.lineWidth = loadLittleEndian32(e + 4);
    const uint32_t headerBytes = loadLittleEndian32(e + 8);
    info.lowerCaseRuns = loadLittleEndian32(e + 12);
    info.lowerCaseBytes = loadLittleEndian32(e + 16);
    info.letterRuns = loadLittleEndian32(e + 20);
    info.letterBytes = loadLittleEndian32(e + 24);
    const uint64_t dataBytes = uint64_t{headerBytes} + info.lowerCaseBytes + info.letterBytes;
    if (offset < tableEnd_ || offset > dataEnd || dataBytes > dataEnd - offset || loadLittleEndian32(e + 28) != 0)
      return false;
    info.header = std::string_view(reinterpret_cast<const char*>(bytes_.data() + offset), headerBytes);
  }
  return true;
}

bool SetExtrasView::readTable(size_t first, std::span<ExtraRecordInfo> out) const {
  const unsigned char* const p = bytes_.data();
  const uint64_t dataEnd = dataEnd_;
  // From the first record of `first`'s group, in its entry and data.
  const size_t groupFirst = first / recordsPerGroup * recordsPerGroup;
  const unsigned char* group = p + groupIndexOffset + groupEntrySize * (first / recordsPerGroup);
  need(group, groupEntrySize);
  const uint64_t entryOffset = loadLittleEndian64(group);
  uint64_t offset = loadLittleEndian64(group + 8);
  if (entryOffset > tableEnd_ - tableStart_ || offset < tableEnd_ || offset > dataEnd) return false;
  const unsigned char* entry = p + tableStart_ + entryOffset;
  InOrderReadCheck entries(check_.get(), entry, p + bytes_.size()), headers(check_.get(), p + offset, p + bytes_.size());
  for (size_t i = groupFirst; i < first + out.size(); ++i) {
    uint32_t fields[7];
    entries.need(entry, std::min<size_t>(7 * 5, static_cast<size_t>(p + tableEnd_ - entry)));  // seven varints at most
    if (!readEntry(entry, p + tableEnd_, fields)) return false;
    const uint64_t dataBytes = uint64_t{fields[2]} + fields[4] + fields[6] + checkpointBytes(fields[3], fields[5]);
    if (dataBytes > dataEnd - offset) return false;
    if (i >= first) {
      headers.need(p + offset, fields[2]);
      ExtraRecordInfo& info = out[i - first];
      info.header = std::string_view(reinterpret_cast<const char*>(p + offset), fields[2]);
      info.length = fields[0];
      info.lineWidth = fields[1];
      info.lowerCaseRuns = fields[3];
      info.lowerCaseBytes = fields[4];
      info.letterRuns = fields[5];
      info.letterBytes = fields[6];
    }
    offset += dataBytes;
  }
  return true;
}

bool SetExtrasView::readRecords(size_t first, std::span<ExtraRecordInfo> out) const {
  checkPrecondition(first <= recordCount_ && out.size() <= recordCount_ - first, "extra-file records inside the file");
  if (out.empty()) return true;
  return version_ == 1 ? readFirstVersionTable(first, out) : readTable(first, out);
}

bool SetExtrasView::recordInside(size_t index) const {
  ExtraRecordInfo info;
  return readRecords(index, {&info, 1});
}

ExtraRecordInfo SetExtrasView::record(size_t index) const {
  ExtraRecordInfo info;
  checkPrecondition(readRecords(index, {&info, 1}), "extra-file record inside the file");
  return info;
}

template <typename Run>
uint32_t StoredRuns<Run>::checkpointEnd(uint32_t j) const {
  const unsigned char* point = checkpoints + checkpointSize * (j - 1);
  if (check) check->need(point, 4);
  return loadLittleEndian32(point);
}

template <typename Run>
uint32_t StoredRuns<Run>::checkpointAt(uint32_t from, uint32_t below, uint32_t above) const {
  while (above - below > 1) {
    const uint32_t middle = below + (above - below) / 2;
    if (checkpointEnd(middle) <= from) {
      below = middle;
    } else {
      above = middle;
    }
  }
  return below;
}

template <typename Run>
typename StoredRuns<Run>::Checkpoint StoredRuns<Run>::checkpoint(uint32_t j) const {
  if (j == 0) return {};
  const unsigned char* point = checkpoints + checkpointSize * (j - 1);
  if (check) check->need(point, checkpointSize);
  return {j, loadLittleEndian32(point), loadLittleEndian32(point + 4)};
}

template <typename Run>
bool StoredRuns<Run>::decode(std::vector<Run>& out) const {
  if (check) {
    // All of them are read: checked in one go.
    check->need(data, bytes);
    if (checkpoints) check->need(checkpoints, checkpointSize * size_t{checkpointTotal()});
  }
  RunCursor<Run> cursor(data, bytes, count, length);
  out.clear();
  if (count <= bytes) out.reserve(count);  // every run takes at least two bytes
  for (Run run;;) {
    const size_t read = out.size();
    if (checkpoints && read > 0 && read % runsPerCheckpoint == 0 && read < count) {
      const unsigned char* point = checkpoints + checkpointSize * (read / runsPerCheckpoint - 1);
      if (loadLittleEndian32(point) != cursor.endSoFar() ||
          loadLittleEndian32(point + 4) != static_cast<uint64_t>(cursor.position() - data))
        return false;
    }
    if (!cursor.next(run)) break;
    out.push_back(run);
  }
  return cursor.complete();
}

template struct StoredRuns<CaseRun>;
template struct StoredRuns<LetterRun>;

RunCursor<CaseRun> SetExtrasView::lowerCaseCursor(size_t index) const { return lowerCase(record(index)).cursor(); }
RunCursor<LetterRun> SetExtrasView::letterCursor(size_t index) const { return letters(record(index)).cursor(); }

bool SetExtrasView::lowerCaseRuns(size_t index, std::vector<CaseRun>& out) const { return lowerCase(record(index)).decode(out); }
bool SetExtrasView::letterRuns(size_t index, std::vector<LetterRun>& out) const { return letters(record(index)).decode(out); }

bool SetExtrasView::decodeRecord(size_t index, ExtraRecord& out) const {
  const ExtraRecordInfo info = record(index);
  out.header.assign(info.header);
  out.length = info.length;
  out.lineWidth = info.lineWidth;
  out.endsWithoutLineBreak = endsWithoutLineBreak_ && index + 1 == recordCount_;
  out.emptyLineAfterHeader = emptyLineAfterFirstLine_ && index == 0;
  return lowerCase(info).decode(out.lowerCase) && letters(info).decode(out.letters) && lineEndRuns(index, out.lineEnds);
}
