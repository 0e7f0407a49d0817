#pragma once
// Output to a descriptor in large buffers, written by a thread of its own
// while the caller fills the next one, so that producing the bytes and
// copying them into the page cache or a pipe run side by side. The bytes
// reach the descriptor whole and in order.
//
// With one thread, or for an output of a single buffer, every buffer is
// written on the calling thread as it is handed over: no thread is started
// before a second buffer is handed over, so small outputs cost nothing more.
//
// Nothing here prints or ends the process: failures are returned.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class BackgroundWriter {
 public:
  // Writes to `fd` through buffers of `bufferSize` bytes; `threads` > 1
  // lets a writing thread run beside the caller.
  BackgroundWriter(int fd, size_t bufferSize, unsigned threads);
  // Waits for the writes handed over (use finish() to learn their outcome).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  size_t bufferSize() const { return bufferSize_; }
  // The buffer to fill next: bufferSize() bytes, the caller's until submit().
  char* buffer() { return buffers_[current_].get(); }
  // Hands the first `filled` bytes of buffer() over to be written, and makes
  // another buffer current. False once any write failed.
  bool submit(size_t filled);
  // Waits until everything handed over is written. False when a write failed.
  bool finish();

 private:
  static constexpr int bufferCount = 3;
  void writeLoop();

  const int fd_;
  const size_t bufferSize_;
  const bool threaded_;
  std::unique_ptr<char[]> buffers_[bufferCount];
  size_t sizes_[bufferCount] = {};
  int current_ = 0;    // the buffer the caller fills
  int pending_ = 0;    // buffers handed over and not yet written, oldest at current_ - pending_
  bool submitted_ = false;  // a buffer went out before: the next one starts the thread
  bool failed_ = false;
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread writer_;
};
