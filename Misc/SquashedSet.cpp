#include "Misc/SquashedSet.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/Regions.h"
#include "Misc/MappedFile.h"
#include "Misc/SetLock.h"
#include "Misc/detail/BaseDecoder.h"
#include "Misc/detail/SetLayout.h"

using namespace packutils::detail;

namespace {

// A process that looks up a few names (one region per call) searches the
// .idx text instead of paying for the table.
constexpr uint32_t scannedLookups = 8;
// Likewise, in an extra file without checkpoints, its first fetches read a
// record's runs from the extra file up to the range's end, without decoding
// all of them (a chromosome has 10^5).
constexpr uint32_t streamedFetches = 8;
// With checkpoints, a record's are searched for each fetch. A record of
// this many checkpoints or more gets buckets of them once the process has
// made a quarter as many fetches as the record has checkpoints: building
// them reads every checkpoint (about 60 instructions each, 1 ms for a
// soft-masked chromosome's 5 x 10^4), a search costs about 300 and a few
// cache misses.
constexpr uint32_t bucketedCheckpoints = 64;
constexpr uint32_t checkpointsPerFetchRepaid = 4;
// Such a record's pages in the extra file are mapped in with one call after
// this many fetches (a few dozen page faults of a region each cost more).
constexpr uint32_t populatedAfterFetches = 16;
// Once a process has checked one block of the .2bpb in this many, it checks
// them this many at a time around each read.
constexpr size_t denseReadShare = 16;
constexpr size_t blocksCheckedTogether = 16;

size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Records are made a group at a time, the records of one stride of .idx
// lines, by the first thread that asks for one of them.
constexpr size_t groupSize = RecordIndexLines::lineStride;
enum GroupState : uint8_t { groupEmpty = 0, groupFilling = 1, groupReady = 2 };

// A table slot marks a name that two or more records hold.
constexpr uint32_t ambiguousSlot = 0x80000000u;

// The runs of one record as the extra file holds them, decoded.
// The runs that meet a range, found in one memory read where a binary search
// over a chromosome's 10^5 runs took a dozen cache misses: each bucket of
// positions (about one run each) holds the first run that reaches into it and
// where the next one starts, so that a short range seldom reads the runs.
template <typename Run>
class RunsByPosition {
 public:
  void build(const std::vector<Run>& runs, uint32_t length) {
    runs_ = runs;
    if (runs.empty()) return;
    while (shift_ < 31 && (uint64_t{length} >> (shift_ + 1)) >= runs.size()) ++shift_;
    buckets_.resize((uint64_t{length} >> shift_) + 2);
    size_t run = 0;
    for (size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
      const uint64_t bucketFirst = uint64_t{bucket} << shift_;
      while (run < runs.size() && endOf(runs[run]) <= bucketFirst) ++run;
      Bucket& b = buckets_[bucket];
      b.run = static_cast<uint32_t>(run);
      b.first = run < runs.size() ? runs[run].first : UINT32_MAX;
      b.end = run < runs.size() ? endOf(runs[run]) : UINT32_MAX;
      b.nextFirst = run + 1 < runs.size() ? runs[run + 1].first : UINT32_MAX;
    }
  }

  // Calls apply(run, from, to) for every run meeting [begin, end), begin <
  // end <= the record's length, with [from, to) the part inside the range.
  // `run` points at the run; only a caller that needs more than its bounds
  // reads it.
  template <typename Apply>
  void forEachIn(uint32_t begin, uint32_t end, Apply apply) const {
    if (runs_.empty()) return;
    const size_t bucketIndex = begin >> shift_;
    const Bucket& bucket = buckets_[bucketIndex];
    if (bucket.run == runs_.size()) return;
    size_t next = bucket.run + 1;
    if (bucket.end > begin) {
      if (bucket.first < end) apply(runs_.data() + bucket.run, std::max(bucket.first, begin), std::min(bucket.end, end));
    } else if (bucket.nextFirst < end) {
      // Several runs in this bucket: the first that ends after `begin` lies before the next bucket's.
      const Run* const from = runs_.data() + next;
      const Run* const to = runs_.data() + buckets_[bucketIndex + 1].run;
      next = static_cast<size_t>(
          std::partition_point(from, to, [begin](const Run& run) { return endOf(run) <= begin; }) - runs_.data());
    }
    if (bucket.nextFirst >= end) return;
    for (; next < runs_.size() && runs_[next].first < end; ++next)
      apply(runs_.data() + next, std::max(runs_[next].first, begin), std::min(endOf(runs_[next]), end));
  }

 private:
  struct Bucket {
    uint32_t run;        // the first run that ends after the bucket's first position
    uint32_t first;      // its bounds,
    uint32_t end;
    uint32_t nextFirst;  // and where the run after it starts (UINT32_MAX: none)
  };
  static uint32_t endOf(const Run& run) { return run.first + run.count; }

  std::span<const Run> runs_;
  unsigned shift_ = 4;
  std::vector<Bucket> buckets_;  // per bucket of 2^shift_ positions
};

// Where a position's runs start in a file with checkpoints, for a record of
// many: per bucket of positions (about one checkpoint each), a copy of the
// checkpoint a search for the bucket's first position finds. A position's
// own checkpoint lies between its bucket's and the next bucket's, mostly the
// same one: no binary search over the record's checkpoints (17 dependent
// reads for a chromosome's 4 x 10^5 lower-case runs), and no read of them.
class CheckpointBuckets {
 public:
  template <typename Run>
  void build(const StoredRuns<Run>& runs) {
    const uint32_t total = runs.checkpointTotal();
    while (shift_ < 31 && (uint64_t{runs.length} >> (shift_ + 1)) >= total) ++shift_;
    starts_.resize((uint64_t{runs.length} >> shift_) + 2);
    uint32_t checkpoint = 0;
    for (size_t bucket = 0; bucket < starts_.size(); ++bucket) {
      const uint64_t bucketFirst = uint64_t{bucket} << shift_;
      while (checkpoint < total && runs.checkpointEnd(checkpoint + 1) <= bucketFirst) ++checkpoint;
      const typename StoredRuns<Run>::Checkpoint point = runs.checkpoint(checkpoint);
      starts_[bucket] = {point.index, point.previousEnd, point.offset};
    }
  }
  // The runs from the checkpoint before position `from` on, `from` inside
  // the record.
  template <typename Run>
  RunCursor<Run> cursorBefore(const StoredRuns<Run>& runs, uint32_t from) const {
    const size_t bucket = from >> shift_;
    const Start& start = starts_[bucket];
    if (start.index == starts_[bucket + 1].index) return runs.cursorAt({start.index, start.previousEnd, start.offset});
    return runs.cursorAt(runs.checkpoint(runs.checkpointAt(from, start.index, starts_[bucket + 1].index + 1)));
  }

