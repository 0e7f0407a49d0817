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

#include <string>

class SetLock {
 public:
  enum Mode { shared, exclusive };
  // Locks the directory that holds the set at `basePath` (the set's path
  // without suffix), waiting while another process holds it in a conflicting
  // mode.
  SetLock(const std::string& basePath, Mode mode);
  // Unlocks.
  ~SetLock();
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

 private:
  int fd_ = -1;
};
