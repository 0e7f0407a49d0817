#pragma once
// The .2bit format: many DNA records in one file, four bases to a byte, with
// the runs of N and of lower-case letters beside the bases, and an index of
// names for random access. Readers elsewhere take it; this unit reads and
// writes it, and translates between its base codes and a set's.
//
// Layout. Every number is a 32-bit unsigned field in one byte order for the
// whole file, the order told by the signature (a reader takes either):
//
//   header   signature 0x1A412743, version (0, or 1 for 64-bit offsets),
//            record count, reserved (0)
//   index    per record, in file order: name size (one byte, 1 to 255), the
//            name's bytes, the offset of the record from the file's start
//            (32-bit in version 0, 64-bit in version 1)
//   record   at its offset: size (bases), N-block count n, n N-block starts,
//            n N-block sizes, mask-block count m, m mask-block starts, m
//            mask-block sizes, reserved (0), then ceil(size / 4) bytes of
//            bases, four to a byte, the first base in the two most
//            significant bits: T 0, C 1, A 2, G 3
//
// N blocks are the runs of positions holding no base (their packed codes are
// T, 0, by convention); mask blocks the runs of lower-case (soft-masked)
// positions. Blocks are positions relative to the record, in increasing
// order, not overlapping. The codes after a record's last base in its last
// byte are 0.
//
// A set's words (Misc/SquashedSetFormat.h) hold the codes A 0, C 1, G 2, T 3,
// sixteen to a 32-bit word, the first base in the two most significant bits.
// The translations below turn one into the other a whole word at a time,
// for any alignment of a record inside the set's words.
//
// Nothing here touches a file: TwoBitView reads the bytes of a mapping
// without copying them, TwoBitWriter hands the bytes it makes to a sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t twoBitSignature = 0x1A412743;
inline constexpr size_t twoBitLongestName = 255;

// True when bytes[0..size) begin with the signature, in either byte order.
bool hasTwoBitSignature(const unsigned char* bytes, size_t size);

// A run of positions [start, start + size) of one record.
struct TwoBitBlock {
  uint32_t start = 0;
  uint32_t size = 0;
  friend bool operator==(const TwoBitBlock&, const TwoBitBlock&) = default;
};

// ---- Reading ---------------------------------------------------------------

// The blocks of one record, decoded from the file as they are read.
class TwoBitBlocks {
 public:
  TwoBitBlocks() = default;
  TwoBitBlocks(const unsigned char* starts, uint32_t count, bool swapped)
      : starts_(starts), count_(count), swapped_(swapped) {}
  uint32_t size() const { return count_; }
  TwoBitBlock operator[](uint32_t i) const;  // i < size()

 private:
  const unsigned char* starts_ = nullptr;  // then the sizes, 4 * count_ bytes on
  uint32_t count_ = 0;
  bool swapped_ = false;
};

// Calls each(start, size) for the runs of positions `blocks` covers, in
// order: empty blocks dropped, touching ones joined.
template <typename Each>
void forEachJoinedBlock(const TwoBitBlocks& blocks, Each each) {
  uint32_t start = 0, size = 0;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    const TwoBitBlock block = blocks[i];
    if (block.size == 0) continue;
    if (size > 0 && start + size == block.start) {
      size += block.size;
      continue;
    }
    if (size > 0) each(start, size);
    start = block.start;
    size = block.size;
  }
  if (size > 0) each(start, size);
}

// One record of a viewed file; everything points into the viewed bytes.
struct TwoBitRecord {
  std::string_view name;
  uint32_t size = 0;
  TwoBitBlocks nBlocks, maskBlocks;
  const unsigned char* packed = nullptr;  // ceil(size / 4) bytes
};

// A checked view of a .2bit file's bytes, which must outlive it.
class TwoBitView {
 public:
  // Checks the whole file: signature, version, that the index and every
  // record's fields, blocks and bases lie inside the bytes, that no record
  // begins inside the header or index, that names are not empty and that each
  // record's blocks lie inside it in increasing order without overlapping.
  // False, with `why` saying what is wrong in a few words, otherwise. Costs
  // one pass over the index and the blocks, none over the bases.
  bool open(std::span<const unsigned char> bytes, std::string& why);

  uint32_t version() const { return version_; }
  bool swapped() const { return swapped_; }  // the file's byte order is not the host's
  size_t recordCount() const { return records_.size(); }
  const TwoBitRecord& record(size_t index) const { return records_[index]; }  // index < recordCount()
  std::span<const TwoBitRecord> records() const { return records_; }

 private:
  bool readIndex(std::vector<uint64_t>& offsets, std::string& why);
  bool readRecord(TwoBitRecord& record, uint64_t offset, std::string& why) const;
  uint32_t field32(uint64_t at) const;

