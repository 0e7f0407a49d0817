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
// Layout, every number little-endian:
//
//   offset  size  field
//   0       4     magic "PKXT" (0x50 0x4B 0x58 0x54)
//   4       4     version, 1
//   8       8     file size in bytes, this field's own file included
//   16      96    stamp: for the .2bpb, .vld and .idx in turn, 32 bytes:
//                 size, content hash, device, inode (4 x u64)
//   112     4     flags: bit 0 set when the set has an .idx; bit 1 set when
//                 the file-instance block is there; bit 2 when the file holds
//                 a line-end table, bit 3 when the text's last line has no
//                 line break, bit 4 when an empty line follows the text's
//                 first line (the scan skips it: it holds no position);
//                 other bits 0
//   116     4     record count R
//   120     40*R  record table, one entry per record in set order:
//                   u32 length        positions, valid and invalid
//                   u32 line width    letters per sequence line, 0 for none
//                   u32 header bytes
//                   u32 lower-case run count
//                   u32 lower-case run bytes
//                   u32 letter run count
//                   u32 letter run bytes
//                   u32 reserved, 0
//                   u64 data offset   from the start of the file
//   ...           record data, at each entry's data offset, in table order
//                 with nothing between: the header line (as it stood, '>'
//                 included, no line feed), then the lower-case runs, then the
//                 letter runs
//   ...           line-end table, only with flags bit 2, right after the
//                 last record's data: u32 entry count K, then K entries of
//                 24 bytes, in increasing record order:
//                   u32 record index
//                   u32 line-end run count
//                   u32 line-end run bytes
//                   u32 reserved, 0
//                   u64 data offset   from the start of the file
//                 then each entry's runs, at its data offset, in entry order
//                 with nothing between, up to the file-instance block or the
//                 hash
//   size-56 48    file-instance block, only with flags bit 1: for the
//                 .2bpb, .vld and .idx in turn, 16 bytes: modification time
//                 and birth time (2 x u64, nanoseconds since the epoch; birth
//                 0 where the file system gives none; all 0 without an .idx)
//   size-8  8     content hash of every byte before it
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
// lines is as it was before the table existed.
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

#include <cstddef>
#include <cstdint>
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
  // The `count` runs coded in data[0 .. bytes) of a record of `length` positions.
  RunCursor(const unsigned char* data, size_t bytes, uint32_t count, uint32_t length)
      : p_(data), end_(data + bytes), left_(count), length_(length) {}

  // The next run into `run`; false when none is left or when the runs break
  // the rules (then complete() is false).
  bool next(Run& run) {
    if (!sound_ || left_ == 0) return false;
    uint32_t gap = 0, countLess1 = 0;
    if (!readVarint(gap) || !readVarint(countLess1)) return broken();
    const uint64_t first = runEnd_ + gap, runEnd = first + countLess1 + 1;
    if (runEnd > length_) return broken();
    Run read{};
    read.first = static_cast<uint32_t>(first);
    read.count = countLess1 + 1;
    if constexpr (std::is_same_v<Run, LetterRun>) {
      if (p_ == end_) return broken();
      read.letter = *p_++;
    }
    if (!atFirst_ && gap == 0 && !mayTouch(previous_, read)) return broken();  // touching runs are one run
    previous_ = read;
    atFirst_ = false;
    runEnd_ = runEnd;
    --left_;
    run = read;
    return true;
  }
  // True once every run was read, all sound, and no byte is left over.
  bool complete() const { return sound_ && left_ == 0 && p_ == end_; }
  // False once a run broke the rules.
  bool sound() const { return sound_; }

 private:
  bool broken() {
    sound_ = false;
    return false;
  }
  bool readVarint(uint32_t& value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 35 && p_ != end_; shift += 7) {
      const unsigned char byte = *p_++;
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

  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  uint32_t left_ = 0;
  uint32_t length_ = 0;
  uint64_t runEnd_ = 0;
  Run previous_{};
  bool atFirst_ = true;
  bool sound_ = true;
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

// The bytes of an extra file holding `records` and `stamp` (with the
// file-instance block when stamp.hasInstances). The runs must be
// as the layout says (increasing, disjoint, not touching, inside the record);
// that is a caller error, checked by checkPrecondition().
std::string encodeSetExtras(const SetStamp& stamp, std::span<const ExtraRecord> records);

// The bytes of the checked extra file `bytes` (SetExtrasView::open()) with
// the device, inode and file instances of its stamp replaced by those of
// `stamp` (sizes and hashes kept): the same set, stamped for other files.
std::string restampedSetExtras(std::span<const unsigned char> bytes, const SetStamp& stamp);

// The size of encodeSetExtras()'s result for `records`, without building it:
// what a writer checks against its size limit first.
uint64_t setExtrasSize(std::span<const ExtraRecord> records);

// The fixed part of one record, as the table holds it.
struct ExtraRecordInfo {
  std::string_view header;  // points into the viewed bytes
  uint32_t length = 0;
  uint32_t lineWidth = 0;
  uint32_t lowerCaseRuns = 0;
  uint32_t letterRuns = 0;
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

  const SetStamp& stamp() const { return stamp_; }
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

  // True when the text's last line had no line break.
  bool endsWithoutLineBreak() const { return endsWithoutLineBreak_; }
  // True when an empty line followed the text's first line.
  bool emptyLineAfterFirstLine() const { return emptyLineAfterFirstLine_; }
  // True when the file holds a line-end table.
  bool hasLineEndTable() const { return lineEndTable_ != 0; }
  // The line-end runs of record `index` (increasing, coded as letter runs);
  // none for a record without an entry. The cursor and decode check as the
  // other runs do; an entry outside the table or the file gives a cursor that
  // reads no run and is not complete.
  RunCursor<LineEndRun> lineEndCursor(size_t index) const;
  bool lineEndRuns(size_t index, std::vector<LineEndRun>& out) const;
  // How many line-end runs record `index` has, read without decoding them.
  uint32_t lineEndRunCount(size_t index) const;

  // All of record `index` decoded; false as above.
  bool decodeRecord(size_t index, ExtraRecord& out) const;

 private:
  const unsigned char* entry(size_t index) const;
  // The line-end table's entry of record `index`, null when it has none.
  const unsigned char* lineEndEntry(size_t index) const;
  bool checkLineEndTable(std::string& why) const;

  std::span<const unsigned char> bytes_;
  uint64_t dataEnd_ = 0;  // where the data ends: the file-instance block or the hash
  uint64_t recordDataEnd_ = 0;  // where the record data ends: the line-end table, or dataEnd_
  uint64_t lineEndTable_ = 0;   // offset of the table, 0 without one
  size_t lineEndEntries_ = 0;
  bool endsWithoutLineBreak_ = false;
  bool emptyLineAfterFirstLine_ = false;
  SetStamp stamp_;
  size_t recordCount_ = 0;
};
