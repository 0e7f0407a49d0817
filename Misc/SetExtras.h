#pragma once
// The set's extra file, BASE.extra: what the three set files cannot hold.
//
// The .2bpb, .vld and .idx files keep the bases as 2-bit codes, the runs of
// valid bases and each record's first header word. A FASTA file holds more:
// letter case (soft-masked repeats), letters other than A, C, G, T and N,
// whole header lines, its line width, and positions after the last valid
// base. The extra file keeps those, and a stamp of the three files so that a
// reader can tell a set whose files come from two different squashes.
// Readers that do not know it (the unsquasher, the size report, FileReader)
// never look at it; a set without it is read as it always was.
//
// Layout, every number little-endian (version 2; readers also read version
// 1, below):
//
//   offset  size  field
//   0       4     magic "PKXT" (0x50 0x4B 0x58 0x54)
//   4       4     version, 2
//   8       8     file size in bytes, this field's own file included
//   16      96    stamp: for the .2bpb, .vld and .idx in turn, 32 bytes:
//                 size, content hash, device, inode (4 x u64)
//   112     4     flags: bit 0 set when the set has an .idx; bit 1 set when
//                 the file-instance block is there; bit 2 when the block
//                 hashes are; bit 3 when the file holds a line-end table,
//                 bit 4 when the text's last line has no line break, bit 5
//                 when an empty line follows the text's first line (the scan
//                 skips it: it holds no position); bit 6 when the .vld, the
//                 .idx and the extra file itself have block hashes too (with
//                 bit 2 only); other bits 0
//   116     4     record count R
//   120     8     record table bytes T
//   128     16*G  group index, G = ceil(R / 64), for records 0, 64, 128, ...:
//                   u64 offset of the record's table entry from the table's start
//                   u64 offset of the record's data from the start of the file
//   ...     T     record table, one entry per record in set order, seven
//                 varints (below) each:
//                   length        positions, valid and invalid
//                   line width    letters per sequence line, 0 for none
//                   header bytes
//                   lower-case run count, lower-case run bytes
//                   letter run count, letter run bytes
//   ...           record data, in table order with nothing between, the first
//                 record's right after the table: the header line (as it
//                 stood, '>' included, no line feed), the lower-case runs, the
//                 letter runs, then the checkpoints of the lower-case runs and
//                 those of the letter runs
//   L             line-end table, only with flags bit 3, after the record
//                 data: u32 entry count K, then K entries of 24 bytes, in
//                 increasing record order:
//                   u32 record index
//                   u32 line-end run count
//                   u32 line-end run bytes
//                   u32 reserved, 0
//                   u64 data offset   from the start of the file
//                 then each entry's runs (no checkpoints), at its data
//                 offset, in entry order with nothing between; then
//                 u64 L, the table's offset
//   C             block hashes of the .2bpb, only with flags bit 2 (below)
//   ...           block hashes of the other files, only with flags bit 6 (below)
//   size-56 48    file-instance block, only with flags bit 1: for the
//                 .2bpb, .vld and .idx in turn, 16 bytes: modification time
//                 and birth time (2 x u64, nanoseconds since the epoch; birth
//                 0 where the file system gives none; all 0 without an .idx)
//   size-8  8     content hash of every byte before it
//
// The block hashes let a reader check each block of the .2bpb the first time
// it reads it: the blockHash() of each block of B bytes (the last one
// shorter):
//   u32 B, a power of two;  u32 reserved, 0
//   u64 block count P, then P x u64 hashes
//   u64 the section's size in bytes, this field included
// The content hash at the end covers them with the rest of the file.
//
// With flags bit 6, the blockHash()es of the .vld and the .idx in blocks of
// the same B, and of the extra file's own bytes before the .2bpb's block
// hashes, [0, C), in blocks of E bytes, so that a reader checks the parts it
// reads and nothing else (a fetch of one region of a chromosome reads a few
// blocks of its runs and checkpoints):
//   u32 E, a power of two;  u32 reserved, 0
//   u64 C
//   u64 .vld block count V, u64 .idx block count X (0 without one),
//   u64 extra-file block count Q = ceil(C / E)
//   V, X, then Q x u64 hashes
//   u64 the section's size in bytes, this field included
// What lies after C (the hashes, the file-instance block, the content hash)
// is not covered: a changed hash can only fail a check, and a changed
// instance block sends the reader to the whole check.
//
// Checkpoints let a reader start at the runs of any range, found by a binary
// search, instead of reading a record's runs from the first. Of n runs of one
// kind, checkpoint j = 1 .. (n - 1) / runsPerCheckpoint (none for n = 0) is
// two u32 for run k = j * runsPerCheckpoint: the end of run k - 1 (its first
// position plus its length), then the offset of run k's bytes from the first
// run's.
//
// Version 1 has no table bytes, group index or checkpoints: its record table
// starts at offset 120 and holds 40 bytes per record (u32 length, line width,
// header bytes, lower-case run count, lower-case run bytes, letter run count,
// letter run bytes, 0; u64 data offset from the start of the file). Its
// flags, stamp and file-instance block are those of version 2.
//
// Runs are positions relative to the record's first position, in increasing
// order, disjoint and not touching (but for two letter runs of different
// letters, which may), coded as unsigned LEB128 varints in their shortest form:
//   lower-case run: gap from the end of the previous run (from 0 for the
//                   first), then length - 1;
//   letter run:     the same two numbers, then the byte itself.
// A lower-case run covers positions whose input byte was a lower-case letter.
// A letter run covers positions holding one byte that is not A, C, G, T or N
// in either case (IUPAC codes, '-', '*', a carriage return, ...), exactly as
// the input held it; such a byte may also lie inside a lower-case run.
//
// Line ends. The scan skips one line feed after each position; every other
// line break byte it takes as a position: the line feed of an empty line, and
// the carriage return of a CR LF line end. Such positions hold no letter of
// the record. A record that has any gets an entry in the line-end table:
// its line-end runs, coded as letter runs whose byte says what the positions
// stood for (LineEnd below). The table is there only when a record has an
// entry, so that the extra file of a text of plain LF lines without empty
// lines is as it was before the table existed. Either version may hold it.
//
// The content hash is contentHash() below. The stamp records the three files
// as the squash wrote them: device and inode tell cheaply whether the files
// are the very ones written together (a rename keeps them; a copy does not),
// sizes and hashes whether their bytes are. The file-instance block tells the
// very files apart from others put there under the same device and inode: a
// file written over in place has another modification time, and a new file
// that got the inode of a removed one another birth time.
//
// Nothing here touches a file: encodeSetExtras() builds the bytes in memory,
// SetExtrasView reads them from memory (a mapping) without copying.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

