#include "PackTool/GzipInflate.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "PackTool/TempFiles.h"

namespace {

// The inflater takes 32-bit lengths; larger inputs and outputs go in pieces.
constexpr size_t largestPiece = size_t{1} << 30;

constexpr size_t gzipHeaderSize = 10;
constexpr uint32_t largestBlockText = 65536;
constexpr size_t gzipTrailerSize = 8;
constexpr unsigned char extraFieldFlag = 4;
constexpr unsigned char deflateMethod = 8;

uint32_t loadLittleEndian16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t loadLittleEndian32(const unsigned char* p) { return loadLittleEndian16(p) | loadLittleEndian16(p + 2) << 16; }

std::unique_ptr<inflate_state> newGzipState() {
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP;
  return state;
}

// The compressed size a member's extra field states, or 0 when it states none.
uint32_t statedBlockLength(const unsigned char* member, size_t available) {
  if (available < gzipHeaderSize + 2 || member[2] != deflateMethod || !(member[3] & extraFieldFlag)) return 0;
  const size_t extraLength = loadLittleEndian16(member + gzipHeaderSize);
  const unsigned char* field = member + gzipHeaderSize + 2;
  const unsigned char* const extraEnd = field + extraLength;
  if (gzipHeaderSize + 2 + extraLength > available) return 0;
  while (extraEnd - field >= 4) {
    const uint32_t fieldLength = loadLittleEndian16(field + 2);
    if (field[0] == 'B' && field[1] == 'C' && fieldLength == 2 && extraEnd - field >= 6) {
      const uint32_t length = loadLittleEndian16(field + 4) + 1;
      return length >= gzipHeaderSize + 2 + extraLength + gzipTrailerSize ? length : 0;
    }
    field += 4 + fieldLength;
  }
  return 0;
}

}  // namespace

