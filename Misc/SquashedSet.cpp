#include "Misc/SquashedSet.h"

#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <mutex>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/SetLock.h"
#include "Misc/detail/BaseDecoder.h"
#include "Misc/detail/SetLayout.h"

namespace {

// A process that looks up a few names (one region per call) searches the
// .idx text instead of paying for the table.
constexpr uint32_t scannedLookups = 8;

size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Records are made a group at a time, the records of one stride of .idx
// lines, by the first thread that asks for one of them.
constexpr size_t groupSize = RecordIndexLines::lineStride;
enum GroupState : uint8_t { groupEmpty = 0, groupFilling = 1, groupReady = 2 };

// Storage for `count` records that costs nothing until a slot is written:
// large blocks come from the allocator as untouched, zero-filled pages.
struct RecordSlots {
  SetRecord* records = nullptr;
  uint8_t* states = nullptr;  // one per group
  explicit RecordSlots(size_t count)
      : records(static_cast<SetRecord*>(std::malloc(std::max<size_t>(count, 1) * sizeof(SetRecord)))),
        states(static_cast<uint8_t*>(std::calloc(count / groupSize + 1, 1))) {
    if (!records || !states) {
      std::free(records);
      std::free(states);
      throw std::bad_alloc();
    }
  }
  ~RecordSlots() {
    std::free(records);
    std::free(states);
  }
  RecordSlots(const RecordSlots&) = delete;
  RecordSlots& operator=(const RecordSlots&) = delete;
};

}  // namespace

// Opening checks every file but builds no record: records are made from their
// .idx lines when first asked for, the 64 records of one stride of lines at
// a time (all of them when the list is asked for).
struct SquashedSet::State {
  std::string basePath;
  MappedFile packedFile;
  MappedFile regionFile;
  MappedFile indexFile;
  SquashedSetView view;
  std::string_view commentLine;
  bool hasRecordIndex = false;
  uint32_t size = 0;
  size_t recordCount = 0;
  RecordIndexLines lines;
  std::unique_ptr<RecordSlots> slots;

  // The name table, built on the first lookup after scannedLookups: open
  // addressing, slots hold record index + 1, 0 for an empty slot.
  mutable std::atomic<uint32_t> lookups{0};
  mutable std::atomic<bool> tableReady{false};
  mutable std::once_flag tableOnce;
  mutable std::vector<uint32_t> table;

  const SetRecord& record(size_t index) const;
  const SetRecord* allRecords() const;
  // The .idx line at `offset`; without an .idx, the one record's.
  RecordIndexLine line(size_t offset) const;
  // Makes the records of group `group` unless they are made.
  void makeGroup(size_t group) const;
  void fillGroup(size_t group) const;
  size_t scanFor(std::string_view name) const;
  size_t tableFind(std::string_view name) const;
  void buildTable() const;
};

RecordIndexLine SquashedSet::State::line(size_t offset) const {
  if (hasRecordIndex) return readRecordIndexLine(lines, offset);
  RecordIndexLine only;
  only.name = recordNameOf(commentLine);
  return only;
}

void SquashedSet::State::fillGroup(size_t group) const {
  const size_t first = group * groupSize, last = std::min(recordCount, first + groupSize);
  RecordIndexLine current = line(hasRecordIndex ? lines.strideStarts[group] : 0);
  size_t region = firstRegionEndingAtOrAfter(view, current.first);
  for (size_t i = first; i < last; ++i) {
    const RecordIndexLine next = i + 1 < recordCount ? line(current.next) : RecordIndexLine{size, {}, 0};
    SetRecord& record = *new (&slots->records[i]) SetRecord;
    record.name = current.name;
    record.first = current.first;
    const uint32_t end = std::min(next.first, size);
    record.length = record.first < end ? end - record.first : 0;
    record.validBases =
        static_cast<uint32_t>(countValidPositions(view, region, record.first, uint64_t{record.first} + record.length));
    current = next;
  }
}

