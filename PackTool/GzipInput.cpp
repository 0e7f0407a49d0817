#include "PackTool/GzipInput.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/TempFiles.h"

namespace {

// On one thread: small enough to stay in the cache between inflating and
// scanning, large enough that the scan's per-piece work is nothing.
constexpr size_t singleThreadPiece = size_t{256} << 10;
// With a thread inflating ahead, pieces large enough that handing them over
// costs nothing; blocked input gets enough text per piece to keep every
// thread inflating.
constexpr size_t aheadPiece = size_t{1} << 20;
constexpr size_t blockedPiecePerThread = size_t{2} << 20;
// Room before each piece for the bytes the caller keeps of the one before;
// a longer leftover (a very long header line) goes through carry_.
constexpr size_t headroom = size_t{64} << 10;

}  // namespace

void failDamagedCompressedFile(const std::string& path) {
  fail("Error in squash: damaged compressed file " + path);
}

struct InflatedPieces::Piece {
  // Not cleared: only the bytes inflated into it are touched.
  explicit Piece(size_t capacity) : room(new unsigned char[headroom + capacity]) {}
  unsigned char* text() { return room.get() + headroom; }
  std::unique_ptr<unsigned char[]> room;
  size_t size = 0;
  bool damaged = false;
  bool tooLarge = false;  // the text goes on past the limit
  bool last = false;
  size_t inputRead = 0;  // the reader's consumed() once the piece was filled
  std::vector<GzipMemberEnd> memberEnds;  // for the caller to check
};

// The pieces inflated so far and those the caller is done with, counted from
// the first: piece k lies in slot k % ring size.
struct InflatedPieces::Ahead {
  std::mutex mutex;
  std::condition_variable changed;
  int produced = 0;
  int released = 0;
  bool stopping = false;
  std::thread thread;
};

InflatedPieces::InflatedPieces(const unsigned char* data, size_t size, size_t limit, const std::string& path,
                               unsigned threads)
    : input_(data), inputSize_(size), limit_(limit), path_(path) {
  std::vector<GzipBlock> blocks = threads > 1 ? findGzipBlocks(data, size) : std::vector<GzipBlock>{};
  if (!blocks.empty()) {
    reader_ = std::make_unique<GzipBlockReader>(data, std::move(blocks), threads);
    pieceSize_ = blockedPiecePerThread * threads;
  } else if (threads > 1) {
    auto stream = std::make_unique<GzipStream>(data, size, true);
    checkedStream_ = stream.get();
    memberCheck_ = std::make_unique<GzipMemberCheck>();
    reader_ = std::move(stream);
    pieceSize_ = aheadPiece;
  } else {
    reader_ = std::make_unique<GzipStream>(data, size);
    pieceSize_ = singleThreadPiece;
  }
  slots_ = threads > 1 ? (pieceSize_ > aheadPiece ? 3 : 4) : 2;
  ring_.push_back(std::make_unique<Piece>(pieceSize_));
  // The first piece is inflated here: a text that fits in it starts no thread.
  Piece& first = nextPiece();
  if (threads > 1 && !first.last) startInflatingAhead();
  data_ = first.text();
  size_ = first.size;
  last_ = first.last;
  held_ = 0;
}

void InflatedPieces::startInflatingAhead() {
  while (ring_.size() < static_cast<size_t>(slots_)) ring_.push_back(std::make_unique<Piece>(pieceSize_));
  ahead_ = std::make_unique<Ahead>();
  const int first = taken_;
  ahead_->produced = first;
  const MappedReadNote* notes = MappedReadNote::innermost();  // a shrinking input faults in the thread too
  ahead_->thread = std::thread([this, notes, first] {
    AdoptedReadNotes adopted(notes);
    inflateAhead(first);
  });
}

InflatedPieces::~InflatedPieces() {
  if (!ahead_) return;
  {
    std::lock_guard lock(ahead_->mutex);
    ahead_->stopping = true;
    ahead_->changed.notify_all();
  }
  ahead_->thread.join();
}

