#pragma once
// Clean-up of the tool's temporary files when the process ends early.
//
// Every temporary output is registered here from the moment it is created
// until it has been renamed into place or removed. Whatever ends the process
// (exit through fail(), SIGINT, SIGTERM, SIGHUP, or SIGBUS from a mapped file
// that shrank) removes the registered files first, so a failed run leaves no
// partial file behind and no existing output changed.
//
// Safe with several threads writing several sets at once: the registry is a
// fixed table of slots claimed with atomic operations, and the clean-up only
// reads slot states and calls unlink, which is async-signal-safe. A commit
// (the renames that put a set in place) is never cut half way: the clean-up
// waits for commits in flight and, once it has begun, no new commit starts.

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Installs the clean-up: an exit handler, handlers for SIGINT, SIGTERM, SIGHUP
// and SIGBUS, and SIGXFSZ ignored so that a write beyond the file size limit
// fails with an error instead of killing the process. Call once, early in
// main; the library installs none of this.
void installTempFileCleanup();

// Removes every registered temporary file now. Async-signal-safe.
void removeTempFiles();

// A registration of one temporary file path. Not copyable; the destructor
// unregisters (it does not remove the file).
class TempFileRegistration {
 public:
  TempFileRegistration() = default;
  ~TempFileRegistration() { release(); }
  TempFileRegistration(const TempFileRegistration&) = delete;
  TempFileRegistration& operator=(const TempFileRegistration&) = delete;

  // Registers `path`. False when the table is full, the path is too long, or
  // the process is already ending (the caller must then not create the file).
  bool claim(const std::string& path);
  // Unregisters the path.
  void release();
  // True once the process is ending: a file created since its claim may have
  // been missed by the clean-up, so its creator removes it itself.
  static bool processEnding();

 private:
  int slot_ = -1;
};

// While it lives, the clean-up neither starts nor removes files: the renames
// of one set run whole. Blocks SIGINT, SIGTERM and SIGHUP in this thread
// meanwhile (they are handled once it ends). entered() is false when the
// process is already ending: the caller must then not rename anything.
class CommitScope {
 public:
  CommitScope();
  ~CommitScope();
  CommitScope(const CommitScope&) = delete;
  CommitScope& operator=(const CommitScope&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
  sigset_t savedMask_;  // the thread's signal mask before
};

// While it lives, a SIGBUS in this thread at an address of the mapping
// begin[0..size) is taken for the mapped file shrinking under its reader: the
// process prints "Error in OPERATION: file changed while reading PATH",
// removes the temporary files and exits with status 1. Notes nest (one per
// mapping being read); any other SIGBUS keeps its default action.
class MappedReadNote {
 public:
  MappedReadNote(const char* operation, const std::string& path, const void* begin, size_t size);
  ~MappedReadNote();
  MappedReadNote(const MappedReadNote&) = delete;
  MappedReadNote& operator=(const MappedReadNote&) = delete;

  // The innermost note of this thread whose mapping holds `address`, or null.
  static const MappedReadNote* find(const void* address);
  // The innermost note of this thread, or null: what a helper thread it
  // starts adopts.
  static const MappedReadNote* innermost();
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  const char* begin_;
  const char* end_;
  const MappedReadNote* outer_;
};

// While it lives, the calling thread (a helper started by a reader of noted
// mappings) takes `notes`, the starting thread's MappedReadNote::innermost(),
// as its own: a SIGBUS in it at a noted mapping ends the run the same way.
// The notes must outlive the helper, which is joined before they end.
class AdoptedReadNotes {
 public:
  explicit AdoptedReadNotes(const MappedReadNote* notes);
  ~AdoptedReadNotes();
  AdoptedReadNotes(const AdoptedReadNotes&) = delete;
  AdoptedReadNotes& operator=(const AdoptedReadNotes&) = delete;

 private:
  const MappedReadNote* saved_;
};

// Runs work(0) to work(count - 1), each once and taken in that order, on
// `threads` threads started at construction (they begin once all are made),
// while the caller goes on; the destructor waits for them. The threads adopt the caller's read notes (see
// AdoptedReadNotes), which must outlive this object.
class HelperThreads {
 public:
  HelperThreads(size_t count, unsigned threads, std::function<void(size_t)> work);
  ~HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;

 private:
  std::function<void(size_t)> work_;
  size_t count_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> made_{false};  // every thread is made: they may start
  std::vector<std::thread> threads_;
};