inline constexpr const char* setExtrasSuffix = ".extra";

// A 64-bit hash of data[0..size), the same on every host; about memory speed.
uint64_t contentHash(const void* data, size_t size);

// The same hash, fed piece by piece: equal to contentHash() of the pieces
// joined, however they are cut.
class ContentHasher {
 public:
  void update(const void* data, size_t size);
  uint64_t finish() const;

 private:
  void block(const unsigned char* p);
  uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  unsigned char pending_[32] = {};
  size_t pendingSize_ = 0;
  uint64_t total_ = 0;
};

// The hash of one block of a set's packed bases (see the block hashes
// above): 64 bits, the same on every host, and twice as fast as
// contentHash(), since a reader hashes each block it reads the first time.
// Each input word goes through an invertible step, so a block that differs
// from the one hashed in one word leaves other lanes, mixed into the 64 bits
// at the end.
uint64_t blockHash(const void* data, size_t size);

// The block size a squash hashes the packed bases in (chosen by
// measurement: doc/performance.md).
inline constexpr uint32_t setBlockSize = 1u << 10;

// The blockHash() of each `blockSize`-byte block of data[0..size), the last
// one shorter; none for no data.
std::vector<uint64_t> blockHashesOf(const unsigned char* data, size_t size, uint32_t blockSize);

// The block size of the extra file's own block hashes (chosen by
// measurement: doc/performance.md): a fetch of one region reads a dozen
// scattered pieces of a record's checkpoints and runs, each checked whole.
inline constexpr uint32_t extrasBlockSize = 1u << 10;

// The block hashes a squash keeps of the set's files, each blockHashesOf()
// the file in blocks of `blockSize`.
struct SetFileBlocks {
  uint32_t blockSize = setBlockSize;
  std::vector<uint64_t> packedBases, validRegions, recordIndex;
  // False: the .2bpb's alone (flags bit 2 without bit 6), as squashes wrote
  // them before the others had any.
  bool allFiles = true;
};

// One flag per block of a file, set once the block is checked, by any
// thread: a bit each, so that an open of a set of many small blocks clears
// little memory.
class BlockFlags {
 public:
  explicit BlockFlags(size_t count);
  bool isSet(size_t block) const {
    return (std::atomic_ref<uint64_t>(words_[block / 64]).load(std::memory_order_acquire) >> (block % 64)) & 1;
  }
  void set(size_t block) const {
    std::atomic_ref<uint64_t>(words_[block / 64]).fetch_or(uint64_t{1} << (block % 64), std::memory_order_release);
  }

