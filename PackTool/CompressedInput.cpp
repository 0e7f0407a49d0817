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
  // Never larger than the most text there may be: a first line of 3 GB is
  // refused at 2^31 bytes, held in no more than that.
  if (size_ == buffer_.size()) buffer_.resize(std::min(2 * buffer_.size(), limit_ + 1));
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