 private:
  struct Start {
    uint32_t index, previousEnd, offset;
  };
  unsigned shift_ = 4;
  std::vector<Start> starts_;  // per bucket of 2^shift_ positions
};

struct RunStarts {
  CheckpointBuckets lowerCase;
  CheckpointBuckets letters;
};


// A record's runs in stored positions, for fetching, and in shown
// positions (Misc/LineEnds.h), for the queries; the same runs where the
// record has no line ends.
struct RecordRuns {
  std::vector<CaseRun> lowerCase;
  std::vector<LetterRun> letters;
  RunsByPosition<CaseRun> lowerCaseAt;
  RunsByPosition<LetterRun> lettersAt;
  std::vector<CaseRun> shownLowerCase;
  std::vector<LetterRun> shownLetters;
  bool moved = false;  // the shown runs differ from the stored ones
  std::span<const CaseRun> shownLowerCaseRuns() const { return moved ? shownLowerCase : lowerCase; }
  std::span<const LetterRun> shownLetterRuns() const { return moved ? shownLetters : letters; }
};

// Every record without line ends shares this one.
const LineEndMap noLineEnds;

// Storage for `count` records that costs nothing until a slot is written:
// large blocks come from the allocator as untouched, zero-filled pages.
struct RecordSlots {
  SetRecord* records = nullptr;
  uint8_t* states = nullptr;  // one per group
  // One per record, only with an extra file: its table entry, read with the
  // record's group (a record of a compact table alone costs a walk), and its
  // runs, null until decoded.
  ExtraRecordInfo* extras = nullptr;
  RecordRuns** runs = nullptr;
  RunStarts** starts = nullptr;  // null until built; only for records of many checkpoints
  const LineEndMap** lineEnds = nullptr;  // null until read
  RecordSlots(size_t count, bool withExtras)
      : records(static_cast<SetRecord*>(std::malloc(std::max<size_t>(count, 1) * sizeof(SetRecord)))),
        states(static_cast<uint8_t*>(std::calloc(count / groupSize + 1, 1))),
        extras(withExtras ? static_cast<ExtraRecordInfo*>(std::malloc(std::max<size_t>(count, 1) * sizeof(ExtraRecordInfo)))
                          : nullptr),
        runs(withExtras ? static_cast<RecordRuns**>(std::calloc(std::max<size_t>(count, 1), sizeof(RecordRuns*)))
                        : nullptr),
        starts(withExtras ? static_cast<RunStarts**>(std::calloc(std::max<size_t>(count, 1), sizeof(RunStarts*)))
                          : nullptr),
        lineEnds(withExtras
                     ? static_cast<const LineEndMap**>(std::calloc(std::max<size_t>(count, 1), sizeof(LineEndMap*)))
                     : nullptr) {
    if (!records || !states || (withExtras && (!runs || !extras || !starts || !lineEnds))) {
      freeAll();
      throw std::bad_alloc();
    }
  }
  ~RecordSlots() { freeAll(); }
  void freeAll() {
    std::free(records);
    std::free(states);
    std::free(extras);
    std::free(runs);
    std::free(starts);
    std::free(lineEnds);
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
  MappedFile extrasFile;
  SetExtrasView extras;
  bool hasExtras = false;
  bool stampNamesFiles = true;  // the opened files are the instances the stamp names (checkStamp)
  SquashedSetView view;
  std::string_view commentLine;
  bool hasRecordIndex = false;
  uint32_t size = 0;
  size_t recordCount = 0;
  RecordIndexLines lines;
  std::unique_ptr<RecordSlots> slots;

  // With the extra file's block hashes: which blocks of the .2bpb this
  // process has checked, one flag each.
  mutable std::unique_ptr<BlockFlags> packedChecked;
  mutable std::atomic<size_t> packedBlocksHashed{0};
  // Checks the blocks of the .2bpb holding positions [first, end) that were
  // not checked before; a damaged one ends the call with the set's damage line.
  void checkPositions(uint64_t first, uint64_t end) const;
  // The same for letters [begin, end) of record `index`, which starts at
  // stored position `first`: the stored positions they span, line ends among them.
  void checkLetters(size_t index, uint32_t first, uint32_t begin, uint32_t end) const {
    const LineEndMap& lineEnds = lineEndsOf(index);
    checkPositions(uint64_t{first} + lineEnds.storedOf(begin), uint64_t{first} + lineEnds.storedOf(end));
  }

  // The name table, built on the first lookup after scannedLookups: open
  // addressing, slots hold record index + 1, 0 for an empty slot.
  mutable std::atomic<uint32_t> lookups{0};
  mutable std::atomic<bool> tableReady{false};
  mutable std::once_flag tableOnce;
  mutable std::vector<uint32_t> table;

  // Decoded runs, owned here; the slots point at them.
  mutable std::atomic<uint32_t> fetches{0};
  mutable std::mutex runsMutex;
  mutable std::vector<std::unique_ptr<RecordRuns>> decodedRuns;
  mutable std::vector<std::unique_ptr<RunStarts>> builtStarts;

  const SetRecord& record(size_t index) const;
  const RecordRuns& runsOf(size_t index) const;
  // Record `index`'s checkpoint buckets once a process has fetched enough to
  // repay building them, where the record has enough checkpoints to need
  // them; else null.
  const RunStarts* runStartsOf(size_t index) const;
  mutable std::vector<std::unique_ptr<LineEndMap>> readLineEnds;

  // The line ends of record `index`, read when first asked for; its table
  // entry must be checked (extraLength). False, saying why, when damaged.
  bool readLineEndsOf(size_t index, const LineEndMap*& map, std::string& why) const;
  const LineEndMap& lineEndsOf(size_t index) const;
  // Record `index`'s positions as the set stores them, line ends included.
  uint32_t storedLength(size_t index) const {
    return hasExtras ? slots->extras[index].length : slots->records[index].length;
  }
  // Positions [begin, end) of record `r` in stored positions (fetch()).
  void fetchStored(size_t index, const SetRecord& r, uint32_t begin, uint32_t end, char* out) const;
  // The decoded runs of record `index`, or null while they are not decoded.
  const RecordRuns* decodedRunsOf(size_t index) const {
    return std::atomic_ref<RecordRuns*>(slots->runs[index]).load(std::memory_order_acquire);
  }
  // Ends the call: the extra file is damaged where `why` says.
  [[noreturn]] void failExtras(const std::string& why) const;
  // Record i's length from the extra file, checked against its first
  // position and the next record's (or the words' end for the last).
  bool extraLength(size_t i, uint32_t first, uint32_t nextFirst, uint32_t& length, std::string& why) const;
  // Record `index`'s table entry in the extra file; its group must be made.
  const ExtraRecordInfo& extraInfo(size_t index) const { return slots->extras[index]; }
  const SetRecord* allRecords() const;
  // The .idx line at `offset`; without an .idx, the one record's.
  RecordIndexLine line(size_t offset) const;
  // Makes the records of group `group` unless they are made.
  void makeGroup(size_t group) const;
  // False, saying why, when the extra file disagrees with the group's records.
  bool fillGroup(size_t group, std::string& why) const;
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

void SquashedSet::State::failExtras(const std::string& why) const {
  fail("Error in SquashedSet: set changed or damaged: " + basePath + setExtrasSuffix + " (" + why + ")");
}

namespace {

// The number of the first block of bytes[begin, end) (blocks of `blockSize`
// from the start of `bytes`) whose blockHash() is not hashOf(block), among
// those not checked yet, marking the others checked; SIZE_MAX when none is
// damaged.
template <typename HashOf>
size_t firstDamagedBlock(std::span<const unsigned char> bytes, uint64_t begin, uint64_t end, uint32_t blockSize,
                         const BlockFlags& checked, HashOf hashOf) {
  if (begin >= end) return SIZE_MAX;
  for (uint64_t block = begin / blockSize; block * blockSize < end; ++block) {
    if (checked.isSet(block)) continue;
    const uint64_t at = block * blockSize;
    if (blockHash(bytes.data() + at, std::min<uint64_t>(blockSize, bytes.size() - at)) != hashOf(block))
      return static_cast<size_t>(block);
    checked.set(block);
  }
  return SIZE_MAX;
}

}  // namespace

void SquashedSet::State::checkPositions(uint64_t first, uint64_t end) const {
  if (!packedChecked || first >= end) return;
  const std::span<const unsigned char> bytes(packedFile.begin(), packedFile.mappedSize());
  const uint32_t blockSize = extras.blockSize();
  const uint64_t begin = first / 16 * 4, stop = std::min<uint64_t>((end + 15) / 16 * 4, bytes.size());
  auto hashOf = [this](size_t block) {
    packedBlocksHashed.fetch_add(1, std::memory_order_relaxed);
    return extras.packedBlockHash(block);
  };
  // A process that has checked a good part of the blocks reads them densely
  // (many regions): it checks the blocks around a read a run at a time, which
  // streams through memory and the hashes, where one small block at a time
  // missed the cache in both. Damage is reported only in the blocks read.
  const bool dense = packedBlocksHashed.load(std::memory_order_relaxed) * denseReadShare > extras.packedBlockCount();
  const uint64_t run = dense ? uint64_t{blockSize} * blocksCheckedTogether : blockSize;
  for (uint64_t at = begin / run * run, runEnd = std::min<uint64_t>((stop + run - 1) / run * run, bytes.size());;) {
    const size_t damaged = firstDamagedBlock(bytes, at, runEnd, blockSize, *packedChecked, hashOf);
    if (damaged == SIZE_MAX) return;
    if (uint64_t{damaged + 1} * blockSize > begin && uint64_t{damaged} * blockSize < stop)
      fail("Error in SquashedSet: set changed or damaged: " + basePath + packedBasesSuffix + " (block " +
           std::to_string(damaged + 1) + " differs from its hash in " + basePath + setExtrasSuffix + ")");
    at = uint64_t{damaged + 1} * blockSize;
  }
}

bool SquashedSet::State::extraLength(size_t i, uint32_t first, uint32_t nextFirst, uint32_t& length,
                                     std::string& why) const {
  length = extraInfo(i).length;
  const uint64_t end = uint64_t{first} + length;
  // The words hold every position of the input, the last word filled up.
  const bool fits = i + 1 < recordCount ? end == nextFirst : (end + 15) / 16 == view.wordCount && end >= size;
  if (!fits) why = "length of record " + std::to_string(i + 1) + " disagrees with the set";
  return fits;
}

bool SquashedSet::State::fillGroup(size_t group, std::string& why) const {
  const size_t first = group * groupSize, last = std::min(recordCount, first + groupSize);
  if (hasExtras && !extras.readRecords(first, {slots->extras + first, last - first})) {
    why = "records " + std::to_string(first + 1) + " to " + std::to_string(last) + " outside the file";
    return false;
  }
  RecordIndexLine current = line(hasRecordIndex ? lines.strideStarts[group] : 0);
  size_t region = firstRegionEndingAtOrAfter(view, current.first);
  for (size_t i = first; i < last; ++i) {
    const RecordIndexLine next = i + 1 < recordCount ? line(current.next) : RecordIndexLine{size, {}, 0};
    SetRecord& record = *new (&slots->records[i]) SetRecord;
    record.name = current.name;
    record.first = current.first;
    uint32_t stored = 0;
    if (hasExtras) {
      if (!extraLength(i, record.first, next.first, stored, why)) return false;
      const LineEndMap* lineEnds = nullptr;
      if (!readLineEndsOf(i, lineEnds, why)) return false;
      record.length = stored - lineEnds->lineEndCount();
      record.name = recordNameOfHeader(extraInfo(i).header);
    } else {
      const uint32_t end = std::min(next.first, size);
      stored = record.length = record.first < end ? end - record.first : 0;
    }
    record.validBases =
        static_cast<uint32_t>(countValidPositions(view, region, record.first, uint64_t{record.first} + stored));
    current = next;
  }
  return true;
}

void SquashedSet::State::makeGroup(size_t group) const {
  std::atomic_ref<uint8_t> state(slots->states[group]);
  for (uint8_t seen = state.load(std::memory_order_acquire); seen != groupReady;
       seen = state.load(std::memory_order_acquire)) {
    if (seen == groupFilling) {
      state.wait(seen, std::memory_order_acquire);
    } else if (state.compare_exchange_strong(seen, groupFilling, std::memory_order_acquire)) {
      std::string why;
      bool filled = false;
      try {
        filled = fillGroup(group, why);
      } catch (...) {  // a damaged block of the extra file, through a failure handler that throws
        state.store(groupEmpty, std::memory_order_release);
        state.notify_all();
        throw;
      }
      // A failure handler may unwind: a thread waiting meanwhile then tries again.
      state.store(filled ? groupReady : groupEmpty, std::memory_order_release);
      state.notify_all();
      if (!filled) failExtras(why);
      return;
    }
  }
}

const SetRecord& SquashedSet::State::record(size_t index) const {
  makeGroup(index / groupSize);
  return slots->records[index];
}

const RecordRuns& SquashedSet::State::runsOf(size_t index) const {
  std::atomic_ref<RecordRuns*> slot(slots->runs[index]);
  if (const RecordRuns* runs = slot.load(std::memory_order_acquire)) return *runs;
  record(index);  // its table entry is read and checked with its group
  auto decoded = std::make_unique<RecordRuns>();
  const ExtraRecordInfo& info = extraInfo(index);
  if (!extras.lowerCase(info).decode(decoded->lowerCase) || !extras.letters(info).decode(decoded->letters))
    failExtras("runs of record " + std::to_string(index + 1) + " damaged");
  decoded->lowerCaseAt.build(decoded->lowerCase, storedLength(index));
  decoded->lettersAt.build(decoded->letters, storedLength(index));
  const LineEndMap& lineEnds = lineEndsOf(index);
  if (!lineEnds.empty()) {
    decoded->shownLowerCase = lineEnds.shownRuns(decoded->lowerCase);
    decoded->shownLetters = lineEnds.shownRuns(decoded->letters);
    decoded->moved = true;
  }
  const std::lock_guard<std::mutex> lock(runsMutex);
  if (const RecordRuns* runs = slot.load(std::memory_order_acquire)) return *runs;
  slot.store(decoded.get(), std::memory_order_release);
  decodedRuns.push_back(std::move(decoded));
  return *decodedRuns.back();
}

bool SquashedSet::State::readLineEndsOf(size_t index, const LineEndMap*& map, std::string& why) const {
  std::atomic_ref<const LineEndMap*> slot(slots->lineEnds[index]);
  if ((map = slot.load(std::memory_order_acquire))) return true;
  std::vector<LineEndRun> runs;
  bool sound = true;
  if (extras.hasLineEndTable()) {
    sound = extras.lineEndRuns(index, runs);
  } else if (extraInfo(index).letterRuns > 0) {
    // An extra file without the table: its empty lines are its line-feed letters.
    std::vector<LetterRun> letters;
    sound = extras.letters(extraInfo(index)).decode(letters);
    runs = lineEndsFromLetters(letters);
  }
  if (!sound) {
    why = "line ends of record " + std::to_string(index + 1) + " damaged";
    return false;
  }
  if (runs.empty()) {
    map = &noLineEnds;
  } else {
    auto read = std::make_unique<LineEndMap>(runs);
    const std::lock_guard<std::mutex> lock(runsMutex);
    if ((map = slot.load(std::memory_order_acquire))) return true;
    map = read.get();
    readLineEnds.push_back(std::move(read));
  }
  slot.store(map, std::memory_order_release);
  return true;
}

const LineEndMap& SquashedSet::State::lineEndsOf(size_t index) const {
  if (!hasExtras) return noLineEnds;
  record(index);  // its table entry is checked with its group, its line ends read
  return *std::atomic_ref<const LineEndMap*>(slots->lineEnds[index]).load(std::memory_order_acquire);
}

const RunStarts* SquashedSet::State::runStartsOf(size_t index) const {
  std::atomic_ref<RunStarts*> slot(slots->starts[index]);
  if (const RunStarts* starts = slot.load(std::memory_order_acquire)) return starts;
  const ExtraRecordInfo& info = extraInfo(index);
  const uint32_t checkpoints = checkpointCount(info.lowerCaseRuns) + checkpointCount(info.letterRuns);
  if (checkpoints < bucketedCheckpoints) return nullptr;
  if (fetches.load(std::memory_order_relaxed) < checkpoints / checkpointsPerFetchRepaid) {
    if (fetches.fetch_add(1, std::memory_order_relaxed) == populatedAfterFetches) {
      // The record's runs and checkpoints in one call, not a page fault each as they are read.
      const std::span<const unsigned char> runs = extras.runBytes(info);
      populateMappedPages(runs.data(), runs.size());
    }
    return nullptr;
  }
  // The buckets read every checkpoint, and the fetches after them every run
  // they need: all of them are checked now, once.
  extras.checkRuns(info);
  auto built = std::make_unique<RunStarts>();
  built->lowerCase.build(extras.lowerCase(info));
  built->letters.build(extras.letters(info));
  const std::lock_guard<std::mutex> lock(runsMutex);
  if (const RunStarts* starts = slot.load(std::memory_order_acquire)) return starts;
  slot.store(built.get(), std::memory_order_release);
  builtStarts.push_back(std::move(built));
  return builtStarts.back().get();
}

const SetRecord* SquashedSet::State::allRecords() const {
  for (size_t group = 0; group * groupSize < recordCount; ++group) makeGroup(group);
  return slots->records;
}

size_t SquashedSet::State::scanFor(std::string_view name) const {
  // The first record of that name, then whether a second one holds it too.
  size_t found = npos;
  // The names of an extra file's headers are not the .idx words.
  if (!hasRecordIndex || name.empty() || hasExtras) {
    for (size_t i = 0; i < recordCount; ++i) {
      if (record(i).name != name) continue;
      if (found != npos) return ambiguous;
      found = i;
    }
    return found;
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
    if (!hit) return found;
    const auto* lineFeed = static_cast<const char*>(memrchr(from, '\n', static_cast<size_t>(hit - from)));
    const char* lineStart = lineFeed ? lineFeed + 1 : from;
    const size_t lineOffset = static_cast<size_t>(lineStart - text);
    const RecordIndexLine line = readRecordIndexLine(lines, lineOffset);
    if (line.name == name) {
      if (found != npos) return ambiguous;
      found = lines.lineAt(lineOffset);
    }
    const auto* lineEnd = static_cast<const char*>(std::memchr(hit, '\n', static_cast<size_t>(end - hit)));
    if (!lineEnd) return found;
    from = lineEnd + 1;
  }
  return found;
}

void SquashedSet::State::buildTable() const {
  const SetRecord* records = allRecords();
  size_t slotCount = 16;
  while (slotCount < 2 * recordCount) slotCount *= 2;
  table.assign(slotCount, 0);
  const size_t mask = slotCount - 1;
  for (size_t i = 0; i < recordCount; ++i) {
    size_t slot = hashOf(records[i].name) & mask;
    while (table[slot] != 0 && records[(table[slot] & ~ambiguousSlot) - 1].name != records[i].name)
      slot = (slot + 1) & mask;
    table[slot] = table[slot] == 0 ? static_cast<uint32_t>(i + 1) : table[slot] | ambiguousSlot;
  }
}

size_t SquashedSet::State::tableFind(std::string_view name) const {
  const SetRecord* records = slots->records;  // all filled before the table was built
  const size_t mask = table.size() - 1;
  for (size_t slot = hashOf(name) & mask; table[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t entry = table[slot];
    if (records[(entry & ~ambiguousSlot) - 1].name == name) return entry & ambiguousSlot ? ambiguous : (entry & ~ambiguousSlot) - 1;
  }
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
  s.slots = std::make_unique<RecordSlots>(s.recordCount, s.hasExtras);
  return true;
}

// The extra file's failures: `changed` when the files disagree with its
// stamp (a writer may be committing: worth another try), otherwise damaged.
bool extrasFailure(SetOpenFailure& failure, const std::string& path, const std::string& why, bool* changed = nullptr) {
  if (changed) *changed = true;
  failure.kind = SetOpenFailureKind::damaged;
  failure.message = "Error in SquashedSet: set changed or damaged: " + path + " (" + why + ")";
  return false;
}

// Whether `file` is the very file the stamp names: the same device and inode,
// and, where the stamp has them, the same modification and birth times.
bool isStampedInstance(const FileInstance& file, const FileStamp& stamp, bool withInstances) {
  return file.device == stamp.device && file.inode == stamp.inode &&
         (!withInstances || (file.modified == stamp.modified && file.born == stamp.born));
}

struct StampedFile {
  const MappedFile& file;
  const FileStamp& stamp;
  const std::string& path;
};

// What the reader says of a block of the extra file that differs from its hash.
std::string damagedBlockText(size_t block) { return "block " + std::to_string(block + 1) + " differs from its hash"; }

// The opened files against the extra file's stamp: their sizes, then their
// device and inode; where those differ (a copy) or with `verify`, their
// content and the whole extra file.
// With the extra file's block hashes: the .2bpb's blocks are to be checked
// as they are read (their count must fit the file).
bool setUpBlockChecks(State& s, const std::string& extrasPath, SetOpenFailure& failure, bool& changed) {
  const uint32_t blockSize = s.extras.blockSize();
  if (blockSize == 0) return true;
  if (s.extras.packedBlockCount() != (s.packedFile.mappedSize() + blockSize - 1) / blockSize)
    return extrasFailure(failure, extrasPath, "block hashes disagree with the set", &changed);
  s.packedChecked = std::make_unique<BlockFlags>(s.extras.packedBlockCount());
  return true;
}

// The blocks of `file` against `hashOf(block)` (blocks of `blockSize`);
// false, saying which block, when one is damaged.
template <typename HashOf>
bool checkAllBlocks(const StampedFile& f, size_t hashCount, uint32_t blockSize, HashOf hashOf,
                    const std::string& extrasPath, SetOpenFailure& failure, bool& changed) {
  const std::span<const unsigned char> bytes(f.file.begin(), f.file.mappedSize());
  if (hashCount != (bytes.size() + blockSize - 1) / blockSize)
    return extrasFailure(failure, f.path, "block hashes in " + extrasPath + " disagree with the file", &changed);
  const size_t damaged = firstDamagedBlock(bytes, 0, bytes.size(), blockSize, BlockFlags(hashCount), hashOf);
  if (damaged == SIZE_MAX) return true;
  return extrasFailure(failure, f.path,
                       "block " + std::to_string(damaged + 1) + " differs from its hash in " + extrasPath, &changed);
}

// For a set whose extra file has block hashes of every file: the region and
// index files whole (an open reads them whole), the extra file where it is
// read, from its header on (with `all`, all of it now).
bool checkFileBlocks(State& s, const std::vector<StampedFile>& files, const std::string& extrasPath,
                     SetOpenFailure& failure, bool& changed, bool all = false) {
  const SetExtrasView& extras = s.extras;
  const uint32_t blockSize = extras.blockSize();
  if (!checkAllBlocks(files[1], extras.regionBlockCount(), blockSize,
                      [&extras](size_t block) { return extras.regionBlockHash(block); }, extrasPath, failure, changed) ||
      (files.size() > 2 &&
       !checkAllBlocks(files[2], extras.indexBlockCount(), blockSize,
                       [&extras](size_t block) { return extras.indexBlockHash(block); }, extrasPath, failure, changed)))
    return false;
  if (files.size() == 2 && extras.indexBlockCount() != 0)
    return extrasFailure(failure, extrasPath, "block hashes disagree with the set", &changed);
  size_t damaged = 0;
  const State* state = &s;
  if (!s.extras.checkReads([state](size_t block) { state->failExtras(damagedBlockText(block)); }, damaged, all))
    return extrasFailure(failure, extrasPath, damagedBlockText(damaged));
  return true;
}

// The quick check's part for a set with block hashes, which a squash writes:
// the extra file against its own hash, the region and index files (which an
// open reads whole anyway) against theirs, before any of their bytes are
// used; the .2bpb block by block as it is read. With block hashes of every
// file, the extra file's own are checked instead of its hash, block by block
// as it is read.
bool checkWithBlockHashes(State& s, const std::vector<StampedFile>& files, const std::string& extrasPath,
                          SetOpenFailure& failure, bool& changed) {
  if (s.extras.blockSize() == 0) return true;
  if (s.extras.hasFileBlocks())
    return checkFileBlocks(s, files, extrasPath, failure, changed) && setUpBlockChecks(s, extrasPath, failure, changed);
  const MappedFile& extras = s.extrasFile;
  if (contentHash(extras.begin(), extras.mappedSize() - 8) != s.extras.storedHash())
    return extrasFailure(failure, extrasPath, "extra file checksum mismatch");
  for (const StampedFile& f : files) {
    if (&f.file != &s.packedFile && contentHash(f.file.begin(), f.file.mappedSize()) != f.stamp.hash)
      return extrasFailure(failure, f.path, "content differs from the stamp in " + extrasPath, &changed);
  }
  return setUpBlockChecks(s, extrasPath, failure, changed);
}

bool checkStamp(State& s, const std::string& basePath, bool verify, SetOpenFailure& failure, bool& changed) {
  const std::string extrasPath = basePath + setExtrasSuffix;
  const std::span<const unsigned char> extrasBytes(s.extrasFile.begin(), s.extrasFile.mappedSize());
  std::string why;
  if (!(verify ? s.extras.open(extrasBytes, why) : s.extras.openHeader(extrasBytes, why)))
    return extrasFailure(failure, extrasPath, why);
  const SetStamp& stamp = s.extras.stamp();
  const std::string paths[] = {basePath + packedBasesSuffix, basePath + validRegionsSuffix,
                               basePath + recordIndexSuffix};
  if (stamp.hasRecordIndex != s.hasRecordIndex)
    return extrasFailure(failure, paths[2], s.hasRecordIndex ? "not in the stamp" : "missing", &changed);
  std::vector<StampedFile> files = {{s.packedFile, stamp.packedBases, paths[0]},
                                    {s.regionFile, stamp.validRegions, paths[1]}};
  if (s.hasRecordIndex) files.push_back({s.indexFile, stamp.recordIndex, paths[2]});
  bool sameFiles = true;
  for (const StampedFile& f : files) {
    if (static_cast<uint64_t>(f.file.size()) != f.stamp.size)
      return extrasFailure(failure, f.path, "size differs from the stamp in " + extrasPath, &changed);
    sameFiles = sameFiles && isStampedInstance(f.file.instance(), f.stamp, stamp.hasInstances);
  }
  s.stampNamesFiles = sameFiles;
  if (sameFiles && !verify) return checkWithBlockHashes(s, files, extrasPath, failure, changed);
  if (!verify && !s.extras.open(extrasBytes, why)) return extrasFailure(failure, extrasPath, why);
  for (const StampedFile& f : files)
    if (contentHash(f.file.begin(), f.file.mappedSize()) != f.stamp.hash)
      return extrasFailure(failure, f.path, "content differs from the stamp in " + extrasPath, &changed);
  if (!setUpBlockChecks(s, extrasPath, failure, changed)) return false;
  if (verify && s.extras.hasFileBlocks() && !checkFileBlocks(s, files, extrasPath, failure, changed, true)) return false;
  if (verify && s.packedChecked) {
    // Every block now, as the whole check checks everything.
    const std::span<const unsigned char> packed(s.packedFile.begin(), s.packedFile.mappedSize());
    const size_t damaged = firstDamagedBlock(packed, 0, packed.size(), s.extras.blockSize(), *s.packedChecked,
                                             [&s](size_t block) { return s.extras.packedBlockHash(block); });
    if (damaged != SIZE_MAX)
      return extrasFailure(failure, paths[0], "block " + std::to_string(damaged + 1) + " damaged");
  }
  return true;
}

// Everything the quick check leaves for later: each record's length and runs.
bool checkAllRecords(const State& s, const std::string& extrasPath, SetOpenFailure& failure) {
  std::string why;
  for (size_t group = 0; group * groupSize < s.recordCount; ++group) {
    if (!s.fillGroup(group, why)) return extrasFailure(failure, extrasPath, why);
    s.slots->states[group] = groupReady;
  }
  std::vector<CaseRun> lowerCase;
  std::vector<LetterRun> letters;
  for (size_t i = 0; i < s.recordCount; ++i)
    if (!s.extras.lowerCase(s.extraInfo(i)).decode(lowerCase) || !s.extras.letters(s.extraInfo(i)).decode(letters))
      return extrasFailure(failure, extrasPath, "runs of record " + std::to_string(i + 1) + " damaged");
  return true;
}

// `withLock`: the set lock is asked for; it is cleared when another process
// held it too long, and the open goes on without it where the stamp can tell
// a mix (the retries then do not wait again).
std::unique_ptr<State> openStateOnce(const std::string& basePath, const SetOpenOptions& options,
                                     SetOpenFailure& failure, bool& changed, bool& withLock) {
  auto s = std::make_unique<State>();
  s->basePath = basePath;
  const std::string packedPath = basePath + packedBasesSuffix;
  const std::string regionPath = basePath + validRegionsSuffix;
  const std::string indexPath = basePath + recordIndexSuffix;
  const std::string extrasPath = basePath + setExtrasSuffix;
  {
    // The files of one set, never a mix of an old and a new one. The region
    // and index files are read whole at once: mapping them populated saves a
    // page fault per page. The packed words and the extra file are read where
    // asked. The extra file is opened last: a squash renames it first, so
    // when it is absent now it was absent while the others were opened.
    std::optional<SetLock> replacing;
    if (withLock) replacing.emplace(basePath, SetLock::shared, "SquashedSet");
    withLock = withLock && !replacing->timedOut();
    if (!mapFile(s->packedFile, packedPath, failure) || !mapFile(s->regionFile, regionPath, failure, MAP_POPULATE) ||
        !mapFile(s->indexFile, indexPath, failure, MAP_POPULATE, &s->hasRecordIndex) ||
        !mapFile(s->extrasFile, extrasPath, failure, 0, &s->hasExtras))
      return nullptr;
  }
  if (!withLock && !s->hasExtras) {
    // Nothing but the lock could tell files of two squashes apart.
    failure.kind = SetOpenFailureKind::unreadable;
    failure.message = lockTimeoutMessage("SquashedSet", basePath);
    return nullptr;
  }
  // The stamp first: files of two squashes may well look damaged.
  if (s->hasExtras && !checkStamp(*s, basePath, options.verify, failure, changed)) return nullptr;
  if (!readRegions(*s, packedPath, regionPath, failure) || !readRecords(*s, indexPath, failure)) return nullptr;
  if (s->hasExtras && s->extras.recordCount() != s->recordCount)
    return extrasFailure(failure, extrasPath, "record count differs from the set", &changed), nullptr;
  if (s->hasExtras && options.verify && !checkAllRecords(*s, extrasPath, failure)) return nullptr;
  return s;
}

std::unique_ptr<State> openState(const std::string& basePath, const SetOpenOptions& options,
                                 SetOpenFailure& failure) {
  bool withLock = true;
  for (unsigned attempt = 0;; ++attempt) {
    bool changed = false;
    std::unique_ptr<State> s = openStateOnce(basePath, options, failure, changed, withLock);
    if (s || !changed || attempt == options.changeRetries) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(1u << std::min(attempt, 10u)));
  }
}

std::unique_ptr<const State> openOrFail(const std::string& basePath, const SetOpenOptions& options) {
  SetOpenFailure failure;
  std::unique_ptr<State> state = openState(basePath, options, failure);
  if (!state) fail(failure.message);
  return state;
}

}  // namespace

SquashedSet::SquashedSet(const std::string& basePath, const SetOpenOptions& options)
    : state_(openOrFail(basePath, options)) {}

SquashedSet::SquashedSet(std::unique_ptr<const State> state) : state_(std::move(state)) {}

SquashedSet::~SquashedSet() = default;

std::unique_ptr<SquashedSet> SquashedSet::tryOpen(const std::string& basePath, SetOpenFailure& failure,
                                                  const SetOpenOptions& options) {
  std::unique_ptr<State> state = openState(basePath, options, failure);
  if (!state) return nullptr;
  return std::unique_ptr<SquashedSet>(new SquashedSet(std::move(state)));
}

const std::string& SquashedSet::basePath() const { return state_->basePath; }
std::string_view SquashedSet::commentLine() const { return state_->commentLine; }
bool SquashedSet::hasRecordIndex() const { return state_->hasRecordIndex; }
bool SquashedSet::hasExtras() const { return state_->hasExtras; }
bool SquashedSet::endsWithoutLineBreak() const { return state_->hasExtras && state_->extras.endsWithoutLineBreak(); }
bool SquashedSet::emptyLineAfterFirstLine() const {
  return state_->hasExtras && state_->extras.emptyLineAfterFirstLine();
}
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

std::string SquashedSet::ambiguityMessage(std::string_view name) const {
  size_t count = 0;
  for (const SetRecord& record : records()) count += record.name == name;
  return "name '" + shownText(name) + "' names " + std::to_string(count) + " records";
}

uint32_t SquashedSet::lineWidth(size_t index) const {
  record(index);
  if (!state_->hasExtras) return 0;
  // The letters of the first line, its line end not counted.
  return state_->lineEndsOf(index).shownOf(state_->extraInfo(index).lineWidth);
}

const LineEndMap& SquashedSet::lineEnds(size_t index) const {
  checkPrecondition(index < state_->recordCount, "SquashedSet: record index out of range");
  return state_->lineEndsOf(index);
}

std::span<const CaseRun> SquashedSet::lowerCaseRuns(size_t index) const {
  checkPrecondition(index < state_->recordCount, "SquashedSet: record index out of range");
  if (!state_->hasExtras) return {};
  return state_->runsOf(index).shownLowerCaseRuns();
}

std::span<const LetterRun> SquashedSet::letterRuns(size_t index) const {
  checkPrecondition(index < state_->recordCount, "SquashedSet: record index out of range");
  if (!state_->hasExtras) return {};
  return state_->runsOf(index).shownLetterRuns();
}

uint32_t SquashedSet::letterRunCount(size_t index) const {
  record(index);
  if (!state_->hasExtras) return 0;
  if (!state_->lineEndsOf(index).empty()) return static_cast<uint32_t>(letterRuns(index).size());
  return state_->extraInfo(index).letterRuns;
}

uint32_t SquashedSet::validBases(size_t index, uint32_t begin, uint32_t end) const {
  const SetRecord& r = record(index);
  checkPrecondition(begin <= end && end <= r.length, "SquashedSet: range outside the record");
  if (begin == end) return 0;
  // Line ends are invalid positions: the stored range from the first letter to the last counts the same.
  const LineEndMap& lineEnds = state_->lineEndsOf(index);
  const uint64_t from = uint64_t{r.first} + lineEnds.storedOf(begin);
  const uint64_t to = uint64_t{r.first} + lineEnds.storedOf(end - 1) + 1;
  size_t region = firstRegionEndingAtOrAfter(state_->view, from);
  return static_cast<uint32_t>(countValidPositions(state_->view, region, from, to));
}

const SetRecord& SquashedSet::checkedRange(size_t index, uint32_t begin, uint32_t end) const {
  const SetRecord& r = record(index);
  checkPrecondition(begin <= end && end <= r.length, "SquashedSet: range outside the record");
  return r;
}

namespace {

// Calls apply(run, from, to) for each run that `cursor` reads meeting [begin,
// end), with [from, to) the part inside; false when the runs read are damaged.
template <typename Run, typename Apply>
bool forEachStreamed(RunCursor<Run> cursor, uint32_t begin, uint32_t end, Apply apply) {
  cursor.skipEndingBy(begin);
  for (Run run; cursor.next(run);) {
    if (run.first >= end) break;
    if (run.first + run.count > begin) apply(run, std::max(run.first, begin), std::min(run.first + run.count, end));
  }
  return cursor.sound();
}

// Long fetches are decoded a piece at a time, one bucket lookup each.
constexpr uint32_t casePieceSize = 1u << 16;

// Calls piece(storedBegin, storedEnd, offset) for the stretches of the
// record's stored positions that positions [begin, end) of record `index`
// read, in order, `offset` being where each starts in the range: the one
// place the queries below map a record's positions (its letters, Misc/LineEnds.h)
// to those of the files.
template <typename Piece>
void forEachStoredPiece(const State& s, size_t index, uint32_t begin, uint32_t end, Piece piece) {
  s.lineEndsOf(index).forEachPiece(begin, end,
                                   [&](uint32_t from, uint32_t to, uint32_t shown) { piece(from, to, shown - begin); });
}

}  // namespace

void SquashedSet::fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement) const {
  const State& s = *state_;
  if (!s.hasExtras) return fetchUpper(index, begin, end, out, reverseComplement);
  const SetRecord& r = checkedRange(index, begin, end);  // checks the record's entry too
  s.checkLetters(index, r.first, begin, end);
  forEachStoredPiece(s, index, begin, end, [&](uint32_t from, uint32_t to, uint32_t offset) {
    s.fetchStored(index, r, from, to, out + offset);
  });
  if (reverseComplement) reverseComplementLetters(out, end - begin);
}

void SquashedSet::State::fetchStored(size_t index, const SetRecord& r, uint32_t begin, uint32_t end, char* out) const {
  const State& s = *this;
  // Pieces of a range come in order: each goes on from the valid run the one
  // before ended in, found by one search for the whole range.
  size_t region = firstRegionEndingAtOrAfter(s.view, uint64_t{r.first} + begin);
  auto decode = [&](uint32_t from, uint32_t to, char* at) {
    const uint64_t first = uint64_t{r.first} + from;
    while (region < s.view.recordCount && s.view.region(region).last < first) ++region;
    decodePositions(s.view, region, first, uint64_t{r.first} + to, at);
  };
  // A range is decoded in upper case, then its lower-case runs are changed in
  // place while they are in the cache: a soft-masked genome changes case
  // every few hundred positions, and a decoding call per run cost more.
  auto lower = [out, begin](uint32_t first, uint32_t last) { lowerCaseLetters(out + (first - begin), last - first); };
  auto putLetter = [out, begin](const LetterRun& run, uint32_t from, uint32_t to) {
    std::memset(out + (from - begin), run.letter, to - from);
  };
  // With checkpoints every fetch reads the runs from the one before its range.
  const bool streamed = s.extras.hasCheckpoints() ||
                        (!s.decodedRunsOf(index) && s.fetches.fetch_add(1, std::memory_order_relaxed) < streamedFetches);
  if (streamed) {
    // The two reads that miss the cache, the bases and the runs, overlap.
    __builtin_prefetch(s.view.packed + ((uint64_t{r.first} + begin) >> 2));
    const ExtraRecordInfo& info = s.extraInfo(index);
    const RunStarts* starts = s.extras.hasCheckpoints() ? s.runStartsOf(index) : nullptr;
    StoredRuns<CaseRun> lowerCase = s.extras.lowerCase(info);
    StoredRuns<LetterRun> letters = s.extras.letters(info);
    if (starts) lowerCase.check = letters.check = nullptr;  // all checked when the buckets were built
    auto cursorBefore = [begin, starts](const auto& runs, const CheckpointBuckets RunStarts::*buckets) {
      return starts ? (starts->*buckets).cursorBefore(runs, begin) : runs.cursorAt(runs.checkpoint(runs.checkpointAt(begin)));
    };
    // A record without runs of a kind (most have no letter runs) reads none of that kind.
    const RunCursor<CaseRun> lowerCaseRuns =
        lowerCase.count > 0 ? cursorBefore(lowerCase, &RunStarts::lowerCase) : RunCursor<CaseRun>();
    lowerCaseRuns.prefetch();
    decode(begin, end, out);
    const bool sound = lowerCase.count == 0 ||
                       forEachStreamed(lowerCaseRuns, begin, end,
                                       [&lower](const CaseRun&, uint32_t from, uint32_t to) { lower(from, to); });
    if (!sound || (letters.count > 0 && !forEachStreamed(cursorBefore(letters, &RunStarts::letters), begin, end, putLetter)))
      s.failExtras("runs of record " + std::to_string(index + 1) + " damaged");
  } else {
    const RecordRuns& runs = s.runsOf(index);
    for (uint32_t from = begin; from < end;) {
      const uint32_t to = end - from > casePieceSize ? from + casePieceSize : end;
      __builtin_prefetch(s.view.packed + ((uint64_t{r.first} + from) >> 2));  // read while the runs are looked up
      decode(from, to, out + (from - begin));
      runs.lowerCaseAt.forEachIn(from, to, [&lower](const CaseRun*, uint32_t first, uint32_t last) { lower(first, last); });
      runs.lettersAt.forEachIn(from, to, [&putLetter](const LetterRun* run, uint32_t first, uint32_t last) {
        putLetter(*run, first, last);
      });
      from = to;
    }
  }
}

void SquashedSet::fetchUpper(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement) const {
  const SetRecord& r = checkedRange(index, begin, end);
  state_->checkLetters(index, r.first, begin, end);
  const SquashedSetView& view = state_->view;
  forEachStoredPiece(*state_, index, begin, end, [&](uint32_t storedBegin, uint32_t storedEnd, uint32_t offset) {
    const uint64_t from = uint64_t{r.first} + storedBegin;
    decodePositions(view, firstRegionEndingAtOrAfter(view, from), from, uint64_t{r.first} + storedEnd, out + offset);
  });
  if (reverseComplement) reverseComplementLetters(out, end - begin);
}

void SquashedSet::fetchSymbols(size_t index, uint32_t begin, uint32_t end, unsigned char* out,
                               const BaseSymbols& symbols, bool reverseComplement) const {
  const State& s = *state_;
  const SetRecord& r = checkedRange(index, begin, end);
  state_->checkLetters(index, r.first, begin, end);
  const size_t width = symbols.width();
  const bool withLetters = s.hasExtras && s.extraInfo(index).letterRuns != 0;
  forEachStoredPiece(s, index, begin, end, [&](uint32_t from, uint32_t to, uint32_t offset) {
    unsigned char* const piece = out + size_t{offset} * width;
    const uint64_t first = uint64_t{r.first} + from;
    decodePositionSymbols(s.view, firstRegionEndingAtOrAfter(s.view, first), first, uint64_t{r.first} + to, piece,
                          symbols, reverseComplement);
    if (!withLetters) return;
    s.runsOf(index).lettersAt.forEachIn(from, to, [&](const LetterRun* run, uint32_t runFirst, uint32_t runEnd) {
      const unsigned char* symbol = symbols.letter(run->letter, reverseComplement);
      for (uint32_t p = runFirst; p < runEnd; ++p) std::memcpy(piece + size_t{p - from} * width, symbol, width);
    });
  });
  if (reverseComplement) reverseSymbols(out, end - begin, width);
}

void SquashedSet::lowerCaseMask(size_t index, uint32_t begin, uint32_t end, unsigned char* out, bool reverse) const {
  const State& s = *state_;
  checkedRange(index, begin, end);
  std::memset(out, 0, end - begin);
  if (s.hasExtras)
    forEachStoredPiece(s, index, begin, end, [&](uint32_t from, uint32_t to, uint32_t offset) {
      s.runsOf(index).lowerCaseAt.forEachIn(from, to, [&](const CaseRun*, uint32_t first, uint32_t last) {
        std::memset(out + offset + (first - from), 1, last - first);
      });
    });
  if (reverse) std::reverse(out, out + (end - begin));
}

std::array<uint64_t, 4> SquashedSet::baseCounts(size_t index, uint32_t begin, uint32_t end) const {
  const State& s = *state_;
  const SetRecord& r = checkedRange(index, begin, end);
  state_->checkLetters(index, r.first, begin, end);
  std::array<uint64_t, 4> counts{};
  forEachStoredPiece(s, index, begin, end, [&](uint32_t from, uint32_t to, uint32_t) {
    const uint64_t first = uint64_t{r.first} + from;
    countPositionBases(s.view, firstRegionEndingAtOrAfter(s.view, first), first, uint64_t{r.first} + to, counts);
  });
  return counts;
}

SquashedSet::ValidRuns SquashedSet::validRuns(size_t index) const {
  const SetRecord& r = record(index);
  const SquashedSetView& view = state_->view;
  const uint32_t end = r.first + state_->storedLength(index);
  const size_t first = firstRegionEndingAtOrAfter(view, r.first);
  const size_t last = end == r.first ? first : firstRegionStartingAtOrAfter(view, end);
  return ValidRuns(view.records + first * regionRecordSize, last - first, r.first, end, &state_->lineEndsOf(index));
}

PositionRange SquashedSet::ValidRuns::operator[](size_t i) const {
  checkPrecondition(i < count_, "SquashedSet: run index out of range");
  const ValidRegion run = readRegionRecord(firstRecord_ + i * regionRecordSize);
  const uint32_t begin = std::max(run.first, recordFirst_);
  const uint32_t end = static_cast<uint32_t>(std::min(uint64_t{run.last} + 1, uint64_t{recordEnd_}));
  return {lineEnds_->shownOf(begin - recordFirst_), lineEnds_->shownOf(end - recordFirst_)};
}

SquashedSet::MappedFiles SquashedSet::mappedFiles() const {
  auto bytes = [](const MappedFile& file) { return std::span<const unsigned char>(file.begin(), file.mappedSize()); };
  return {bytes(state_->packedFile), bytes(state_->regionFile), bytes(state_->indexFile), bytes(state_->extrasFile)};
}

bool SquashedSet::stampNamesOpenedFiles() const { return !state_->hasExtras || state_->stampNamesFiles; }

SetStamp SquashedSet::stampOfOpenedFiles() const {
  const State& s = *state_;
  SetStamp stamp = s.extras.stamp();
  stamp.hasInstances = true;
  auto place = [](FileStamp& file, const MappedFile& opened) {
    const FileInstance& instance = opened.instance();
    file.device = instance.device;
    file.inode = instance.inode;
    file.modified = instance.modified;
    file.born = instance.born;
  };
  place(stamp.packedBases, s.packedFile);
  place(stamp.validRegions, s.regionFile);
  if (s.hasRecordIndex) place(stamp.recordIndex, s.indexFile);
  return stamp;
}

SetVersion SquashedSet::version() const {
  const State& s = *state_;
  SetVersion version;
  if (s.hasExtras) {
    // The open matched the files against the stamp.
    version.files = s.extras.stamp();
    version.extrasHash = s.extras.storedHash();
    return version;
  }
  auto place = [](const MappedFile& file) {
    return FileStamp{static_cast<uint64_t>(file.size()), 0, file.device(), file.inode()};
  };
  version.files = {place(s.packedFile), place(s.regionFile), place(s.indexFile), s.hasRecordIndex};
  return version;
}

void SquashedSet::checkPackedPositions(uint64_t first, uint64_t end) const { state_->checkPositions(first, end); }

std::span<const uint32_t> SquashedSet::packedWords() const {
  // The mapping starts on a page boundary, so it is aligned for words.
  return {reinterpret_cast<const uint32_t*>(state_->packedFile.begin()), state_->view.wordCount};
}

std::string_view SquashedSet::headerLine(size_t index) const {
  const std::string_view name = record(index).name;  // with an extra file, its entry is checked with the record
  if (state_->hasExtras) return state_->extraInfo(index).header;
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
