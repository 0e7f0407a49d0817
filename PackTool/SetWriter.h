#pragma once
// The set writer of squashing: one squashed set written so that it appears
// whole or not at all (AtomicSet), and the one way every squash form writes a
// scan into a set (writeSet), each failure reported as the message that ends
// the run.
//
// Each file of the set is written under a temporary name in the set's own
// directory (hidden, and not ending in a set suffix, so no reader takes it for
// a set) and registered for clean-up (PackTool/TempFiles.h). commit() renames
// them into place only once all were written and closed without error, under
// the set lock (Misc/SetLock.h): the extra file (Misc/SetExtras.h) first, then
// the packed bases, then the record index, and the valid regions last; a part
// the new set lacks (the record index, the extra file) has the old set's file
// removed in its place in that order. A reader that goes by the valid-region
// files (the size report) never sees a set before it is complete, and an extra
// file that does not belong to the three files beside it tells so by its
// stamp (stampOfWrittenParts()). An existing set of that name stays exactly as it was until the
// commit, and is left so on any failure before it. Concurrent writers of one
// name each commit a whole set under the lock: the last one wins.
//
// Each temporary file is held under an exclusive flock from its creation until
// it is renamed or removed, so that removeAbandonedTempFiles() can tell the
// temporary files of a writer that was killed (the lock went with it) from
// those of a writer at work.
//
// One object per set; objects on different threads are independent. Nothing
// here prints or ends the process: every call reports failure to its caller.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "Misc/SetExtras.h"
#include "Misc/SquashedSet.h"
#include "PackTool/SquashTextScan.h"
#include "PackTool/TempFiles.h"

// True when `path` may be replaced: no file there, or one this process may
// write that is not a directory. It is only looked at, so nothing watching it
// sees an open.
bool canReplace(const std::string& path);

// Creates a new temporary file beside `finalPath` (DIR/.NAME.TAG: hidden, not
// ending in a set suffix, in the same file system so that a rename puts it in
// place), registered in `registration` for clean-up and held under an
// exclusive flock (see removeAbandonedTempFiles()) for as long as a descriptor
// of it is open. Returns its descriptor and sets `tempPath`, or -1 when it
// cannot be created.
int createTemporaryFile(const std::string& finalPath, TempFileRegistration& registration, std::string& tempPath);

enum class SetPart { packedBases, validRegions, recordIndex, extras };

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

  // True once open() made the part's temporary file, until commit() or discard().
  bool isOpen(SetPart part) const { return file(part).fd >= 0; }

  // Appends `size` bytes to the part, hashing them (contentHash) as written.
  // Once a write fails, the part stays failed. A large piece has its blocks
  // reserved first: a file written into reserved blocks needs no flush when
  // it is renamed over an existing one, which the file system otherwise
  // starts at once, so replacing a set costs what writing a new one does.
  bool write(SetPart part, const void* data, size_t size);

  // As write(), but the caller hashes the bytes (in the same order, perhaps
  // on another thread meanwhile) and hands the hasher over with
  // takeContentHash() before the stamp is taken. For a part written by these
  // alone.
  bool writeHashedByCaller(SetPart part, const void* data, size_t size);
  // The hasher of every byte written to the part (see writeHashedByCaller()).
  void takeContentHash(SetPart part, const ContentHasher& hasher) { file(part).hasher = hasher; }

  // The size, content hash, device and inode (of the temporary file, which
  // the rename keeps) of the packed bases, valid regions and record index as
  // written so far; a part that is not open is all 0 (hasRecordIndex tells
  // whether the index is). Call once they are whole, before commit().
  SetStamp stampOfWrittenParts() const;
  // The content hash of each `blockSize`-byte block (blockHashesOf()) of the
  // part as written so far; none for a part not open. False when the
  // written file cannot be read back.
  bool blockHashesOf(SetPart part, uint32_t blockSize, std::vector<uint64_t>& hashes) const;

  // Closes every open part and puts the set in place (see above). A set
  // without a record index loses any index of the old set. False when a
  // write, a close or a rename failed, with `failedPart` naming the part; the
  // temporary files are gone then and the old set is unchanged, except after
  // a failed rename, when the parts renamed before it are the new ones.
  bool commit(SetPart& failedPart);

  // Closes and removes the temporary files.
  void discard();

  // The line a squash fails with after commit() failed at `failedPart`:
  // "Error in squash: could not write file PATH", or lockTimeoutMessage()
  // when another process held the set lock too long.
  std::string commitFailureMessage(SetPart failedPart) const;

 private:
  struct File {
    std::string finalPath;
    std::string tempPath;
    TempFileRegistration registration;
    int fd = -1;
    int lockFd = -1;  // a duplicate of fd, open until the rename: it keeps the lock
    bool failed = false;
    uint64_t written = 0;
    ContentHasher hasher;
  };
  static constexpr int partCount = 4;
  File& file(SetPart part) { return files_[static_cast<int>(part)]; }
  const File& file(SetPart part) const { return files_[static_cast<int>(part)]; }
  bool closeAll(SetPart& failedPart);
  bool renameIntoPlace(SetPart& failedPart);
  static bool writeHashing(File& f, const void* data, size_t size);
  bool append(SetPart part, const void* data, size_t size, bool hashing);
  static void releaseLock(File& f);
  static void discardPart(File& f);
  FileStamp stampOf(SetPart part) const;

  std::string basePath_;
  File files_[partCount];
  bool lockTimedOut_ = false;
};

