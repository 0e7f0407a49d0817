#include "PackTool/BackgroundWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Misc/OutputFile.h"
#include "PackTool/TempFiles.h"

namespace {

// Each filling thread makes bytes faster than the page cache takes them, so a
// few keep the writing thread busy even on a loaded machine; more would only
// take processors from other work.
constexpr unsigned maxFillThreads = 4;

// Below this a reservation costs more than it saves (paired runs into a new
// file: 9% slower for 1 MB, even at 8 MB, 8% faster at 32 MB).
constexpr uint64_t smallestReserve = uint64_t{8} << 20;

unsigned fillThreadsFor(unsigned threads) { return threads > 1 ? std::min(threads - 1, maxFillThreads) : 0; }

}  // namespace

BackgroundWriter::BackgroundWriter(int fd, size_t bufferSize, unsigned threads)
    : fd_(fd),
      bufferSize_(bufferSize),
      fillerCount_(fillThreadsFor(threads)),
      // Two buffers per filling thread (one being filled, one done and
      // waiting), one being written and the caller's.
      slots_(fillerCount_ > 0 ? 2 * fillerCount_ + 2 : 1) {}

BackgroundWriter::~BackgroundWriter() {
  finish();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  toFill_.notify_all();
  toWrite_.notify_all();
  for (std::thread& thread : fillThreads_) thread.join();
  if (writer_.joinable()) writer_.join();
}

char* BackgroundWriter::buffer() {
  Slot& slot = slotOf(handedOver_);
  if (!slot.data) slot.data.reset(new char[bufferSize_]);
  return slot.data.get();
}

bool BackgroundWriter::submit(size_t filled) { return handOver(filled, nullptr); }

bool BackgroundWriter::submit(Fill fill) {
  if (fillerCount_ == 0) return handOver(0, std::move(fill));
  // A fill reads mappings the caller noted: a SIGBUS in them on the thread
  // that runs it ends the run as it would on the caller's.
  const MappedReadNote* notes = MappedReadNote::innermost();
  return handOver(0, [notes, fill = std::move(fill)](char* out) {
    const AdoptedReadNotes adopted(notes);
    return fill(out);
  });
}

bool BackgroundWriter::writeHere(size_t filled, const Fill& fill) {
  if (failed_) return false;
  char* data = buffer();
  const size_t size = fill ? fill(data) : filled;
  if (size > 0 && !writeFully(fd_, data, size)) failed_ = true;
  return !failed_;
}

bool BackgroundWriter::handOver(size_t filled, Fill fill) {
  const bool ok = enqueue(filled, std::move(fill));
  // A caller that learns of a failure ends the process as a rule: what was
  // reserved goes back now, while no write is going on any more.
  if (!ok) releaseReserve();
  return ok;
}

bool BackgroundWriter::enqueue(size_t filled, Fill fill) {
  if (fillerCount_ == 0 || handedOver_ == 0) {
    const bool written = writeHere(filled, fill);
    if (fillerCount_ > 0) handedOver_ = written_ = nextToFill_ = 1;  // the next buffer goes to a thread
    return written;
  }
  buffer();  // the buffer a filling thread may be given
  if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
  if (fill && fillThreads_.empty()) startThreads();
  std::unique_lock lock(mutex_);
  Slot& slot = slotOf(handedOver_);
  slot.size = filled;
  slot.fill = std::move(fill);
  slot.state = slot.fill ? State::toFill : State::toWrite;
  ++handedOver_;
  if (slot.state == State::toFill) toFill_.notify_one();
  toWrite_.notify_one();  // the writing thread may fill it too
  waitForFreeSlot(lock);
  const bool ok = !failed_;
  lock.unlock();
  buffer();  // allocated now, outside the lock
  return ok;
}

void BackgroundWriter::startThreads() {
  for (unsigned i = 0; i < fillerCount_; ++i) fillThreads_.emplace_back([this] { fillLoop(); });
}

void BackgroundWriter::waitForFreeSlot(std::unique_lock<std::mutex>& lock) {
  freed_.wait(lock, [&] { return handedOver_ - written_ < slots_.size(); });
}

bool BackgroundWriter::fillWaiting() {
  while (nextToFill_ < handedOver_ && slotOf(nextToFill_).state != State::toFill) ++nextToFill_;
  return nextToFill_ < handedOver_;
}

void BackgroundWriter::waitUntilFilled() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return !fillWaiting() && filling_ == 0; });
}

bool BackgroundWriter::finish() {
  if (writer_.joinable()) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return written_ == handedOver_; });
  }
  releaseReserve();
  return !failed_;
}

void BackgroundWriter::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The next buffer to write, once filled; one no filling thread has taken
    // yet (all busy, or waiting for a processor on a loaded machine) the
    // writing thread fills itself rather than wait.
    toWrite_.wait(lock, [&] {
      return (written_ < handedOver_ && slotOf(written_).state != State::filling) ||
             (stopping_ && written_ == handedOver_);
    });
    if (written_ == handedOver_) return;
    Slot& slot = slotOf(written_);
    if (slot.state == State::toFill) fillHere(slot, lock);
    const bool skip = failed_;
    lock.unlock();
    const bool written = skip || slot.size == 0 || writeFully(fd_, slot.data.get(), slot.size);
    lock.lock();
    if (!written) failed_ = true;
    slot.state = State::free;
    ++written_;
    freed_.notify_all();
  }
}

void BackgroundWriter::fillHere(Slot& slot, std::unique_lock<std::mutex>& lock) {
  slot.state = State::filling;
  ++filling_;
  const bool skip = failed_;
  lock.unlock();
  const size_t size = skip ? 0 : slot.fill(slot.data.get());
  lock.lock();
  slot.size = size;
  slot.fill = nullptr;
  slot.state = State::toWrite;
  --filling_;
  freed_.notify_all();  // waitUntilFilled may be waiting
}

void BackgroundWriter::fillLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Buffers are taken in order, so the oldest one is always being filled.
    toFill_.wait(lock, [&] { return fillWaiting() || stopping_; });
    if (!fillWaiting()) return;
    fillHere(slotOf(nextToFill_++), lock);
    toWrite_.notify_one();
  }
}

void BackgroundWriter::reserve(uint64_t bytes) {
  struct stat status;
  if (bytes < smallestReserve || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return;
  // Only where the bytes go on at the file's end: anything else rewrites a
  // file in place, where the blocks are there already. Not on a file opened
  // for appending, which another process may be writing at the same time:
  // giving back what is not written cuts the file at its size.
  const int flags = ::fcntl(fd_, F_GETFL);
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  if (flags < 0 || (flags & O_APPEND) != 0 || offset != status.st_size) return;
  // A reservation that fails (a full disk) may have taken some blocks all
  // the same: they are given back as those of one that succeeded.
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, offset, static_cast<off_t>(bytes));
  reservedEnd_ = std::max(reservedEnd_, static_cast<uint64_t>(offset) + bytes);
}

void BackgroundWriter::releaseReserve() {
  if (reservedEnd_ == 0) return;
  const uint64_t end = reservedEnd_;
  reservedEnd_ = 0;
  // Cutting the file at its own size gives back the blocks reserved past
  // it, which a short or failed output leaves unwritten.
  struct stat status;
  if (::fstat(fd_, &status) == 0 && static_cast<uint64_t>(status.st_size) < end)
    (void)!::ftruncate(fd_, status.st_size);
}