void SquashedSet::State::makeGroup(size_t group) const {
  std::atomic_ref<uint8_t> state(slots->states[group]);
  uint8_t seen = state.load(std::memory_order_acquire);
  if (seen == groupReady) return;
  if (seen == groupEmpty && state.compare_exchange_strong(seen, groupFilling, std::memory_order_acquire)) {
    fillGroup(group);
    state.store(groupReady, std::memory_order_release);
    state.notify_all();
    return;
  }
  while ((seen = state.load(std::memory_order_acquire)) != groupReady) state.wait(seen, std::memory_order_acquire);
}

const SetRecord& SquashedSet::State::record(size_t index) const {
  makeGroup(index / groupSize);
  return slots->records[index];
}

const SetRecord* SquashedSet::State::allRecords() const {
  for (size_t group = 0; group * groupSize < recordCount; ++group) makeGroup(group);
  return slots->records;
}

size_t SquashedSet::State::scanFor(std::string_view name) const {
  if (!hasRecordIndex || name.empty()) {
    for (size_t i = 0; i < recordCount; ++i)
      if (record(i).name == name) return i;
    return npos;
  }
  // No name of a line holds a line feed: such a name cannot match, and the
  // search below relies on every hit lying inside one line.
  if (name.find('\n') != std::string_view::npos) return npos;
  // Search the text for the name, then check whether it is the name of the
  // line it was found in (a line holding it at all, maybe in its position
  // field, is looked at). If not, the search goes on at the next line: a line is
  // looked at once however often the name occurs in it, which keeps the
  // search linear in the text (a name that is a long run of one letter hits
  // at every offset of a line of that letter).
  const char* const text = reinterpret_cast<const char*>(lines.text);
  const char* const end = text + lines.size;
  for (const char* from = text; from < end;) {
    const auto* hit = static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), name.data(), name.size()));
    if (!hit) return npos;
    const auto* lineFeed = static_cast<const char*>(memrchr(from, '\n', static_cast<size_t>(hit - from)));
    const char* lineStart = lineFeed ? lineFeed + 1 : from;
    const size_t lineOffset = static_cast<size_t>(lineStart - text);
    const RecordIndexLine line = readRecordIndexLine(lines, lineOffset);
    if (line.name == name) return lines.lineAt(lineOffset);
    const auto* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
    if (!lineEnd) return npos;
    from = lineEnd + 1;
  }
  return npos;
}

void SquashedSet::State::buildTable() const {
  const SetRecord* records = allRecords();
  size_t slotCount = 16;
  while (slotCount < 2 * recordCount) slotCount *= 2;
  table.assign(slotCount, 0);
  const size_t mask = slotCount - 1;
  for (size_t i = 0; i < recordCount; ++i) {
    size_t slot = hashOf(records[i].name) & mask;
    while (table[slot] != 0 && records[table[slot] - 1].name != records[i].name) slot = (slot + 1) & mask;
    if (table[slot] == 0) table[slot] = static_cast<uint32_t>(i + 1);  // the first of equal names stays
  }
}

size_t SquashedSet::State::tableFind(std::string_view name) const {
  const SetRecord* records = slots->records;  // all filled before the table was built
  const size_t mask = table.size() - 1;
  for (size_t slot = hashOf(name) & mask; table[slot] != 0; slot = (slot + 1) & mask)
    if (records[table[slot] - 1].name == name) return table[slot] - 1;
  return npos;
}