// Removes the temporary files of set writers that are gone (killed before
// they could clean up) from `directory`: the hidden .NAME.SUFFIX.TAG files
// that AtomicSet writes, whose lock nobody holds. Those of a live writer stay,
// and so does every other file. Quietly does nothing where the directory
// cannot be read.
void removeAbandonedTempFiles(const std::string& directory);

// Removes the temporary files that writers of the single file `finalPath`
// (AtomicFile, -o) left when they were killed: DIR/.NAME.TAG, whose lock
// nobody holds. Every other file stays.
void removeAbandonedTempFilesOf(const std::string& finalPath);

// A set whose files passed the full check against its extra file's stamp but
// are other instances than those it names (a copy: every open would hash it
// whole) gets its extra file written again, stamped for the files it has now
// (restampedSetExtras()): under a temporary name, renamed over BASE.extra
// under the set lock once the files there are still the ones checked. True
// when it was stamped again; false, with nothing changed, when the set needs
// none, the directory may not be written, or a squash replaced the set
// meanwhile.
bool restampCopiedSet(const SquashedSet& set);

// The largest set file a squash writes: readers take sizes and offsets as
// 32-bit signed numbers.
inline constexpr uint64_t largestSetFile = (uint64_t{1} << 31) - 1;

// The message that refuses to write `part` of `set` at `bytes` bytes, more
// than largestSetFile: "Error in squash: set file too large PATH"; nothing
// for a size that fits. Every file of a set is held to it before the set is
// committed, so that no set is written that its readers would refuse.
std::optional<std::string> oversizedSetFile(const AtomicSet& set, SetPart part, uint64_t bytes);

// The .vld of a comment line of `commentLength` bytes and `regionCount`
// region records, and the .idx of `indexBytes`, checked with oversizedSetFile.
std::optional<std::string> oversizedScanOutput(const AtomicSet& set, size_t commentLength, size_t regionCount,
                                               size_t indexBytes);

// The limits of a scan that becomes a set (with its record index when
// `indexed`, else with its records joined; with its extra file when
// `withExtras`): the regions, index bytes and least extra-file bytes past
// which no comment line lets its .vld, .idx or extra file fit
// largestSetFile. writeSet() refuses a scan that stopped at them as
// oversizedScanOutput() or the extra file's check would the whole one.
ScanLimits setScanLimits(bool indexed, bool withExtras);

// "Error in squash: could not write file PATH" for `part` of `set`.
std::string failedWrite(const AtomicSet& set, SetPart part);

// Opens the parts every set has, the packed bases and the valid regions:
// "Error in squash: could not open file PATH" when one cannot be.
std::optional<std::string> openSetParts(AtomicSet& set);

// The packed bases of `set` as the destination of a scan's words: the words
// written as they come, and their hasher taken as the part's content hash.
struct PackedBasesOutput {
  WordsWriter writeWords;
  HashedAside hashedAside;
};
PackedBasesOutput packedBasesOutput(AtomicSet& set);

// The records of a text squashed as one record: the first one's header, the
// lengths added up, the runs of all joined.
ExtraRecords joinedRecords(const ExtraRecords& records);

// What a set holds beside its packed bases and valid regions.
struct SetContents {
  // A record index when the scan found more than one record (the default
  // form); otherwise the set holds one record, whatever '>' the text has.
  bool recordIndex = false;
  bool extras = true;
  // Called once the record index is open, before it is written.
  std::function<void()> indexOpened;
};

// Writes the comment line `commentLine` (without its line feed) and the
// words, regions, index and records of `scan` (the words and regions turned
// little-endian) into `set`, whose packed bases and valid regions are open
// (with the words handed on during the scan, if any, written), and commits
// it. Every file is checked against largestSetFile before anything is
// written. Returns the failure's message (a set file too large, a part that
// could not be opened or written, a failed commit), or nothing.
std::optional<std::string> writeSet(AtomicSet& set, SquashScan& scan, std::string_view commentLine,
                                    const SetContents& contents);