 private:
  struct Free {
    void operator()(uint64_t* words) const;
  };
  std::unique_ptr<uint64_t[], Free> words_;
};

// Checks the bytes of an extra file before its reader uses them, against
// the file's own block hashes: each block the first time any thread reads
// it. A damaged block is handed to the owner's handler, which must not
// return (Misc/Fail.h's fail(), or an exception).
class ExtrasReadCheck {
 public:
  using DamageHandler = std::function<void(size_t block)>;
  ExtrasReadCheck(std::span<const unsigned char> covered, uint32_t blockSize, std::span<const unsigned char> hashes,
                  DamageHandler onDamage);
  // Checks the blocks holding bytes [at, at + size) of the covered part
  // (its readers read nothing after it through here).
  void need(const unsigned char* at, size_t size) const {
    if (size == 0) return;
    const size_t offset = static_cast<size_t>(at - covered_.data());
    const size_t last = std::min((offset + size - 1) >> shift_, blockCount_ - 1);
    for (size_t block = offset >> shift_; block <= last; ++block)
      if (!checked_.isSet(block)) [[unlikely]]
        check(block);
  }
  // The first byte of the block holding `at`.
  const unsigned char* blockStart(const unsigned char* at) const {
    return covered_.data() + ((static_cast<size_t>(at - covered_.data()) >> shift_) << shift_);
  }
  // The first byte after the block holding `at`, or the covered part's end.
  const unsigned char* blockEnd(const unsigned char* at) const {
    const size_t end = ((static_cast<size_t>(at - covered_.data()) >> shift_) + 1) << shift_;
    return covered_.data() + std::min(end, covered_.size());
  }
  // The number of the first damaged block holding bytes [begin, end) of
  // the covered part, checking them; SIZE_MAX when none is (the handler is
  // not called).
  size_t firstDamaged(size_t begin, size_t end) const;

 private:
  bool matches(size_t block) const;
  void check(size_t block) const;

  std::span<const unsigned char> covered_;
  unsigned shift_ = 0;
  size_t blockCount_ = 0;
  std::span<const unsigned char> hashes_;
  BlockFlags checked_;
  DamageHandler onDamage_;
};

// One of the three set files as written.
struct FileStamp {
  uint64_t size = 0;
  uint64_t hash = 0;  // contentHash of the whole file
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t modified = 0;  // modification time, ns since the epoch (0 in a stamp without instances)
  uint64_t born = 0;      // birth time, ns since the epoch; 0: not known
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct SetStamp {
  FileStamp packedBases, validRegions, recordIndex;  // recordIndex all 0 without an .idx
  bool hasRecordIndex = false;
  bool hasInstances = false;  // modified and born are known (the file-instance block)
  friend bool operator==(const SetStamp&, const SetStamp&) = default;
};

// Runs between two checkpoints; see the layout.
inline constexpr uint32_t runsPerCheckpoint = 8;
inline constexpr size_t bytesPerCheckpoint = 8;  // two u32
inline constexpr uint32_t checkpointCount(uint32_t runs) { return runs == 0 ? 0 : (runs - 1) / runsPerCheckpoint; }

// Reads one unsigned LEB128 varint of at most 32 bits in its shortest form
// from [p, end) into `value` and moves p past it; false for anything else.
inline bool readVarint(const unsigned char*& p, const unsigned char* end, uint32_t& value) {
  uint64_t v = 0;
  for (int shift = 0; shift < 35 && p != end; shift += 7) {
    const unsigned char byte = *p++;
    v |= uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80) == 0) {
      // One way to write each number: a last byte of 0 after others is refused.
      if ((shift > 0 && byte == 0) || v > UINT32_MAX) return false;
      value = static_cast<uint32_t>(v);
      return true;
    }
  }
  return false;
}

// A run of positions [first, first + count) relative to its record.
struct CaseRun {
  uint32_t first = 0;
  uint32_t count = 0;
  friend bool operator==(const CaseRun&, const CaseRun&) = default;
};

// A run of positions [first, first + count) relative to its record that all
// hold `letter`.
struct LetterRun {
  uint32_t first = 0;
  uint32_t count = 0;
  unsigned char letter = 0;
  friend bool operator==(const LetterRun&, const LetterRun&) = default;
};

// Two runs side by side would be one run, but for runs of two different letters.
inline bool mayTouch(const CaseRun&, const CaseRun&) { return false; }
inline bool mayTouch(const LetterRun& a, const LetterRun& b) { return a.letter != b.letter; }

