#pragma once
// Output to a descriptor in large buffers, written by a thread of its own
// while the caller fills the next one, so that producing the bytes and
// copying them into the page cache or a pipe run side by side. A buffer is
// either filled by the caller (buffer(), then submit(size)) or handed over
// with the function that fills it (submit(fill)): such functions run on
// threads of their own, several at once, so that the writing thread, whose
// copy into the page cache is what an output cannot go below, never waits
// for bytes to be made; it fills the next buffer itself when no filling
// thread has taken it (all busy, or short of processors on a loaded
// machine). Whoever fills them, the buffers reach the descriptor
// whole and in the order they were handed over.
//
// With one thread, or for an output of a single buffer, every buffer is
// filled and written on the calling thread as it is handed over: no thread
// is started before a second buffer is handed over, so small outputs cost
// nothing more.
//
// Nothing here prints or ends the process: failures are returned.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundWriter {
 public:
  // Fills at most bufferSize() bytes from `out` on and returns how many.
  using Fill = std::function<size_t(char* out)>;

  // Writes to `fd` through buffers of `bufferSize` bytes; `threads` > 1
  // lets a writing thread, and threads - 1 filling threads (at most 4), run
  // beside the caller.
  BackgroundWriter(int fd, size_t bufferSize, unsigned threads);
  // Waits for the writes handed over (use finish() to learn their outcome).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  size_t bufferSize() const { return bufferSize_; }
  // The buffer to fill next: bufferSize() bytes, the caller's until submit().
  char* buffer();
  // Hands the first `filled` bytes of buffer() over to be written, and makes
  // another buffer current. False once any write failed.
  bool submit(size_t filled);
  // Hands a buffer over to be filled by `fill` and then written; buffer() is
  // not touched. The thread that runs `fill` takes the caller's notes of the
  // mappings it reads (PackTool/TempFiles.h). False once any write failed.
  bool submit(Fill fill);
  // True when submit(fill) runs its function on another thread.
  bool fillsOnThreads() const { return fillerCount_ > 0; }
  // Waits until every function handed over has run, so that what they read
  // may go away; their buffers may still be waiting to be written.
  void waitUntilFilled();
  // Reserves room for the next `bytes` bytes (8 MiB or more) when the
  // descriptor is a regular file, which spares the file system the work of
  // finding blocks for each page as it is written, and a truncated file its
  // flush when it is closed. The room starts where the file ends: with
  // buffers handed over and not yet written, it covers less of the next
  // bytes, never more than the output. Changes neither what is written nor
  // the file's size; blocks not written by finish() (or by a failed write)
  // are given back then.
  void reserve(uint64_t bytes);
  // Waits until everything handed over is written. False when a write failed.
  bool finish();

 private:
  enum class State { free, toFill, filling, toWrite };
  struct Slot {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    Fill fill;
    State state = State::free;
  };

  bool threaded() const { return !fillThreads_.empty() || writer_.joinable(); }
  bool handOver(size_t filled, Fill fill);
  bool enqueue(size_t filled, Fill fill);
  // Without threads: fills and writes the current buffer right here.
  bool writeHere(size_t filled, const Fill& fill);
  void startThreads();
  // Waits until the slot of the next hand-over is free.
  void waitForFreeSlot(std::unique_lock<std::mutex>& lock);
  Slot& slotOf(uint64_t sequence) { return slots_[sequence % slots_.size()]; }
  // Moves nextToFill_ to the oldest buffer still to be filled; false when none is.
  bool fillWaiting();
  void writeLoop();
  void fillLoop();
  // Runs the fill of `slot` (taken by this thread) with the lock released.
  void fillHere(Slot& slot, std::unique_lock<std::mutex>& lock);
  void releaseReserve();

  const int fd_;
  const size_t bufferSize_;
  const unsigned fillerCount_;  // 0: everything on the calling thread
  std::vector<Slot> slots_;
  uint64_t handedOver_ = 0;  // buffers handed over; the next one is slotOf(handedOver_)
  uint64_t written_ = 0;     // buffers written (or skipped after a failure)
  uint64_t nextToFill_ = 0;  // the oldest buffer whose fill may not have started
  unsigned filling_ = 0;     // fills running
  bool failed_ = false;
  bool stopping_ = false;
  uint64_t reservedEnd_ = 0;  // where the reserved room ends; 0: none
  std::mutex mutex_;
  std::condition_variable toFill_, toWrite_, freed_;
  std::thread writer_;
  std::vector<std::thread> fillThreads_;
};