namespace {

using State = SquashedSet::State;

bool setFailure(SetOpenFailure& failure, SetOpenFailureKind kind, const char* what, const std::string& path) {
  failure.kind = kind;
  failure.message = std::string("Error in SquashedSet: ") + what + " " + path;
  return false;
}

bool damaged(SetOpenFailure& failure, const std::string& path) {
  return setFailure(failure, SetOpenFailureKind::damaged, "damaged file", path);
}

// Maps `path` whole. With `present`, a file that does not exist is no
// failure, and `present` tells whether it was there.
bool mapFile(MappedFile& file, const std::string& path, SetOpenFailure& failure, int mapFlags = 0,
             bool* present = nullptr) {
  if (!file.open(path)) {
    if (present && errno == ENOENT) {
      *present = false;
      return true;
    }
    return setFailure(failure, SetOpenFailureKind::unreadable, "could not open file", path);
  }
  if (present) *present = true;
  if (file.size() > maxMappableFileSize)
    return setFailure(failure, SetOpenFailureKind::tooLarge, "file too large", path);
  if (!file.map(mapFlags)) return setFailure(failure, SetOpenFailureKind::unreadable, "could not memory map file", path);
  return true;
}

bool readRegions(State& s, const std::string& packedPath, const std::string& regionPath, SetOpenFailure& failure) {
  RegionFileParts parts;
  if (!splitRegionFile(s.regionFile.begin(), s.regionFile.mappedSize(), parts)) return damaged(failure, regionPath);
  s.view = {s.packedFile.begin(), s.packedFile.mappedSize() / 4, parts.records, parts.recordCount};
  switch (findDamage(s.view)) {
    case SetDamage::regionFile: return damaged(failure, regionPath);
    case SetDamage::packedFile: return damaged(failure, packedPath);
    case SetDamage::none: break;
  }
  s.commentLine = std::string_view(reinterpret_cast<const char*>(s.regionFile.begin()), parts.commentLength);
  s.size = static_cast<uint32_t>(s.view.end());  // the last bound is a 32-bit value inside the words
  return true;
}

bool readRecords(State& s, const std::string& indexPath, SetOpenFailure& failure) {
  if (s.hasRecordIndex &&
      !checkRecordIndex(s.indexFile.begin(), s.indexFile.mappedSize(), s.view.positionCapacity(), s.lines))
    return damaged(failure, indexPath);
  s.recordCount = s.hasRecordIndex ? s.lines.lineCount : 1;
  s.slots = std::make_unique<RecordSlots>(s.recordCount);
  return true;
}

std::unique_ptr<State> openState(const std::string& basePath, SetOpenFailure& failure) {
  auto s = std::make_unique<State>();
  s->basePath = basePath;
  const std::string packedPath = basePath + packedBasesSuffix;
  const std::string regionPath = basePath + validRegionsSuffix;
  const std::string indexPath = basePath + recordIndexSuffix;
  {
    // The three files of one set, never a mix of an old and a new one. The
    // region and index files are read whole at once: mapping them populated
    // saves a page fault per page. The packed words are read where asked.
    SetLock replacing(basePath, SetLock::shared);
    if (!mapFile(s->packedFile, packedPath, failure) || !mapFile(s->regionFile, regionPath, failure, MAP_POPULATE) ||
        !mapFile(s->indexFile, indexPath, failure, MAP_POPULATE, &s->hasRecordIndex))
      return nullptr;
  }
  if (!readRegions(*s, packedPath, regionPath, failure) || !readRecords(*s, indexPath, failure)) return nullptr;
  return s;
}

std::unique_ptr<const State> openOrFail(const std::string& basePath) {
  SetOpenFailure failure;
  std::unique_ptr<State> state = openState(basePath, failure);
  if (!state) fail(failure.message);
  return state;
}

}  // namespace

SquashedSet::SquashedSet(const std::string& basePath) : state_(openOrFail(basePath)) {}

SquashedSet::SquashedSet(std::unique_ptr<const State> state) : state_(std::move(state)) {}

SquashedSet::~SquashedSet() = default;

std::unique_ptr<SquashedSet> SquashedSet::tryOpen(const std::string& basePath, SetOpenFailure& failure) {
  std::unique_ptr<State> state = openState(basePath, failure);
  if (!state) return nullptr;
  return std::unique_ptr<SquashedSet>(new SquashedSet(std::move(state)));
}