// Reads the runs of one record one at a time, from the first, checking each
// as it comes: runs in increasing order, disjoint, not touching (see above),
// inside the record, each number a varint in its shortest form. For a reader
// that needs the runs of one range once and would rather not decode them all.
template <typename Run>
class RunCursor {
 public:
  RunCursor() = default;
  // The `count` runs coded in data[0 .. bytes) of a record of `length`
  // positions. With `check`, each block of the bytes is checked before a run
  // in it is read.
  RunCursor(const unsigned char* data, size_t bytes, uint32_t count, uint32_t length,
            const ExtrasReadCheck* check = nullptr)
      : p_(data), end_(data + bytes), checkedEnd_(check ? data : end_), check_(check), left_(count), length_(length) {}
  // The same runs from a checkpoint on: the `count` runs left in data[0 ..
  // bytes), the run before them ending at `previousEnd`. The first run read is
  // not checked for touching the one before, which is not read.
  RunCursor(const unsigned char* data, size_t bytes, uint32_t count, uint32_t length, uint32_t previousEnd,
            const ExtrasReadCheck* check = nullptr)
      : p_(data), end_(data + bytes), checkedEnd_(check ? data : end_), check_(check), left_(count), length_(length),
        runEnd_(previousEnd) {}
  // A cursor that reads nothing and is not sound: for runs whose checkpoint
  // points outside them.
  static RunCursor broken() {
    RunCursor cursor;
    cursor.sound_ = false;
    return cursor;
  }

  // The next run into `run`; false when none is left or when the runs break
  // the rules (then complete() is false).
  bool next(Run& run) {
    if (!sound_ || left_ == 0) return false;
    checkAhead();
    uint32_t gap = 0, countLess1 = 0;
    if (!readVarint(p_, end_, gap) || !readVarint(p_, end_, countLess1)) return markBroken();
    const uint64_t first = runEnd_ + gap, runEnd = first + countLess1 + 1;
    if (runEnd > length_) return markBroken();
    Run read{};
    read.first = static_cast<uint32_t>(first);
    read.count = countLess1 + 1;
    if constexpr (std::is_same_v<Run, LetterRun>) {
      if (p_ == end_) return markBroken();
      read.letter = *p_++;
    }
    if (!atFirst_ && gap == 0 && !mayTouch(previous_, read)) return markBroken();  // touching runs are one run
    previous_ = read;
    atFirst_ = false;
    runEnd_ = runEnd;
    --left_;
    run = read;
    return true;
  }
  // Passes over the runs that end at or before `position`, without the
  // checks of next(): nothing of them is used, and the run read after them is
  // checked against the record's length as ever (but not for touching the
  // one before). A fetch's range is found this way at a few instructions a
  // run.
  void skipEndingBy(uint64_t position) {
    while (left_ > 0) {
      checkAhead();
      const unsigned char* const at = p_;
      uint32_t gap = 0, countLess1 = 0;
      if (!quickVarint(gap) || !quickVarint(countLess1) || (std::is_same_v<Run, LetterRun> && p_++ == end_)) {
        p_ = at;  // next() tells
        return;
      }
      const uint64_t runEnd = runEnd_ + gap + countLess1 + 1;
      if (runEnd > position) {
        p_ = at;
        return;
      }
      runEnd_ = runEnd;
      atFirst_ = true;
      --left_;
    }
  }
  // Asks for the next run's bytes to be read into the cache.
  void prefetch() const { __builtin_prefetch(p_); }
  // True once every run was read, all sound, and no byte is left over.
  bool complete() const { return sound_ && left_ == 0 && p_ == end_; }
  // False once a run broke the rules.
  bool sound() const { return sound_; }
  // Where the next run's bytes start, and where the last run read ended (0
  // before the first): what a checkpoint there holds.
  const unsigned char* position() const { return p_; }
  uint64_t endSoFar() const { return runEnd_; }

 private:
  bool markBroken() {
    sound_ = false;
    return false;
  }
  // The bytes of the next run, at most two varints and a letter, checked
  // before they are read; a block at a time.
  static constexpr ptrdiff_t maxRunBytes = 11;
  void checkAhead() {
    if (checkedEnd_ - p_ >= maxRunBytes || checkedEnd_ == end_) [[likely]]
      return;
    const unsigned char* const upTo = end_ - p_ > maxRunBytes ? p_ + maxRunBytes : end_;
    check_->need(checkedEnd_, static_cast<size_t>(upTo - checkedEnd_));
    checkedEnd_ = std::min(end_, check_->blockEnd(upTo - 1));
  }
  // A varint of a run passed over: one or two bytes (most gaps and lengths)
  // without a loop; not checked for its shortest form, as its run is not used.
  bool quickVarint(uint32_t& value) {
    if (end_ - p_ >= 2) {
      if (p_[0] < 0x80) {
        value = *p_++;
        return true;
      }
      if (p_[1] < 0x80) {
        value = (p_[0] & 0x7Fu) | (uint32_t{p_[1]} << 7);
        p_ += 2;
        return true;
      }
    }
    return readVarint(p_, end_, value);
  }

  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* checkedEnd_ = nullptr;  // the bytes before it are checked
  const ExtrasReadCheck* check_ = nullptr;
  uint32_t left_ = 0;
  uint32_t length_ = 0;
  uint64_t runEnd_ = 0;
  Run previous_{};
  bool atFirst_ = true;
  bool sound_ = true;
};

