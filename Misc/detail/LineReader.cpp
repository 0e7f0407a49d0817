#include "Misc/detail/LineReader.h"

#include <algorithm>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/detail/TextScan.h"

namespace packutils::detail {

LineReader::LineReader(FILE* stream, std::string path, const char* owner)
    : stream_(stream), path_(std::move(path)), owner_(owner), block_(std::make_unique<char[]>(blockSize + 1 + viewPadding)) {}

// Appends what the stream gives to the block's data, up to the block's end.
// A short read means the end, or a read error, which ends the process.
void LineReader::fillBlock() {
  std::size_t wanted = blockSize - len_;
  std::size_t got = std::fread(block_.get() + len_, 1, wanted, stream_);
  len_ += got;
  block_[len_] = '\0';
  // Input that ends exactly at the block's end looks like a full read here; the next fread then
  // gives 0 bytes and sets atEnd_.
  if (got == wanted) return;
  if (std::ferror(stream_)) failInput(owner_, "read error");
  atEnd_ = true;
}

bool LineReader::refill() {
  if (atEnd_) return false;
  pos_ = len_ = 0;
  fillBlock();
  return len_ > 0;
}

// Moves the unread bytes to the block's start and fills the rest.
void LineReader::topUp() {
  std::memmove(block_.get(), block_.get() + pos_, len_ - pos_);
  len_ -= pos_;
  pos_ = 0;
  fillBlock();
}

LineReader::Result LineReader::readToken(char* dst, std::size_t capacity) {
  const char* block = block_.get();
  for (;;) {
    while (pos_ < len_ && isCSpace(block[pos_])) ++pos_;
    if (pos_ < len_) break;
    if (!refill()) return Result::end;
  }
  std::size_t length = 0;
  for (;;) {
    std::size_t start = pos_;
    pos_ = static_cast<std::size_t>(findTokenEnd<false>(block + pos_, block + len_) - block);
    std::size_t run = pos_ - start;
    // Equality is refused too, to leave room for the NUL: with capacity 8 a token has at most 7
    // bytes.
    if (length + run >= capacity) return Result::tooLong;
    std::memcpy(dst + length, block + start, run);
    length += run;
    // The piece is already copied when refill overwrites the block, so a token may span blocks.
    if (pos_ < len_ || !refill()) break;
  }
  dst[length] = '\0';
  return Result::read;
}

LineReader::Result LineReader::readLine(char* dst, std::size_t capacity) {
  if (pos_ >= len_ && !refill()) return Result::end;
  std::size_t length = 0;
  for (;;) {
    const char* start = block_.get() + pos_;
    std::size_t available = len_ - pos_;
    const char* lineBreak = static_cast<const char*>(std::memchr(start, '\n', available));
    std::size_t run = lineBreak ? static_cast<std::size_t>(lineBreak - start) + 1 : available;
    if (length + run >= capacity) return Result::tooLong;
    std::memcpy(dst + length, start, run);
    length += run;
    pos_ += run;
    // If the stream ends here, what was copied so far is returned as a last line without a break.
    if (lineBreak || !refill()) break;
  }
  dst[length] = '\0';
  return Result::read;
}

void LineReader::rewind() {
  std::rewind(stream_);
  pos_ = len_ = 0;
  // While this is set, refill returns false without reading.
  atEnd_ = false;
  block_[0] = '\0';
}

void LineReader::failInput(std::string_view where, std::string_view what) const {
  std::string message = "Error in ";
  message.append(where).append(": ").append(what).append(" in file ").append(path_);
  fail(message);
}

}  // namespace packutils::detail
