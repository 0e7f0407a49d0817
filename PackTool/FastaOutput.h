#pragma once
// Buffered, checked standard output for the forms that write data: text and
// the letters of record ranges in lines of a given width. A failed write ends
// the process with "Error in OPERATION: could not write to standard output".
// Nothing is written on destruction: output reaches standard output through
// write() filling the buffer and through flush(). With several threads, full
// buffers are written by a thread of their own while the next one fills, and
// a long range of letters is decoded a buffer at a time on several threads
// (PackTool/BackgroundWriter.h); flush() returns once all is written.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "PackTool/BackgroundWriter.h"

class RecordReader;

class FastaOutput {
 public:
  FastaOutput(const char* operation, unsigned threads);
  FastaOutput(const FastaOutput&) = delete;
  FastaOutput& operator=(const FastaOutput&) = delete;

  void write(std::string_view text);
  void write(char c) {
    if (used_ == bufferSize) handOver();
    buffer_[used_++] = c;
  }
  void writeNumber(uint64_t value);

  // Which letters writeSequence writes: as the set keeps them
  // (RecordReader::fetch) or upper case only (RecordReader::fetchUpper).
  enum class Letters { asStored, upper };

  // Given to the writers below, sees every letter they write, in order, in
  // pieces, without the line breaks.
  using LettersSeen = std::function<void(const char* letters, size_t count)>;

  // Positions [begin, end) of record `index` of `set`, `width` letters per
  // line (0: all on one line), each line ended by a line break; nothing for
  // an empty range. Returns once `set` is no longer read: the letters may
  // still be on their way to standard output. With `seen`, the letters are
  // decoded on this thread.
  void writeSequence(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, unsigned width,
                     bool reverseComplement, Letters letters = Letters::asStored, const LettersSeen& seen = {});

  // The letters of positions [begin, end) of record `index`, no line break.
  void writeLetters(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, Letters letters = Letters::asStored,
                    const LettersSeen& seen = {});

  // The bytes writeSequence writes for `count` letters at `width`.
  static uint64_t sequenceBytes(uint64_t count, unsigned width) {
    return count == 0 ? 0 : count + (width == 0 ? 1 : (count + width - 1) / width);
  }
  // Reserves room for the next `bytes` bytes on a regular file
  // (BackgroundWriter::reserve).
  void reserve(uint64_t bytes) { writer_.reserve(bytes); }

  // Hands everything buffered to standard output.
  void flush();

 private:
  static constexpr size_t bufferSize = size_t{1} << 20;
  static constexpr size_t letterChunk = size_t{1} << 16;

  void writeLines(const char* letters, size_t count, unsigned width, size_t& column);
  // writeSequence for a range of many buffers: each buffer of whole lines is
  // decoded by itself, on the writer's filling threads when it has them.
  void writeSequenceByBuffers(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, unsigned width,
                              bool reverseComplement, Letters letters);
  // Hands the full buffer over to be written and takes an empty one.
  void handOver();
  [[noreturn]] void failWrite() const;

  const char* operation_;
  BackgroundWriter writer_;
  char* buffer_;
  size_t used_ = 0;
  std::unique_ptr<char[]> letters_;
};
