#include "PackTool/BackgroundWriter.h"

#include "Misc/OutputFile.h"

BackgroundWriter::BackgroundWriter(int fd, size_t bufferSize, unsigned threads)
    : fd_(fd), bufferSize_(bufferSize), threaded_(threads > 1) {
  buffers_[0].reset(new char[bufferSize_]);
}

BackgroundWriter::~BackgroundWriter() {
  finish();
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  writer_.join();
}

bool BackgroundWriter::submit(size_t filled) {
  if (!threaded_ || !submitted_) {
    // The first buffer, or every one without a thread: written right here.
    submitted_ = true;
    if (!failed_ && filled > 0 && !writeFully(fd_, buffers_[current_].get(), filled)) failed_ = true;
    if (threaded_) current_ = 1;
    if (threaded_ && !buffers_[1]) buffers_[1].reset(new char[bufferSize_]);
    return !failed_;
  }
  if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
  std::unique_lock lock(mutex_);
  sizes_[current_] = filled;
  ++pending_;
  current_ = (current_ + 1) % bufferCount;
  changed_.notify_all();
  changed_.wait(lock, [&] { return pending_ < bufferCount; });
  if (!buffers_[current_]) buffers_[current_].reset(new char[bufferSize_]);
  return !failed_;
}

bool BackgroundWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pending_ == 0; });
  return !failed_;
}

void BackgroundWriter::writeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || pending_ > 0; });
    if (pending_ == 0) return;
    const int oldest = (current_ - pending_ + bufferCount) % bufferCount;
    const bool skip = failed_;
    lock.unlock();
    const bool written = skip || sizes_[oldest] == 0 || writeFully(fd_, buffers_[oldest].get(), sizes_[oldest]);
    lock.lock();
    if (!written) failed_ = true;
    --pending_;
    changed_.notify_all();
  }
}
