#pragma once
// Block-buffered reading of a stdio input stream: tokens (as "%s" reads them)
// and lines (as fgets reads them), without a stdio call per token or line.
//
// The reader fills its own block from the stream with fread and cuts tokens
// and lines out of it, so the stream's position runs ahead of what has been
// handed out; `rewind` resets both. The stream stays owned by the caller and
// must be read through this reader alone. A read error of the stream ends the
// process with "Error in <owner>: read error in file <path>", status 1: it is
// never taken for the end of the input.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace packutils::detail {

class LineReader {
 public:
  enum class Result { read, end, tooLong };

  // `path` names the stream's file in error messages, `owner` (a class or
  // function name, kept by pointer) the reader of it.
  LineReader(FILE* stream, std::string path, const char* owner);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Skips white space (C locale) and copies the next run of other bytes into
  // `dst` with a NUL. `end`: no token before the end of the stream (`dst`
  // untouched). `tooLong`: the token needs more than `capacity` bytes with
  // its NUL (the contents of `dst` are then unspecified).
  Result readToken(char* dst, std::size_t capacity);

  // Copies the next line, with its line break if it has one, into `dst` with
  // a NUL. `end`: nothing left (`dst` untouched). `tooLong`: the line needs
  // more than `capacity` bytes with its NUL; it is never cut into pieces.
  Result readLine(char* dst, std::size_t capacity);

  // For parsing in place: the unread bytes of the block, followed by a NUL.
  // They hold at least `lineLimit` bytes, or everything up to the end of the
  // stream, so a line of fewer than `lineLimit` bytes is always whole in
  // them. `available` receives their count. Null at the end of the stream.
  // At least `viewPadding` readable bytes follow the NUL, for scans that
  // load a word at a time.
  const char* view(std::size_t lineLimit, std::size_t& available) {
    if (len_ - pos_ < lineLimit && !atEnd_) topUp();
    available = len_ - pos_;
    return available > 0 ? block_.get() + pos_ : nullptr;
  }
  // Marks the first `count` bytes of the view as read.
  void consume(std::size_t count) { pos_ += count; }

  // Back to the first byte of the stream (stdio rewind, block emptied).
  void rewind();

  // One past the line break of the line at `line`, the start of a view of
  // `available` bytes, searching from `from` (which lies before the break),
  // or the end of the view for a last line without one. Null when the line
  // needs more than `capacity` bytes with its NUL, as readLine's `tooLong`.
  static const char* findLineEnd(const char* line, const char* from, std::size_t available,
                                 std::size_t capacity) {
    std::size_t limit = std::min(available, capacity - 1);  // the line's bytes with its break
    const char* searchEnd = line + limit;
    if (from < searchEnd && *from == '\n') return from + 1;  // the usual end, found by the caller's scan
    if (from < searchEnd)
      if (const void* lineBreak = std::memchr(from, '\n', static_cast<std::size_t>(searchEnd - from)))
        return static_cast<const char*>(lineBreak) + 1;
    return available > limit ? nullptr : line + available;
  }

  static constexpr std::size_t viewPadding = 32;

  const std::string& path() const { return path_; }

  // Ends the process with "Error in <where>: <what> in file <path>", status 1.
  [[noreturn]] void failInput(std::string_view where, std::string_view what) const;

 private:
  static constexpr std::size_t blockSize = 64 * 1024;
  bool refill();
  void fillBlock();
  void topUp();

  FILE* stream_;
  std::string path_;
  const char* owner_;
  std::unique_ptr<char[]> block_;  // blockSize bytes, a NUL after the data, padding
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool atEnd_ = false;
};

}  // namespace packutils::detail