// One kind of runs of one record as the extra file stores them, with their
// checkpoints (none in a file of the first version), in the viewed bytes.
template <typename Run>
struct StoredRuns {
  const unsigned char* data = nullptr;
  uint32_t bytes = 0;
  uint32_t count = 0;
  uint32_t length = 0;  // the record's
  const unsigned char* checkpoints = nullptr;
  const ExtrasReadCheck* check = nullptr;  // checks the bytes read, when set

  uint32_t checkpointTotal() const { return checkpoints ? checkpointCount(count) : 0; }
  // Where the run before checkpoint j (1 .. checkpointTotal()) ends.
  uint32_t checkpointEnd(uint32_t j) const;
  // The last checkpoint j in [below, above) whose run before it ends at or
  // before `from` (0 stands for the first run), by a binary search; `below`
  // must be one that does.
  uint32_t checkpointAt(uint32_t from, uint32_t below, uint32_t above) const;
  uint32_t checkpointAt(uint32_t from) const { return checkpointAt(from, 0, checkpointTotal() + 1); }
  // What checkpoint j holds; for j = 0, the first run's.
  struct Checkpoint {
    uint32_t index = 0;
    uint32_t previousEnd = 0;
    uint32_t offset = 0;
  };
  Checkpoint checkpoint(uint32_t j) const;
  // The runs from checkpoint `checkpoint` on.
  RunCursor<Run> cursorAt(const Checkpoint& checkpoint) const {
    if (checkpoint.index == 0) return {data, bytes, count, length, check};
    if (checkpoint.offset > bytes || checkpoint.previousEnd > length) return RunCursor<Run>::broken();
    return {data + checkpoint.offset, bytes - checkpoint.offset, count - checkpoint.index * runsPerCheckpoint, length,
            checkpoint.previousEnd, check};
  }
  // The runs that end after `from`: from the checkpoint before them on,
  // passing over the runs before.
  RunCursor<Run> cursor(uint32_t from = 0) const {
    RunCursor<Run> runs = cursorAt(checkpoint(checkpointAt(from)));
    runs.skipEndingBy(from);
    return runs;
  }
  // All of them into `out`, each checkpoint checked against them; false when
  // they break the layout's rules.
  bool decode(std::vector<Run>& out) const;
};

// What a line-end position stood for in the text, the `letter` of its run.
enum LineEnd : unsigned char {
  lineEndCrLf = 1,           // a carriage return, and the line feed skipped after it
  lineEndEmptyLine = 2,      // the line feed of an empty line
  lineEndTwoEmptyLines = 3,  // the same, and the line feed of a second empty line skipped after it
};
using LineEndRun = LetterRun;

// The input bytes a line-end position stood for.
std::string_view lineEndBytes(unsigned char kind);

// Everything the extra file keeps of one record.
struct ExtraRecord {
  std::string header;      // the header line as it stood, '>' included, no line feed
  uint32_t length = 0;     // positions, trailing invalid ones included
  uint32_t lineWidth = 0;  // letters per sequence line, 0 for a record without sequence
  std::vector<CaseRun> lowerCase;
  std::vector<LetterRun> letters;
  std::vector<LineEndRun> lineEnds{};  // the record's line-end positions, if any
  // The text ends inside this record, its last line without a line break
  // (kept for the last record only).
  bool endsWithoutLineBreak = false;
  // An empty line right after the header, which holds no position (kept
  // for the first record only: after a later header it is a line end).
  bool emptyLineAfterHeader = false;
  friend bool operator==(const ExtraRecord&, const ExtraRecord&) = default;
};

// A record as ExtraRecords holds it: its header and runs point into them
// (or into the ExtraRecord it views).
struct ExtraRecordView {
  std::string_view header;
  uint32_t length = 0;
  uint32_t lineWidth = 0;
  std::span<const CaseRun> lowerCase;
  std::span<const LetterRun> letters;
  std::span<const LineEndRun> lineEnds;
  bool endsWithoutLineBreak = false;
  bool emptyLineAfterHeader = false;
};
ExtraRecordView viewOf(const ExtraRecord& record);