void InflatedPieces::next(size_t from) {
  const unsigned char* kept = data_ + from;
  const size_t keptSize = size_ - from;
  if (ring_.size() < 2) ring_.push_back(std::make_unique<Piece>(pieceSize_));
  const int slot = taken_ % static_cast<int>(ring_.size());
  Piece& piece = nextPiece();
  if (keptSize <= headroom) {
    unsigned char* start = piece.text() - keptSize;
    std::memcpy(start, kept, keptSize);
    data_ = start;
    size_ = keptSize + piece.size;
    if (held_ >= 0) release();
    held_ = slot;
  } else {
    // A line longer than the room before a piece (a long header) gathers in
    // carry_, where room for the most text there may be is reserved at once
    // (untouched until filled): growing never copies it again nor holds two
    // buffers, so a first line of 3 GB is refused at 2^31 bytes, having taken
    // no more than that.
    if (held_ >= 0) {
      carry_.assign(kept, kept + keptSize);
      release();
    } else {
      std::memmove(carry_.data(), kept, keptSize);
      carry_.resize(keptSize);
    }
    if (carry_.capacity() < keptSize + piece.size) carry_.reserve(limit_ + 1);
    // At least as much new text as was kept: a line that goes on grows in
    // steps that double, so that the caller's searches of it add up to a
    // few times its length.
    for (Piece* next = &piece;; next = &nextPiece()) {
      carry_.insert(carry_.end(), next->text(), next->text() + next->size);
      last_ = next->last;
      release();  // the slot may be filled again at once: nothing of it is read after
      if (last_ || carry_.size() >= 2 * keptSize) break;
    }
    data_ = carry_.data();
    size_ = carry_.size();
    held_ = -1;
    return;
  }
  last_ = piece.last;
}

size_t InflatedPieces::read(unsigned char* out, size_t count) {
  size_t copied = 0;
  for (;;) {
    const size_t n = std::min(count - copied, size_ - readFrom_);
    std::memcpy(out + copied, data_ + readFrom_, n);
    copied += n;
    readFrom_ += n;
    if (copied == count || last_) return copied;
    next(size_);
    readFrom_ = 0;
  }
}

// The next piece, checked: its text is the caller's until it is released.
InflatedPieces::Piece& InflatedPieces::nextPiece() {
  const int k = taken_++;
  Piece& piece = *ring_[static_cast<size_t>(k) % ring_.size()];
  if (ahead_) {
    std::unique_lock lock(ahead_->mutex);
    ahead_->changed.wait(lock, [&] { return ahead_->produced > k; });
    lock.unlock();
    followInflater(piece.inputRead);
  } else {
    fillPiece(piece);
  }
  if (piece.damaged) failDamagedCompressedFile(path_);
  if (memberCheck_ && !memberCheck_->take(piece.text(), piece.size, piece.memberEnds)) {
    failDamagedCompressedFile(path_);
  }
  if (piece.tooLarge) fail("Error in squash: file too large " + path_);
  return piece;
}

// The reader fills all the room it is given but at the end of the text; the
// text stops one byte past the limit, which tells it is too large.
void InflatedPieces::fillPiece(Piece& piece) {
  piece.size = 0;
  piece.damaged = false;
  piece.tooLarge = false;
  piece.last = true;
  piece.memberEnds.clear();
  if (finished_) return;
  const size_t wanted = std::min(pieceSize_, limit_ + 1 - inflated_);
  if (!reader_->read(piece.text(), wanted, piece.size)) {
    piece.damaged = true;
    finished_ = true;
    return;
  }
  piece.inputRead = reader_->consumed();
  if (checkedStream_) piece.memberEnds = checkedStream_->takeMemberEnds();
  inflated_ += piece.size;
  piece.tooLarge = inflated_ > limit_;
  finished_ = piece.size < wanted || piece.tooLarge;
  piece.last = finished_;
}

void InflatedPieces::inflateAhead(int first) {
  const int slots = static_cast<int>(ring_.size());
  for (int k = first;; ++k) {
    {
      std::unique_lock lock(ahead_->mutex);
      ahead_->changed.wait(lock, [&] { return ahead_->stopping || k - ahead_->released < slots; });
      if (ahead_->stopping) return;
    }
    Piece& piece = *ring_[static_cast<size_t>(k % slots)];
    fillPiece(piece);
    std::lock_guard lock(ahead_->mutex);
    ahead_->produced = k + 1;
    ahead_->changed.notify_all();
    if (piece.last) return;
  }
}

void InflatedPieces::release() {
  if (!ahead_) return;
  std::lock_guard lock(ahead_->mutex);
  ++ahead_->released;
  ahead_->changed.notify_all();
}

// Run on the caller's thread, which mostly waits for the inflating one: the
// page faults of reading the mapped input and the unmapping of its pages,
// which the inflating thread would otherwise pay on its way and at its end,
// are taken off it. Only an aid: where either call fails the inflating
// thread faults the pages in, or they go with the mapping, as they would.
void InflatedPieces::followInflater(size_t read) {
  constexpr size_t mappedAhead = size_t{8} << 20;
  constexpr size_t releasedStep = size_t{2} << 20;
  if (inputMapped_ < inputSize_ && inputMapped_ < read + mappedAhead / 2) {
    const size_t from = std::max(inputMapped_, read);
    const size_t to = std::min(inputSize_, from + mappedAhead);
    populateMappedPages(input_ + from, to - from);
    inputMapped_ = to;
  }
  const size_t behind = read & ~(releasedStep - 1);
  if (behind >= inputReleased_ + releasedStep) {
    releaseMappedPages(input_ + inputReleased_, behind - inputReleased_);
    inputReleased_ = behind;
  }
}