const std::string& SquashedSet::basePath() const { return state_->basePath; }
std::string_view SquashedSet::commentLine() const { return state_->commentLine; }
bool SquashedSet::hasRecordIndex() const { return state_->hasRecordIndex; }
uint32_t SquashedSet::size() const { return state_->size; }
size_t SquashedSet::recordCount() const { return state_->recordCount; }
std::span<const SetRecord> SquashedSet::records() const { return {state_->allRecords(), state_->recordCount}; }

const SetRecord& SquashedSet::record(size_t index) const {
  checkPrecondition(index < state_->recordCount, "SquashedSet: record index out of range");
  return state_->record(index);
}

size_t SquashedSet::findRecord(std::string_view name) const {
  const State& s = *state_;
  if (!s.tableReady.load(std::memory_order_acquire)) {
    if (s.lookups.fetch_add(1, std::memory_order_relaxed) < scannedLookups) return s.scanFor(name);
    std::call_once(s.tableOnce, [&s] {
      s.buildTable();
      s.tableReady.store(true, std::memory_order_release);
    });
  }
  return s.tableFind(name);
}

uint32_t SquashedSet::validBases(size_t index, uint32_t begin, uint32_t end) const {
  const SetRecord& r = record(index);
  checkPrecondition(begin <= end && end <= r.length, "SquashedSet: range outside the record");
  const uint64_t from = uint64_t{r.first} + begin;
  size_t region = firstRegionEndingAtOrAfter(state_->view, from);
  return static_cast<uint32_t>(countValidPositions(state_->view, region, from, uint64_t{r.first} + end));
}

void SquashedSet::fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement) const {
  const SetRecord& r = record(index);
  checkPrecondition(begin <= end && end <= r.length, "SquashedSet: range outside the record");
  const uint64_t from = uint64_t{r.first} + begin;
  decodePositions(state_->view, firstRegionEndingAtOrAfter(state_->view, from), from, uint64_t{r.first} + end, out);
  if (reverseComplement) reverseComplementLetters(out, end - begin);
}

SquashedSet::ValidRuns SquashedSet::validRuns(size_t index) const {
  const SetRecord& r = record(index);
  const SquashedSetView& view = state_->view;
  const uint32_t end = r.first + r.length;
  const size_t first = firstRegionEndingAtOrAfter(view, r.first);
  const size_t last = r.length == 0 ? first : firstRegionStartingAtOrAfter(view, end);
  return ValidRuns(view.records + first * regionRecordSize, last - first, r.first, end);
}

PositionRange SquashedSet::ValidRuns::operator[](size_t i) const {
  checkPrecondition(i < count_, "SquashedSet: run index out of range");
  const ValidRegion run = readRegionRecord(firstRecord_ + i * regionRecordSize);
  const uint32_t begin = std::max(run.first, recordFirst_);
  const uint32_t end = static_cast<uint32_t>(std::min(uint64_t{run.last} + 1, uint64_t{recordEnd_}));
  return {begin - recordFirst_, end - recordFirst_};
}

SquashedSet::MappedFiles SquashedSet::mappedFiles() const {
  auto bytes = [](const MappedFile& file) { return std::span<const unsigned char>(file.begin(), file.mappedSize()); };
  return {bytes(state_->packedFile), bytes(state_->regionFile), bytes(state_->indexFile)};
}

std::span<const uint32_t> SquashedSet::packedWords() const {
  // The mapping starts on a page boundary, so it is aligned for words.
  return {reinterpret_cast<const uint32_t*>(state_->packedFile.begin()), state_->view.wordCount};
}

std::string_view SquashedSet::headerLine(size_t index) const {
  const std::string_view name = record(index).name;
  if (index == 0 || !state_->hasRecordIndex) return commentLine();
  // The entry runs from the tab after the position to the end of the line.
  const char* text = reinterpret_cast<const char*>(state_->indexFile.begin());
  const char* begin = name.data();
  while (begin > text && begin[-1] != '\t') --begin;
  const char* end = name.data() + name.size();
  const char* lineEnd = reinterpret_cast<const char*>(state_->indexFile.end());
  while (end < lineEnd && *end != '\n') ++end;
  return {begin, static_cast<size_t>(end - begin)};
}