// Records as a scan gathers them, each part of all of them in one buffer:
// the headers one after another in one string, each kind of run in one
// vector, and a small fixed entry per record. A million records cost a few
// growing buffers, not millions of allocations, and are read in the order
// they lie in memory. Records are added at the end; runs added go to the
// last record.
class ExtraRecords {
 public:
  // What a record holds besides its header and runs.
  struct Fixed {
    uint32_t length = 0;
    uint32_t lineWidth = 0;
    bool endsWithoutLineBreak = false;
    bool emptyLineAfterHeader = false;
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };

  ExtraRecords() = default;
  explicit ExtraRecords(std::span<const ExtraRecord> records);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  ExtraRecordView operator[](size_t index) const;
  ExtraRecordView front() const { return (*this)[0]; }
  ExtraRecordView back() const { return (*this)[size() - 1]; }
  std::string_view header(size_t index) const;
  // Record `index` as a record of its own.
  ExtraRecord copy(size_t index) const;

  void reserve(size_t records) { entries_.reserve(records); }
  void reserveHeaders(size_t bytes) { headers_.reserve(bytes); }
  // Adds a record of `header` and no runs.
  void add(std::string_view header, const Fixed& fixed);
  void add(std::string_view header) { add(header, Fixed{}); }
  // Adds `record`, runs and all.
  void add(const ExtraRecordView& record);
  // Adds records first .. of `more`.
  void append(const ExtraRecords& more, size_t first);
  // The last record's fixed part.
  Fixed& last() { return entries_.back().fixed; }
  const Fixed& last() const { return entries_.back().fixed; }
  // Runs of the last record, after those it has.
  void addLowerCase(const CaseRun& run) { lowerCase_.push_back(run); }
  void addLetter(const LetterRun& run) { letters_.push_back(run); }
  // A line end of `kind` at position `at` of the last record: its last
  // line-end run goes on when it is of that kind and ends there.
  void addLineEnd(uint32_t at, unsigned char kind) {
    if (lineEnds_.size() > entries_.back().lineEndStart && lineEnds_.back().letter == kind &&
        lineEnds_.back().first + lineEnds_.back().count == at) {
      ++lineEnds_.back().count;
    } else {
      lineEnds_.push_back({at, 1, kind});
    }
  }
  // Makes `more`, the rest of the last record, part of it: its runs moved
  // past the last record's positions and joined to its runs that they touch
  // (of one kind), the lengths added; the text ends as `more` does. The
  // line width stays the caller's to count.
  void continueLast(const ExtraRecordView& more);

  friend bool operator==(const ExtraRecords&, const ExtraRecords&) = default;

 private:
  struct Entry {
    uint64_t headerStart = 0;
    uint32_t lowerCaseStart = 0, letterStart = 0, lineEndStart = 0;
    Fixed fixed;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  template <typename Run>
  static std::span<const Run> runsOf(const std::vector<Run>& runs, size_t start, size_t end) {
    return {runs.data() + start, end - start};
  }

