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
//   112     4     flags: bit 0 set when the set has an .idx; other bits 0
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
//   size-8  8     content hash of every byte before it
//
// Runs are positions relative to the record's first position, in increasing
// order, disjoint and not touching (but for two letter runs of different
// letters, which may), coded as unsigned LEB128 varints:
//   lower-case run: gap from the end of the previous run (from 0 for the
//                   first), then length - 1;
//   letter run:     the same two numbers, then the byte itself.
// A lower-case run covers positions whose input byte was a lower-case letter.
// A letter run covers positions holding one byte that is not A, C, G, T or N
// in either case (IUPAC codes, '-', '*', a carriage return, ...), exactly as
// the input held it; such a byte may also lie inside a lower-case run.
//
// The content hash is contentHash() below. The stamp records the three files
// as the squash wrote them: device and inode tell cheaply whether the files
// are the very ones written together (a rename keeps them; a copy does not),
// sizes and hashes whether their bytes are.
//
// Nothing here touches a file: encodeSetExtras() builds the bytes in memory,
// SetExtrasView reads them from memory (a mapping) without copying.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct SetStamp {
  FileStamp packedBases, validRegions, recordIndex;  // recordIndex all 0 without an .idx
  bool hasRecordIndex = false;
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

// Everything the extra file keeps of one record.
struct ExtraRecord {
  std::string header;      // the header line as it stood, '>' included, no line feed
  uint32_t length = 0;     // positions, trailing invalid ones included
  uint32_t lineWidth = 0;  // letters per sequence line, 0 for a record without sequence
  std::vector<CaseRun> lowerCase;
  std::vector<LetterRun> letters;
  friend bool operator==(const ExtraRecord&, const ExtraRecord&) = default;
};

// The bytes of an extra file holding `records` and `stamp`. The runs must be
// as the layout says (increasing, disjoint, not touching, inside the record);
// that is a caller error, checked by checkPrecondition().
std::string encodeSetExtras(const SetStamp& stamp, std::span<const ExtraRecord> records);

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

  const SetStamp& stamp() const { return stamp_; }
  size_t recordCount() const { return recordCount_; }
  ExtraRecordInfo record(size_t index) const;  // index < recordCount()

  // Decodes record `index`'s runs into `out` (replacing what it held). False
  // when they break the layout's rules or do not fit in the record's length;
  // `out` is then unspecified.
  bool lowerCaseRuns(size_t index, std::vector<CaseRun>& out) const;
  bool letterRuns(size_t index, std::vector<LetterRun>& out) const;

  // All of record `index` decoded; false as above.
  bool decodeRecord(size_t index, ExtraRecord& out) const;

 private:
  const unsigned char* entry(size_t index) const;

  std::span<const unsigned char> bytes_;
  SetStamp stamp_;
  size_t recordCount_ = 0;
};
