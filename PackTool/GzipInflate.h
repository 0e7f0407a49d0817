#pragma once
// Compressed squash input: gzip text, as one member or several in a row, and
// the blocked form whose members each carry their compressed size (BGZF),
// which lets the members be inflated independently and so in parallel.
//
// Nothing here prints or ends the process: every call reports a damaged or
// truncated input to its caller. Helper threads adopt the caller's notes of
// mapped inputs (PackTool/TempFiles.h), so that an input shrinking under
// them ends the run as it would under the caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct inflate_state;

// True when data[0..size) starts with the gzip magic bytes.
bool hasGzipMagic(const unsigned char* data, size_t size);

// The text of a compressed input, read from its start into buffers of the
// caller's. The compressed input must stay valid while it is read.
class InflatingReader {
 public:
  virtual ~InflatingReader() = default;
  // Inflates up to `capacity` bytes into `out` and sets `produced` to their
  // number; fewer than `capacity` only at the end of the text. False when
  // the input is damaged or truncated (every member's checksum and size are
  // checked).
  virtual bool read(unsigned char* out, size_t capacity, size_t& produced) = 0;
  // The bytes at the compressed input's start that the reads so far have
  // used up: no later read looks at them again.
  virtual size_t consumed() const = 0;
};

// The end of a gzip member's text and what its trailer states of it.
struct GzipMemberEnd {
  size_t textEnd;   // offset in the whole text
  uint32_t crc;     // of the member's text
  uint32_t length;  // of the member's text, modulo 2^32
};

// Inflates a gzip input member after member.
class GzipStream : public InflatingReader {
 public:
  // With `callerChecksMembers`, read() leaves each member's checksum and
  // size to be checked by the caller, on its own thread, against the ends
  // that takeMemberEnds() gives; it still refuses a damaged header, damaged
  // compressed data and a missing trailer.
  GzipStream(const unsigned char* data, size_t size, bool callerChecksMembers = false);
  ~GzipStream() override;
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  bool read(unsigned char* out, size_t capacity, size_t& produced) override;
  size_t consumed() const override;
  // The member ends that the reads since the last call came to, in order.
  std::vector<GzipMemberEnd> takeMemberEnds() { return std::exchange(memberEnds_, {}); }

 private:
  bool nextMember();
  bool readHeader();
  bool readTrailer();

  std::unique_ptr<inflate_state> state_;
  const unsigned char* begin_;
  const unsigned char* next_;  // the input not yet handed to the inflater
  const unsigned char* end_;
  bool finished_ = false;
  const bool callerChecks_;
  bool headerPending_;
  const unsigned char* afterTrailer_ = nullptr;  // once a member's trailer is read
  size_t text_ = 0;  // inflated so far
  std::vector<GzipMemberEnd> memberEnds_;
};

// Checks the text of a GzipStream that leaves the members' checksums to its
// caller, in the order it comes, against the member ends.
class GzipMemberCheck {
 public:
  // Takes text[0..size), which follows the text taken before, and `ends`,
  // the member ends that fall within the text taken so far and this. False
  // when a member's checksum or size is not what its trailer states.
  bool take(const unsigned char* text, size_t size, const std::vector<GzipMemberEnd>& ends);

 private:
  size_t taken_ = 0;  // text
  uint32_t crc_ = 0;  // of the current member's text taken so far
  uint32_t length_ = 0;
};

// One member of a blocked gzip input.
struct GzipBlock {
  size_t offset;          // in the compressed input
  uint32_t length;        // compressed, header and trailer included
  uint32_t inflatedSize;  // as its trailer states
};

// The members of data[0..size) when every one of them states its compressed
// size and at most 64 KiB of text (the input is blocked gzip); empty otherwise. Walks the member headers
// only, so it costs nothing next to inflating.
std::vector<GzipBlock> findGzipBlocks(const unsigned char* data, size_t size);

// Inflates blocks of one input into buffers of the caller's.
class GzipBlockInflater {
 public:
  GzipBlockInflater();
  ~GzipBlockInflater();
  GzipBlockInflater(const GzipBlockInflater&) = delete;
  GzipBlockInflater& operator=(const GzipBlockInflater&) = delete;

  // Inflates `block` of `data` into out[0..block.inflatedSize). False when
  // the block is damaged (its checksum and size are checked).
  bool inflate(const unsigned char* data, const GzipBlock& block, unsigned char* out);

 private:
  std::unique_ptr<inflate_state> state_;
};

// Inflates the blocks of a blocked gzip input, those of each read spread over
// threads when there are enough of them to be worth it.
class GzipBlockReader : public InflatingReader {
 public:
  GzipBlockReader(const unsigned char* data, std::vector<GzipBlock> blocks, unsigned threads);
  bool read(unsigned char* out, size_t capacity, size_t& produced) override;
  size_t consumed() const override;

 private:
  bool inflateBlocks(size_t first, size_t last, unsigned char* out);

  const unsigned char* data_;
  std::vector<GzipBlock> blocks_;
  unsigned threads_;
  size_t nextBlock_ = 0;
  GzipBlockInflater inflater_;
  // The part of a block that did not fit in the last read.
  std::vector<unsigned char> carry_;
  size_t carryStart_ = 0;
};