  std::string headers_;
  std::vector<CaseRun> lowerCase_;
  std::vector<LetterRun> letters_;
  std::vector<LineEndRun> lineEnds_;
  std::vector<Entry> entries_;
};

// The bytes of an extra file holding `records` and `stamp` (with the
// file-instance block when stamp.hasInstances). The runs must be
// as the layout says (increasing, disjoint, not touching, inside the record);
// that is a caller error, checked by checkPrecondition().
// With `blocks`, the block hashes too: the .2bpb's and, with
// blocks->allFiles, those of the .vld, the .idx and the extra file's own.
std::string encodeSetExtras(const SetStamp& stamp, const ExtraRecords& records, const SetFileBlocks* blocks = nullptr);
std::string encodeSetExtras(const SetStamp& stamp, std::span<const ExtraRecord> records,
                            const SetFileBlocks* blocks = nullptr);

// The bytes of the checked extra file `bytes` (SetExtrasView::open()) with
// the device, inode and file instances of its stamp replaced by those of
// `stamp` (sizes and hashes kept): the same set, stamped for other files.
// A file of either version stays of its version.
std::string restampedSetExtras(std::span<const unsigned char> bytes, const SetStamp& stamp);

// The size of encodeSetExtras()'s result for `records`, without building it:
// what a writer checks against its size limit first.
uint64_t setExtrasSize(const ExtraRecords& records);
uint64_t setExtrasSize(std::span<const ExtraRecord> records);

// The fewest bytes setExtrasSize() gives `record` as it stands, counted
// apart from the other records and without the file's fixed parts, so that
// a writer can tell while it builds the records that the file will be too
// large; every stored number then takes one byte. A record that
// `continuesRecordBefore` is joined to the one before it (appended to it):
// it has no table entry nor header of its own, and its first run of each
// kind may extend that record's last. Summed over records, never more than
// setExtrasSize() of the records as the writer keeps them.
uint64_t leastExtrasBytes(const ExtraRecordView& record, bool continuesRecordBefore);

// The fixed part of one record, as the table holds it.
struct ExtraRecordInfo {
  std::string_view header;  // points into the viewed bytes; the runs follow it
  uint32_t length = 0;
  uint32_t lineWidth = 0;
  uint32_t lowerCaseRuns = 0;
  uint32_t letterRuns = 0;
  uint32_t lowerCaseBytes = 0;
  uint32_t letterBytes = 0;
};

// A checked view of an extra file's bytes, which must outlive it.
class SetExtrasView {
 public:
  // Checks the magic, version, size, content hash, the record table and that
  // every record's data lies inside the file where the table says. False,
  // with `why` saying what is wrong in a few words, for bytes that are not a
  // whole extra file of this version. The runs themselves are checked as they
  // are decoded.
  bool open(std::span<const unsigned char> bytes, std::string& why);
  // The cheap part of open(), for a reader that reads a few records: magic,
  // version, size, flags and that the record table lies inside the file; no
  // content hash and no record walk, so it costs the same for any file. The
  // caller checks each record it reads with recordInside() before anything
  // else of it.
  bool openHeader(std::span<const unsigned char> bytes, std::string& why);
  // True when record `index`'s table entry is sound and its data lies inside
  // the file (after the table). Every record of a view that open() accepted is.
  bool recordInside(size_t index) const;
  // Records first .. first + out.size() - 1 into `out`, read in one pass
  // over the table (a record alone costs a walk from the start of its group
  // of 64); false when one of them is not inside the file.
  bool readRecords(size_t first, std::span<ExtraRecordInfo> out) const;
  uint32_t version() const { return version_; }
  // True when the file has checkpoints in its runs (version 2 on).
  bool hasCheckpoints() const { return version_ >= 2; }

  const SetStamp& stamp() const { return stamp_; }

  // The block hashes of the .2bpb (found by openHeader(), which checks their
  // layout; open() checks them with the whole file's hash); without them,
  // blockSize() is 0 and there are no blocks.
  uint32_t blockSize() const { return blockSize_; }
  size_t packedBlockCount() const { return packedBlocks_.size() / 8; }
  uint64_t packedBlockHash(size_t block) const;
  // With flags bit 6: the block hashes of the .vld and the .idx (blocks of
  // blockSize() too) and of the file's own bytes before the .2bpb's block
  // hashes (blocks of fileBlockSize()).
  bool hasFileBlocks() const { return fileBlockSize_ != 0; }
  uint32_t fileBlockSize() const { return fileBlockSize_; }
  size_t regionBlockCount() const { return regionBlocks_.size() / 8; }
  uint64_t regionBlockHash(size_t block) const;
  size_t indexBlockCount() const { return indexBlocks_.size() / 8; }
  uint64_t indexBlockHash(size_t block) const;
  // Every read of the file's own bytes is checked against its block hashes
  // from now on, each block once, before any of them is used (needs
  // hasFileBlocks()); a damaged block is given to `onDamage`, which must not
  // return. The bytes openHeader() read are checked now (with `all`, every
  // block): false, with `damagedBlock` (from 0), when one of them is damaged.
  bool checkReads(ExtrasReadCheck::DamageHandler onDamage, size_t& damagedBlock, bool all = false);
  // The content hash the file ends with (not checked by openHeader()). It
  // covers the stamp, device and inode included: each squash gives its own.
  uint64_t storedHash() const;
  size_t recordCount() const { return recordCount_; }
  ExtraRecordInfo record(size_t index) const;  // index < recordCount()

