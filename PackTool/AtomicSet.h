#pragma once
// Writes one squashed set so that it appears whole or not at all.
//
// Each file of the set is written under a temporary name in the set's own
// directory (hidden, and not ending in a set suffix, so no reader takes it for
// a set) and registered for clean-up (PackTool/TempFiles.h). commit() renames
// them into place only once all were written and closed without error, under
// the set lock (Misc/SetLock.h): the packed bases first, then the record index
// or the removal of a stale one, and the valid regions last, so a reader that
// goes by the valid-region files (the size report) never sees a set before it
// is complete. An existing set of that name stays exactly as it was until the
// commit, and is left so on any failure before it. Concurrent writers of one
// name each commit a whole set under the lock: the last one wins.
//
// One object per set; objects on different threads are independent. Nothing
// here prints or ends the process: every call reports failure to its caller.

#include <cstddef>
#include <string>

#include "PackTool/TempFiles.h"

enum class SetPart { packedBases, validRegions, recordIndex };

class AtomicSet {
 public:
  // `basePath` is the set's path without suffix (DIR/NAME).
  explicit AtomicSet(std::string basePath);
  // Removes the temporary files of a set that was not committed.
  ~AtomicSet();
  AtomicSet(const AtomicSet&) = delete;
  AtomicSet& operator=(const AtomicSet&) = delete;

  // The path the part will have once committed.
  const std::string& finalPath(SetPart part) const { return file(part).finalPath; }

  // Checks that the part's final file can be replaced (an existing one must be
  // writable and not a directory; it is not opened) and creates the
  // part's temporary file. False when either fails; nothing is changed then.
  bool open(SetPart part);

  // Appends `size` bytes to the part. Once a write fails, the part stays failed.
  // A large piece has its blocks reserved first: a file written into reserved
  // blocks needs no flush when it is renamed over an existing one, which the
  // file system otherwise starts at once, so replacing a set costs what
  // writing a new one does.
  bool write(SetPart part, const void* data, size_t size);

  // Closes every open part and puts the set in place (see above). A set
  // without a record index loses any index of the old set. False when a
  // write, a close or a rename failed, with `failedPart` naming the part; the
  // temporary files are gone then and the old set is unchanged, except after
  // a failed rename, when the parts renamed before it are the new ones.
  bool commit(SetPart& failedPart);

  // Closes and removes the temporary files.
  void discard();

 private:
  struct File {
    std::string finalPath;
    std::string tempPath;
    TempFileRegistration registration;
    int fd = -1;
    bool failed = false;
    size_t written = 0;
  };
  static constexpr int partCount = 3;
  File& file(SetPart part) { return files_[static_cast<int>(part)]; }
  const File& file(SetPart part) const { return files_[static_cast<int>(part)]; }
  bool closeAll(SetPart& failedPart);
  bool renameIntoPlace(SetPart& failedPart);

  std::string basePath_;
  File files_[partCount];
};