bool hasGzipMagic(const unsigned char* data, size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

GzipStream::GzipStream(const unsigned char* data, size_t size, bool callerChecksMembers)
    : state_(newGzipState()),
      begin_(data),
      next_(data),
      end_(data + size),
      callerChecks_(callerChecksMembers),
      headerPending_(callerChecksMembers) {
  if (callerChecks_) state_->crc_flag = ISAL_DEFLATE;
}

GzipStream::~GzipStream() = default;

size_t GzipStream::consumed() const {
  const unsigned char* unread = state_->avail_in > 0 ? state_->next_in : next_;
  return static_cast<size_t>(unread - begin_);
}

bool GzipStream::read(unsigned char* out, size_t capacity, size_t& produced) {
  produced = 0;
  while (produced < capacity && !finished_) {
    if (state_->block_state == ISAL_BLOCK_FINISH) {
      if (callerChecks_ && !afterTrailer_ && !readTrailer()) return false;
      if (!nextMember()) return false;
      continue;
    }
    if (state_->avail_in == 0 && next_ < end_) {
      const size_t piece = std::min(static_cast<size_t>(end_ - next_), largestPiece);
      state_->next_in = const_cast<unsigned char*>(next_);
      state_->avail_in = static_cast<uint32_t>(piece);
      next_ += piece;
    }
    if (headerPending_ && !readHeader()) return false;
    const size_t room = std::min(capacity - produced, largestPiece);
    state_->next_out = out + produced;
    state_->avail_out = static_cast<uint32_t>(room);
    if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return false;
    const size_t got = room - state_->avail_out;
    produced += got;
    text_ += got;
    const bool inputLeft = state_->avail_in > 0 || next_ < end_;
    if (got == 0 && !inputLeft && state_->block_state != ISAL_BLOCK_FINISH) return false;  // truncated
  }
  return true;
}

// After a member: the end of the input, or the next member. Anything else
// after a member is damage.
bool GzipStream::nextMember() {
  const unsigned char* rest = state_->next_in;
  if (state_->avail_in == 0 && next_ == end_) rest = end_;
  if (afterTrailer_) rest = afterTrailer_;
  if (rest == end_) {
    finished_ = true;
    return true;
  }
  if (!hasGzipMagic(rest, static_cast<size_t>(end_ - rest))) return false;
  isal_inflate_reset(state_.get());
  state_->crc_flag = callerChecks_ ? ISAL_DEFLATE : ISAL_GZIP;
  // The inflater keeps the input it was handed across a reset: taken back,
  // so that the rest is handed over from the member's start once, and not
  // again after it.
  state_->avail_in = 0;
  next_ = rest;
  if (callerChecks_) {
    headerPending_ = true;
    afterTrailer_ = nullptr;
  }
  return true;
}

// The member's header, which starts the input handed to the inflater: a
// header longer than that piece (a gigabyte) is refused.
bool GzipStream::readHeader() {
  isal_gzip_header header;
  isal_gzip_header_init(&header);
  if (isal_read_gzip_header(state_.get(), &header) != ISAL_DECOMP_OK) return false;
  headerPending_ = false;
  return true;
}

// The trailer follows the compressed data; the inflater has read some of its
// bytes ahead, whole ones, which it holds back.
bool GzipStream::readTrailer() {
  const unsigned char* trailer = state_->next_in - state_->read_in_length / 8;
  if (end_ - trailer < static_cast<ptrdiff_t>(gzipTrailerSize)) return false;  // truncated
  memberEnds_.push_back({text_, loadLittleEndian32(trailer), loadLittleEndian32(trailer + 4)});
  afterTrailer_ = trailer + gzipTrailerSize;
  return true;
}

bool GzipMemberCheck::take(const unsigned char* text, size_t size, const std::vector<GzipMemberEnd>& ends) {
  const size_t start = taken_;
  for (const GzipMemberEnd& end : ends) {
    const size_t length = end.textEnd - taken_;
    crc_ = crc32_gzip_refl(crc_, text + (taken_ - start), length);
    length_ += static_cast<uint32_t>(length);
    if (crc_ != end.crc || length_ != end.length) return false;
    taken_ = end.textEnd;
    crc_ = 0;
    length_ = 0;
  }
  const size_t rest = start + size - taken_;
  crc_ = crc32_gzip_refl(crc_, text + (taken_ - start), rest);
  length_ += static_cast<uint32_t>(rest);
  taken_ += rest;
  return true;
}

std::vector<GzipBlock> findGzipBlocks(const unsigned char* data, size_t size) {
  std::vector<GzipBlock> blocks;
  for (size_t offset = 0; offset < size;) {
    const size_t available = size - offset;
    const uint32_t length = hasGzipMagic(data + offset, available) ? statedBlockLength(data + offset, available) : 0;
    if (length == 0 || length > available) return {};
    // A block holds at most 64 KiB of text; one that states more is left to
    // the member-by-member reader, which finds out whether it is true.
    const uint32_t inflatedSize = loadLittleEndian32(data + offset + length - 4);
    if (inflatedSize > largestBlockText) return {};
    blocks.push_back({offset, length, inflatedSize});
    offset += length;
  }
  return blocks;
}

GzipBlockInflater::GzipBlockInflater() : state_(std::make_unique<inflate_state>()) {}

GzipBlockInflater::~GzipBlockInflater() = default;

bool GzipBlockInflater::inflate(const unsigned char* data, const GzipBlock& block, unsigned char* out) {
  isal_inflate_init(state_.get());
  state_->crc_flag = ISAL_GZIP;
  state_->next_in = const_cast<unsigned char*>(data + block.offset);
  state_->avail_in = block.length;
  // An empty block (the end marker) still needs somewhere to write.
  unsigned char spare;
  state_->next_out = block.inflatedSize ? out : &spare;
  state_->avail_out = block.inflatedSize ? block.inflatedSize : 1;
  if (isal_inflate(state_.get()) != ISAL_DECOMP_OK || state_->block_state != ISAL_BLOCK_FINISH) return false;
  return state_->total_out == block.inflatedSize && state_->avail_in == 0;
}

GzipBlockReader::GzipBlockReader(const unsigned char* data, std::vector<GzipBlock> blocks, unsigned threads)
    : data_(data), blocks_(std::move(blocks)), threads_(std::max(threads, 1u)) {}

bool GzipBlockReader::read(unsigned char* out, size_t capacity, size_t& produced) {
  produced = std::min(carry_.size() - carryStart_, capacity);
  if (produced > 0) std::memcpy(out, carry_.data() + carryStart_, produced);
  carryStart_ += produced;
  if (produced == capacity) return true;

  size_t last = nextBlock_, wholeSize = produced;
  while (last < blocks_.size() && wholeSize + blocks_[last].inflatedSize <= capacity) {
    wholeSize += blocks_[last++].inflatedSize;
  }
  if (!inflateBlocks(nextBlock_, last, out + produced)) return false;
  produced = wholeSize;
  nextBlock_ = last;
  if (produced == capacity || nextBlock_ == blocks_.size()) return true;

  // The next block straddles the end of the buffer: its head now, the rest next time.
  const GzipBlock& straddling = blocks_[nextBlock_++];
  carry_.resize(straddling.inflatedSize);
  if (!inflater_.inflate(data_, straddling, carry_.data())) return false;
  carryStart_ = capacity - produced;
  std::memcpy(out + produced, carry_.data(), carryStart_);
  produced = capacity;
  return true;
}

size_t GzipBlockReader::consumed() const {
  if (nextBlock_ < blocks_.size()) return blocks_[nextBlock_].offset;
  return blocks_.empty() ? 0 : blocks_.back().offset + blocks_.back().length;
}

bool GzipBlockReader::inflateBlocks(size_t first, size_t last, unsigned char* out) {
  std::vector<size_t> starts(last - first + 1, 0);
  for (size_t i = first; i < last; ++i) starts[i - first + 1] = starts[i - first] + blocks_[i].inflatedSize;
  // A thread is worth starting for a few megabytes of text, not for less.
  constexpr size_t textPerThread = size_t{4} << 20;
  const size_t helpers = std::min<size_t>(threads_ - 1, starts.back() / textPerThread);
  std::atomic<size_t> next{first};
  std::atomic<bool> damaged{false};
  auto inflateSome = [&](GzipBlockInflater& inflater) {
    for (size_t i; !damaged && (i = next++) < last;) {
      if (!inflater.inflate(data_, blocks_[i], out + starts[i - first])) damaged = true;
    }
  };
  std::vector<std::thread> workers;
  const MappedReadNote* notes = MappedReadNote::innermost();  // a shrinking input faults in the helpers too
  for (size_t t = 0; t < helpers; ++t) {
    workers.emplace_back([&] {
      AdoptedReadNotes adopted(notes);
      GzipBlockInflater inflater;
      inflateSome(inflater);
    });
  }
  inflateSome(inflater_);
  for (std::thread& worker : workers) worker.join();
  return !damaged;
}