  // Decodes record `index`'s runs into `out` (replacing what it held). False
  // when they break the layout's rules or do not fit in the record's length;
  // `out` is then unspecified.
  bool lowerCaseRuns(size_t index, std::vector<CaseRun>& out) const;
  bool letterRuns(size_t index, std::vector<LetterRun>& out) const;
  // The same runs one at a time; record `index` must be inside the file
  // (open() or recordInside()).
  RunCursor<CaseRun> lowerCaseCursor(size_t index) const;
  RunCursor<LetterRun> letterCursor(size_t index) const;
  // The runs of a record that readRecords() read, as stored (inline: a fetch
  // asks for them every time).
  StoredRuns<CaseRun> lowerCase(const ExtraRecordInfo& record) const {
    const auto* runs = reinterpret_cast<const unsigned char*>(record.header.data() + record.header.size());
    const unsigned char* checkpoints = hasCheckpoints() ? runs + record.lowerCaseBytes + record.letterBytes : nullptr;
    return {runs, record.lowerCaseBytes, record.lowerCaseRuns, record.length, checkpoints, check_.get()};
  }
  StoredRuns<LetterRun> letters(const ExtraRecordInfo& record) const {
    const auto* runs = reinterpret_cast<const unsigned char*>(record.header.data() + record.header.size()) + record.lowerCaseBytes;
    const unsigned char* checkpoints =
        hasCheckpoints() ? runs + record.letterBytes + bytesPerCheckpoint * checkpointCount(record.lowerCaseRuns) : nullptr;
    return {runs, record.letterBytes, record.letterRuns, record.length, checkpoints, check_.get()};
  }

  // The bytes of both kinds of runs of a record that readRecords() read, and
  // their checkpoints.
  std::span<const unsigned char> runBytes(const ExtraRecordInfo& record) const {
    const StoredRuns<LetterRun> letterRuns = letters(record);
    const unsigned char* first = lowerCase(record).data;
    const unsigned char* end = letterRuns.checkpoints
                                   ? letterRuns.checkpoints + bytesPerCheckpoint * size_t{letterRuns.checkpointTotal()}
                                   : letterRuns.data + letterRuns.bytes;
    return {first, static_cast<size_t>(end - first)};
  }
  // Checks them all, once checkReads() was called.
  void checkRuns(const ExtraRecordInfo& record) const {
    const std::span<const unsigned char> bytes = runBytes(record);
    need(bytes.data(), bytes.size());
  }
  // True when the text's last line had no line break.
  bool endsWithoutLineBreak() const { return endsWithoutLineBreak_; }
  // True when an empty line followed the text's first line.
  bool emptyLineAfterFirstLine() const { return emptyLineAfterFirstLine_; }
  // True when the file holds a line-end table.
  bool hasLineEndTable() const { return lineEndTable_ != 0; }
  // The line-end runs of record `index` (increasing, coded as letter runs);
  // none for a record without an entry. False when they break the layout's
  // rules or lie outside the table.
  bool lineEndRuns(size_t index, std::vector<LineEndRun>& out) const;
  // How many line-end runs record `index` has, read without decoding them.
  uint32_t lineEndRunCount(size_t index) const;

  // All of record `index` decoded; false as above.
  bool decodeRecord(size_t index, ExtraRecord& out) const;

 private:
  // readRecords() for each version.
  bool readTable(size_t first, std::span<ExtraRecordInfo> out) const;
  bool readFirstVersionTable(size_t first, std::span<ExtraRecordInfo> out) const;
  // The line-end table's entry of record `index`, null when it has none.
  const unsigned char* lineEndEntry(size_t index) const;
  // Reads where the line-end table lies; false when it lies outside the file.
  bool findLineEndTable(std::string& why);
  bool checkLineEndTable(std::string& why) const;

  std::span<const unsigned char> bytes_;
  SetStamp stamp_;
  size_t recordCount_ = 0;
  uint32_t version_ = 0;
  uint64_t tableStart_ = 0;  // the record table's offset in the file
  uint64_t tableEnd_ = 0;    // the first record's data offset
  uint64_t dataEnd_ = 0;     // where the record data ends: the line-end table, the block hashes, the file-instance block or the hash
  uint64_t lineEndTable_ = 0;  // offset of the line-end table, 0 without one
  uint64_t lineEndEnd_ = 0;    // where its runs end: its offset field
  size_t lineEndEntries_ = 0;
  bool endsWithoutLineBreak_ = false;
  bool emptyLineAfterFirstLine_ = false;
  uint32_t blockSize_ = 0;
  std::span<const unsigned char> packedBlocks_;  // the hashes as stored
  uint32_t fileBlockSize_ = 0;
  uint64_t coveredEnd_ = 0;  // C
  std::span<const unsigned char> regionBlocks_, indexBlocks_, fileBlocks_;
  std::unique_ptr<const ExtrasReadCheck> check_;  // set by checkReads()
  // Finds the block hashes, which end at `end`; false for a damaged layout.
  bool readBlockHashes(uint64_t end, uint64_t fixedPart);
  // Finds the other files' block hashes, which end at `end`, and returns
  // where they start; 0 for a damaged layout.
  uint64_t readFileBlocks(uint64_t end, uint64_t fixedPart);
  // Checks bytes [at, at + size) before they are used, once checkReads() was called.
  void need(const unsigned char* at, size_t size) const {
    if (check_) check_->need(at, size);
  }
};