  std::span<const unsigned char> bytes_;
  uint32_t version_ = 0;
  bool swapped_ = false;
  uint64_t indexEnd_ = 0;
  std::vector<TwoBitRecord> records_;
};

// Records of a .2bit file read as FASTA get this line width: the format
// keeps none.
inline constexpr uint32_t twoBitRecordLineWidth = 60;

// The letters of positions [first, first + count) of a record's packed bases
// `packed`, upper-case A, C, G and T, to out[0 .. count). N blocks are not
// applied: their positions come out as the codes stored there.
void decodeTwoBitBases(const unsigned char* packed, uint64_t first, uint64_t count, char* out);

// ---- Base translation ------------------------------------------------------

// The 16 codes of a set word as .2bit codes, and back; position order kept.
inline uint32_t setCodesToTwoBit(uint32_t w) {
  // A 00->10, C 01->01, G 10->11, T 11->00: high = not low, low = high ^ low.
  constexpr uint32_t lows = 0x55555555u;
  return ((~w & lows) << 1) | (((w >> 1) ^ w) & lows);
}
inline uint32_t twoBitCodesToSet(uint32_t w) {
  // T 00->11, C 01->01, A 10->00, G 11->10: high = not (high ^ low), low = not high.
  constexpr uint32_t lows = 0x55555555u;
  return ((~((w >> 1) ^ w) & lows) << 1) | (~(w >> 1) & lows);
}

// Positions [first, first + count) of the set words `words` (host order) as
// .2bit bytes: out receives ceil(count / 4) bytes, the codes after the last
// position 0. Positions must lie inside the words.
void packTwoBitBases(std::span<const uint32_t> words, uint64_t first, uint32_t count, unsigned char* out);

// The `count` .2bit codes of packed[0..ceil(count / 4)) added (ORed) into the
// set words `words` (host order) from position `first` on: those positions
// must hold 0 before and lie inside the words. The codes after them are not
// touched.
void unpackTwoBitBases(const unsigned char* packed, uint32_t count, uint64_t first, std::span<uint32_t> words);

// Sets the codes of positions [start, start + size) to 0 in .2bit bytes (an N
// block's T) or in set words (an invalid position's A).
void clearTwoBitCodes(unsigned char* packed, uint32_t start, uint32_t size);
void clearSetCodes(std::span<uint32_t> words, uint64_t start, uint32_t size);

// ---- Writing ---------------------------------------------------------------

// What the writer needs of a record before its bases.
struct TwoBitRecordLayout {
  std::string name;
  uint32_t size = 0;
  std::vector<TwoBitBlock> nBlocks, maskBlocks;  // increasing, not overlapping, inside the record
};

// Checks that the records can be written: names of 1 to 255 bytes, each name
// once. False with `why` naming the first record at fault ("record name too
// long for .2bit: NAME", "empty record name", "repeated record name NAME").
bool checkTwoBitRecords(std::span<const TwoBitRecordLayout> records, std::string& why);

// Writes a .2bit file record by record. The offsets are computed up front from
// the layouts, so the file streams out in one pass: write() hands the header
// and index, then each record's fields and bases, to `sink` in file order,
// the bases in pieces of at most `piecePositions` (1 MiB of bytes), so that
// nothing the size of a record is held.
class TwoBitWriter {
 public:
  static constexpr uint32_t piecePositions = uint32_t{1} << 22;

  // Appends data[0..size) to the output; false on a failed write.
  using Sink = std::function<bool(const void* data, size_t size)>;
  // Fills out[0..ceil(count / 4)) with positions [first, first + count) of
  // record `index` in .2bit codes (`first` a multiple of 4), the codes after
  // the record's last base 0. N blocks need not hold T: the writer clears
  // them.
  using PackedBases = std::function<void(size_t index, uint32_t first, uint32_t count, unsigned char* out)>;

  // `records` (checked with checkTwoBitRecords) must outlive the writer.
  explicit TwoBitWriter(std::span<const TwoBitRecordLayout> records);

  // 0 while every offset fits in 32 bits, else 1.
  uint32_t version() const { return version_; }
  uint64_t fileSize() const { return fileSize_; }

  // The whole file to `sink`; false as soon as the sink fails.
  bool write(const PackedBases& packedBases, const Sink& sink) const;

 private:
  std::string headerAndIndex() const;
  std::string recordFields(const TwoBitRecordLayout& record) const;

  std::span<const TwoBitRecordLayout> records_;
  std::vector<uint64_t> offsets_;
  uint32_t version_ = 0;
  uint64_t fileSize_ = 0;
};
