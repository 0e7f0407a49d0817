#pragma once
// The squash input step for compressed files, shared by both squash forms:
// the text of a gzip input inflated within the size a set can hold, either
// whole or piece by piece through one small buffer.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Misc/detail/HugePageAllocator.h"

class InflatingReader;

using InflatedText = std::vector<unsigned char, HugePageAllocator<unsigned char>>;

// The text of the gzip input data[0..size), inflated into one reused buffer
// a piece at a time, at most `limit` + 1 bytes in all. Fails with "Error in
// squash: damaged compressed file PATH" or, past `limit` bytes of text,
// "Error in squash: file too large PATH".
class InflatedPieces {
 public:
  InflatedPieces(const unsigned char* data, size_t size, size_t limit, const std::string& path);
  ~InflatedPieces();
  InflatedPieces(const InflatedPieces&) = delete;
  InflatedPieces& operator=(const InflatedPieces&) = delete;

  // The current piece: data()[0..size()); last() once no text follows it.
  const unsigned char* data() const { return buffer_.data(); }
  size_t size() const { return size_; }
  bool last() const { return last_; }

  // Keeps the current piece's bytes from `from` on at the front and inflates
  // the next text after them, in a larger buffer when they fill this one.
  void next(size_t from);

 private:
  void fill();

  std::unique_ptr<InflatingReader> reader_;
  std::vector<unsigned char> buffer_;
  size_t size_ = 0;
  size_t total_ = 0;  // inflated so far
  bool last_ = false;
  size_t limit_;
  const std::string& path_;
};

[[noreturn]] void failDamagedCompressedFile(const std::string& path);
