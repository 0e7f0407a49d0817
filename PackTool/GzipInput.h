#pragma once
// The one gzip reader of squashing, for every squash form: the text of a gzip
// input inflated piece by piece through a small ring of buffers, scanned in
// the pieces (the default form) or gathered from them into buffers of the
// caller's (--per-record).

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "PackTool/HugePageAllocator.h"

class GzipMemberCheck;
class GzipStream;
class InflatingReader;

using InflatedText = std::vector<unsigned char, HugePageAllocator<unsigned char>>;

// The text of the gzip input data[0..size), inflated a piece at a time into
// a small ring of reused buffers, at most `limit` + 1 bytes in all (`limit`
// may be as large as SIZE_MAX - 1, for no limit at all). With
// `threads` > 1 a thread of its own inflates the next pieces while the caller
// works on the current one (the caller checks each gzip member's checksum and
// size as it takes the pieces, and maps the compressed input in ahead of that
// thread, so that the thread only inflates), and blocked gzip is inflated on
// all `threads`; with one thread everything runs on the caller's. Fails with
// "Error in squash: damaged compressed file PATH" or, past `limit` bytes of
// text, "Error in squash: file too large PATH", when the caller reaches that
// piece.
class InflatedPieces {
 public:
  InflatedPieces(const unsigned char* data, size_t size, size_t limit, const std::string& path, unsigned threads = 1);
  ~InflatedPieces();
  InflatedPieces(const InflatedPieces&) = delete;
  InflatedPieces& operator=(const InflatedPieces&) = delete;

  // The current piece: data()[0..size()); last() once no text follows it.
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  bool last() const { return last_; }

  // Keeps the current piece's bytes from `from` on at the front and the next
  // text after them.
  void next(size_t from);

  // Copies the next `count` bytes of the text into `out`, from the start of
  // the current piece on the first call and on from where the last call
  // stopped after that, taking further pieces as needed; returns how many
  // were copied, fewer than `count` only at the end of the text. Not mixed
  // with next() by one caller.
  size_t read(unsigned char* out, size_t count);

 private:
  struct Piece;
  Piece& nextPiece();
  void fillPiece(Piece& piece);
  void startInflatingAhead();
  // The thread's loop, from piece `first` on.
  void inflateAhead(int first);
  // The caller is done with the oldest piece it holds.
  void release();
  // With the inflating thread at `read` bytes of the compressed input: maps
  // its next pages ahead of it and lets go of those behind it.
  void followInflater(size_t read);

  const unsigned char* input_;
  size_t inputSize_;
  std::unique_ptr<InflatingReader> reader_;
  // Set when the caller checks the members' checksums (on its thread, off
  // the inflating one's way), as it takes each piece.
  GzipStream* checkedStream_ = nullptr;
  std::unique_ptr<GzipMemberCheck> memberCheck_;
  std::vector<std::unique_ptr<Piece>> ring_;
  size_t pieceSize_;
  int slots_;  // in the ring once a thread inflates ahead
  size_t limit_;
  const std::string& path_;
  // The caller's side.
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool last_ = false;
  int held_ = -1;  // the slot data_ lies in, or -1 when it lies in carry_
  int taken_ = 0;  // pieces taken so far
  size_t readFrom_ = 0;  // the bytes of the current piece that read() copied
  std::vector<unsigned char> carry_;  // a leftover too long for a piece's headroom, and the text after it
  // The compressed input from inputMapped_ on is not mapped in yet, and
  // before inputReleased_ it is no longer mapped; both follow the inflating
  // thread.
  size_t inputMapped_ = 0;
  size_t inputReleased_ = 0;
  // The inflating side.
  size_t inflated_ = 0;
  bool finished_ = false;
  struct Ahead;
  std::unique_ptr<Ahead> ahead_;  // the inflating thread, when there is one
};

[[noreturn]] void failDamagedCompressedFile(const std::string& path);
