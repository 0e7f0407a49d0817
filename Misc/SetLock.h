#pragma once
// The lock that makes replacing a squashed set look atomic to its readers.
//
// A set is three files, replaced one rename at a time. A writer holds the
// lock exclusively for those renames (and for removing a stale record index);
// a reader that opens both the packed-base and the valid-region file holds it
// shared while it opens them. Both files, once open, are the old set or the
// new one, never a mix. The lock is an advisory flock on the set's directory,
// so it costs nothing on disk; it is held for microseconds. A directory that
// cannot be opened for reading is used without the lock.
//
// Anyone who may open the directory may hold the lock, for as long as they
// like: the wait is bounded. A lock not had at once is asked for again and
// again for up to setLockPatience, with one line on standard error saying
// what is waited for (also in a quiet run) once setLockQuietWait has gone
// by; then the lock is given up (timedOut()). A reader that
// can check the set's stamp goes on without it; one that cannot, and a
// writer, fail with lockTimeoutMessage().

#include <chrono>
#include <string>

inline constexpr std::chrono::seconds setLockPatience{20};
inline constexpr std::chrono::seconds setLockQuietWait{1};

class SetLock {
 public:
  enum Mode { shared, exclusive };
  // Locks the directory that holds the set at `basePath` (the set's path
  // without suffix), waiting at most setLockPatience while another process
  // holds it in a conflicting mode. `waiter` names the operation in the
  // waiting line ("WAITER: waiting for the set lock of DIR, held by another
  // process").
  SetLock(const std::string& basePath, Mode mode, const char* waiter = "SetLock");
  // Unlocks.
  ~SetLock();
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

  // True when another process held the lock for all of setLockPatience: it is not held.
  bool timedOut() const { return timedOut_; }

 private:
  int fd_ = -1;
  bool timedOut_ = false;
};

// "Error in OPERATION: the set lock of DIR was held by another process for
// N seconds" for the set at `basePath`.
std::string lockTimeoutMessage(const char* operation, const std::string& basePath);
