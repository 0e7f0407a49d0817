#include "PackTool/CompressedInput.h"

#include <algorithm>
#include <cstring>

#include "Misc/Fail.h"
#include "PackTool/Inflate.h"

namespace {

// Small enough to stay in the cache between inflating and scanning, large
// enough that the scan's per-piece work is nothing.
constexpr size_t pieceSize = size_t{256} << 10;

}  // namespace

void failDamagedCompressedFile(const std::string& path) {
  fail("Error in squash: damaged compressed file " + path);
}

InflatedPieces::InflatedPieces(const unsigned char* data, size_t size, size_t limit, const std::string& path)
    : reader_(std::make_unique<GzipStream>(data, size)), buffer_(pieceSize), limit_(limit), path_(path) {
  fill();
}

InflatedPieces::~InflatedPieces() = default;

void InflatedPieces::next(size_t from) {
  size_ -= from;
  std::memmove(buffer_.data(), buffer_.data() + from, size_);
  if (size_ == buffer_.size()) {
    // A line longer than a piece: room for the most text there may be is
    // reserved at once (untouched until filled), so that growing never copies
    // nor holds two buffers; a first line of 3 GB is refused at 2^31 bytes,
    // having taken no more than that.
    if (buffer_.capacity() < limit_ + 1) buffer_.reserve(limit_ + 1);
    buffer_.resize(std::min(2 * buffer_.size(), limit_ + 1));
  }
  fill();
}

// The reader fills all the room it is given but at the end of the text.
void InflatedPieces::fill() {
  const size_t wanted = std::min(buffer_.size() - size_, limit_ + 1 - total_);
  size_t produced = 0;
  if (!reader_->read(buffer_.data() + size_, wanted, produced)) failDamagedCompressedFile(path_);
  size_ += produced;
  total_ += produced;
  if (total_ > limit_) fail("Error in squash: file too large " + path_);
  last_ = produced < wanted;
}
