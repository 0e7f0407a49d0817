#include "PackTool/SetWriter.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SetLock.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/detail/InputStream.h"
#include "PackTool/SquashParallelScan.h"

using namespace packutils::detail;

namespace {

constexpr SetPart allParts[] = {SetPart::packedBases, SetPart::validRegions, SetPart::recordIndex, SetPart::extras};
// Renamed in this order: the extra file first, the valid regions last (see the header).
constexpr SetPart renameOrder[] = {SetPart::extras, SetPart::packedBases, SetPart::recordIndex, SetPart::validRegions};

const char* suffixOf(SetPart part) {
  switch (part) {
    case SetPart::packedBases: return packedBasesSuffix;
    case SetPart::validRegions: return validRegionsSuffix;
    case SetPart::recordIndex: return recordIndexSuffix;
    case SetPart::extras: return setExtrasSuffix;
  }
  return "";
}

// Parts a set may lack: the old set's file goes when the new set has none.
bool isOptional(SetPart part) { return part == SetPart::recordIndex || part == SetPart::extras; }

constexpr size_t tagLength = 8;
// A longer final name is cut to this in its temporary name.
constexpr size_t longestKeptName = 200;
constexpr char tagLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Distinct across threads and processes: pid, a process-wide counter and the
// clock, mixed into tagLength characters.
std::string uniqueTag() {
  static std::atomic<uint64_t> counter{0};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ (counter.fetch_add(1) << 20) ^
               static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32);
  x ^= x >> 31;
  x *= 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  std::string tag;
  for (size_t i = 0; i < tagLength; ++i, x /= 62) tag += tagLetters[x % 62];
  return tag;
}

// DIR/.NAME.SUFFIX.TAG: hidden, in the same file system as the final file (so
// the rename cannot fail for crossing one), and within the name length limit.
std::string tempPathFor(const std::string& finalPath) {
  size_t slash = finalPath.rfind('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string name = finalPath.substr(nameStart, longestKeptName);
  return finalPath.substr(0, nameStart) + "." + name + "." + uniqueTag();
}

// True for a name that tempPathFor() gives: ".", a set file's name, ".", a tag.
bool isTempFileName(std::string_view name) {
  if (name.size() < 2 + tagLength || name[0] != '.') return false;
  const std::string_view tag = name.substr(name.size() - tagLength);
  if (name[name.size() - tagLength - 1] != '.' || tag.find_first_not_of(tagLetters) != std::string_view::npos) {
    return false;
  }
  const std::string_view setFile = name.substr(1, name.size() - tagLength - 2);
  for (const char* suffix : {packedBasesSuffix, validRegionsSuffix, recordIndexSuffix, setExtrasSuffix}) {
    if (setFile.size() > std::string_view(suffix).size() && setFile.ends_with(suffix)) return true;
  }
  return false;
}

// Whether the file `name` in `directory` is still the one open as `fd`.
bool stillNamed(int directory, const char* name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Locks the new temporary file `fd`, and checks that `path` still names it.
// A file system that refuses flock altogether (some cluster file systems are
// mounted so) gives the file no lock: it is written unlocked, as the set lock
// is then skipped too, and the clean-up, which cannot lock it either, leaves it.
bool holdLock(int fd, const std::string& path) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;  // a clean-up holds it
  return stillNamed(AT_FDCWD, path.c_str(), fd);
}

}  // namespace

// It takes two looks, and a concurrent squash of the same name may remove the
// file (a stale record index) between them: a file gone at either look is a
// name free to take.
bool canReplace(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno == ENOENT;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  return !S_ISDIR(info.st_mode);
}

int createTemporaryFile(const std::string& finalPath, TempFileRegistration& registration, std::string& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = tempPathFor(finalPath);
    if (!registration.claim(temp)) return -1;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 && !holdLock(fd, temp)) {
      // A clean-up took the new file for abandoned before it was locked: it removes it.
      ::close(fd);
      registration.release();
      continue;
    }
    if (fd >= 0 && TempFileRegistration::processEnding()) {
      // The clean-up may have run between the claim and the creation.
      ::close(fd);
      ::unlink(temp.c_str());
      registration.release();
      return -1;
    }
    if (fd >= 0) {
      tempPath = std::move(temp);
      return fd;
    }
    registration.release();
    if (errno != EEXIST) return -1;
  }
  return -1;
}

namespace {

// True for a name that tempPathFor() gives for a file named `name`.
bool isTempFileNameOf(std::string_view tempName, std::string_view name) {
  return tempName.size() == name.size() + 2 + tagLength && tempName[0] == '.' && tempName.substr(1).starts_with(name) &&
         tempName[name.size() + 1] == '.' &&
         tempName.substr(name.size() + 2).find_first_not_of(tagLetters) == std::string_view::npos;
}

// Removes the files of `directory` whose name `isTemporary` accepts and whose
// lock nobody holds.
template <typename Predicate>
void removeUnlockedFiles(const std::string& directory, Predicate isTemporary) {
  OpenDirectory entries(::opendir(directory.c_str()));
  if (!entries) return;
  const int dir = ::dirfd(entries.get());
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!isTemporary(std::string_view(entry->d_name))) continue;
    const int fd = ::openat(dir, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // Free to lock: its writer is gone. Removed only while it is still the file locked.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        stillNamed(dir, entry->d_name, fd)) {
      ::unlinkat(dir, entry->d_name, 0);
    }
    ::close(fd);
  }
}

}  // namespace

void removeAbandonedTempFiles(const std::string& directory) { removeUnlockedFiles(directory, isTempFileName); }

void removeAbandonedTempFilesOf(const std::string& finalPath) {
  const size_t slash = finalPath.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : finalPath.substr(0, slash + 1);
  const std::string name = finalPath.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name.size() > longestKeptName) return;
  removeUnlockedFiles(directory, [&](std::string_view entry) { return isTempFileNameOf(entry, name); });
}

AtomicSet::AtomicSet(std::string basePath) : basePath_(std::move(basePath)) {
  for (SetPart part : allParts) file(part).finalPath = basePath_ + suffixOf(part);
}

AtomicSet::~AtomicSet() { discard(); }

bool AtomicSet::open(SetPart part) {
  File& f = file(part);
  if (f.fd >= 0 || !canReplace(f.finalPath)) return false;
  f.fd = createTemporaryFile(f.finalPath, f.registration, f.tempPath);
  f.failed = false;
  f.written = 0;
  f.hasher = ContentHasher();
  if (f.fd < 0) return false;
  f.lockFd = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 0);
  if (f.lockFd < 0) {
    discardPart(f);
    return false;
  }
  return true;
}

bool AtomicSet::write(SetPart part, const void* data, size_t size) { return append(part, data, size, true); }

bool AtomicSet::writeHashedByCaller(SetPart part, const void* data, size_t size) {
  return append(part, data, size, false);
}

bool AtomicSet::append(SetPart part, const void* data, size_t size, bool hashing) {
  File& f = file(part);
  if (f.fd < 0 || f.failed) return false;
  if (size == 0) return true;  // nothing to hash or write, from wherever `data` points
  // Only a help: where the file system cannot reserve, the write goes on as it would.
  constexpr size_t smallestReserved = size_t{64} << 10;
  if (size >= smallestReserved) {
    (void)::fallocate(f.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(f.written), static_cast<off_t>(size));
  }
  if (hashing ? !writeHashing(f, data, size) : !writeFully(f.fd, data, size)) {
    f.failed = true;
    return false;
  }
  f.written += size;
  return true;
}

bool AtomicSet::writeHashing(File& f, const void* data, size_t size) {
  // A large piece is hashed on a helper thread while it is written, so that
  // the hash costs next to no time beside the write.
  constexpr size_t hashedAside = size_t{4} << 20;
  if (size >= hashedAside) {
    try {
      std::thread hashing([&] { f.hasher.update(data, size); });
      const bool written = writeFully(f.fd, data, size);
      hashing.join();
      return written;
    } catch (const std::system_error&) {  // no thread to be had: one after the other
    }
  }
  if (!writeFully(f.fd, data, size)) return false;
  f.hasher.update(data, size);
  return true;
}

FileStamp AtomicSet::stampOf(SetPart part) const {
  const File& f = file(part);
  FileInstance instance;
  if (f.fd < 0 || !readFileInstance(f.fd, instance)) return {};
  return {f.written, f.hasher.finish(), instance.device, instance.inode, instance.modified, instance.born};
}

bool AtomicSet::blockHashesOf(SetPart part, uint32_t blockSize, std::vector<uint64_t>& hashes) const {
  const File& f = file(part);
  hashes.clear();
  if (f.fd < 0) return true;
  if (f.written == 0) return true;
  // Read back from the file as written (still in the page cache): the
  // writers hand their bytes over in pieces of any size, on any thread.
  MappedFile written;
  if (!written.open(f.tempPath) || !written.map() || written.mappedSize() != f.written) return false;
  hashes = ::blockHashesOf(written.begin(), written.mappedSize(), blockSize);
  return true;
}

SetStamp AtomicSet::stampOfWrittenParts() const {
  SetStamp stamp;
  stamp.packedBases = stampOf(SetPart::packedBases);
  stamp.validRegions = stampOf(SetPart::validRegions);
  stamp.hasRecordIndex = file(SetPart::recordIndex).fd >= 0;
  stamp.hasInstances = true;
  stamp.recordIndex = stampOf(SetPart::recordIndex);
  return stamp;
}

bool AtomicSet::closeAll(SetPart& failedPart) {
  bool allWritten = true;
  for (SetPart part : allParts) {
    File& f = file(part);
    if (f.fd < 0) continue;
    bool closed = ::close(f.fd) == 0;
    f.fd = -1;
    if ((f.failed || !closed) && allWritten) {
      failedPart = part;
      allWritten = false;
    }
  }
  return allWritten;
}

bool AtomicSet::renameIntoPlace(SetPart& failedPart) {
  // The lock is taken before the commit scope: a signal while waiting for it
  // (a reader or another writer holds it) ends the run with the old set as it
  // was, and the clean-up of other threads never waits for this lock.
  SetLock lock(basePath_, SetLock::exclusive, "squash");
  lockTimedOut_ = lock.timedOut();
  if (lockTimedOut_) {
    failedPart = SetPart::validRegions;
    return false;
  }
  CommitScope scope;
  if (!scope.entered()) {  // the process is ending: leave the old set
    failedPart = SetPart::validRegions;
    return false;
  }
  for (SetPart part : renameOrder) {
    File& f = file(part);
    if (f.tempPath.empty()) {
      // No such part in the new set: the old one's goes with it (a directory
      // of that name is no set file and stays).
      if (isOptional(part) && ::unlink(f.finalPath.c_str()) != 0 && errno != ENOENT && errno != EISDIR) {
        failedPart = part;
        return false;
      }
      continue;
    }
    if (::rename(f.tempPath.c_str(), f.finalPath.c_str()) != 0) {
      failedPart = part;
      return false;
    }
    f.tempPath.clear();
    f.registration.release();
    releaseLock(f);
  }
  return true;
}

void AtomicSet::releaseLock(File& f) {
  if (f.lockFd >= 0) ::close(f.lockFd);
  f.lockFd = -1;
}

bool AtomicSet::commit(SetPart& failedPart) {
  bool committed = closeAll(failedPart) && renameIntoPlace(failedPart);
  if (!committed) discard();
  return committed;
}

void AtomicSet::discard() {
  for (File& f : files_) discardPart(f);
}

void AtomicSet::discardPart(File& f) {
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
  if (!f.tempPath.empty()) ::unlink(f.tempPath.c_str());
  f.tempPath.clear();
  f.registration.release();
  releaseLock(f);
}

namespace {

// Whether `path` names the very file instance `stamp` does.
bool namesInstance(const std::string& path, const FileStamp& stamp) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  FileInstance instance;
  const bool same = readFileInstance(fd, instance) && instance.device == stamp.device &&
                    instance.inode == stamp.inode && instance.modified == stamp.modified &&
                    instance.born == stamp.born;
  ::close(fd);
  return same;
}

}  // namespace

bool restampCopiedSet(const SquashedSet& set) {
  if (!set.hasExtras() || set.stampNamesOpenedFiles()) return false;
  const std::string& base = set.basePath();
  const SetStamp stamp = set.stampOfOpenedFiles();
  const std::string bytes = restampedSetExtras(set.mappedFiles().extras, stamp);
  const std::string extrasPath = base + setExtrasSuffix;
  TempFileRegistration registration;
  std::string tempPath;
  const int fd = createTemporaryFile(extrasPath, registration, tempPath);
  if (fd < 0) return false;
  const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // keeps the temporary file's lock until the rename
  bool done = lockFd >= 0 && writeFully(fd, bytes.data(), bytes.size());
  done = ::close(fd) == 0 && done;
  if (done) {
    SetLock lock(base, SetLock::exclusive, "verify");
    CommitScope scope;
    done = !lock.timedOut() && scope.entered() && namesInstance(base + packedBasesSuffix, stamp.packedBases) &&
           namesInstance(base + validRegionsSuffix, stamp.validRegions) &&
           (!stamp.hasRecordIndex || namesInstance(base + recordIndexSuffix, stamp.recordIndex)) &&
           ::rename(tempPath.c_str(), extrasPath.c_str()) == 0;
  }
  if (!done) ::unlink(tempPath.c_str());
  registration.release();
  if (lockFd >= 0) ::close(lockFd);
  return done;
}

std::string AtomicSet::commitFailureMessage(SetPart failedPart) const {
  if (lockTimedOut_) return lockTimeoutMessage("squash", basePath_);
  return "Error in squash: could not write file " + finalPath(failedPart);
}

std::optional<std::string> oversizedSetFile(const AtomicSet& set, SetPart part, uint64_t bytes) {
  if (bytes <= largestSetFile) return std::nullopt;
  return "Error in squash: set file too large " + set.finalPath(part);
}

std::optional<std::string> oversizedScanOutput(const AtomicSet& set, size_t commentLength, size_t regionCount,
                                               size_t indexBytes) {
  const uint64_t regionBytes = uint64_t{commentLength} + 1 + uint64_t{regionCount} * sizeof(ValidRegion);
  if (auto refusal = oversizedSetFile(set, SetPart::validRegions, regionBytes)) return refusal;
  return oversizedSetFile(set, SetPart::recordIndex, indexBytes);
}

ScanLimits setScanLimits(bool indexed, bool withExtras) {
  return {.regions = largestSetFile / sizeof(ValidRegion),
          .indexBytes = indexed ? largestSetFile : UINT64_MAX,
          .extrasBytes = withExtras ? largestSetFile : UINT64_MAX,
          .recordsJoined = !indexed};
}

std::string failedWrite(const AtomicSet& set, SetPart part) {
  return "Error in squash: could not write file " + set.finalPath(part);
}

namespace {

std::string failedOpen(const AtomicSet& set, SetPart part) {
  return "Error in squash: could not open file " + set.finalPath(part);
}

// The extra file of `records`, stamped with the parts written so far, which
// are whole.
std::optional<std::string> writeExtras(AtomicSet& set, const ExtraRecords& records) {
  if (auto refusal = oversizedSetFile(set, SetPart::extras, setExtrasSize(records))) return refusal;
  if (!set.open(SetPart::extras)) return failedOpen(set, SetPart::extras);
  SetFileBlocks blocks;
  for (auto [part, hashes] : {std::pair{SetPart::packedBases, &blocks.packedBases},
                              std::pair{SetPart::validRegions, &blocks.validRegions},
                              std::pair{SetPart::recordIndex, &blocks.recordIndex}})
    if (!set.blockHashesOf(part, blocks.blockSize, *hashes)) return failedWrite(set, part);
  const std::string bytes = encodeSetExtras(set.stampOfWrittenParts(), records, &blocks);
  if (!set.write(SetPart::extras, bytes.data(), bytes.size())) return failedWrite(set, SetPart::extras);
  return std::nullopt;
}

std::optional<std::string> writeIndex(AtomicSet& set, const SquashScan& scan, const SetContents& contents) {
  if (!set.open(SetPart::recordIndex)) return failedOpen(set, SetPart::recordIndex);
  if (contents.indexOpened) contents.indexOpened();
  if (!set.write(SetPart::recordIndex, scan.index.data(), scan.index.size())) {
    return failedWrite(set, SetPart::recordIndex);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> openSetParts(AtomicSet& set) {
  for (SetPart part : {SetPart::packedBases, SetPart::validRegions}) {
    if (!set.open(part)) return failedOpen(set, part);
  }
  return std::nullopt;
}

PackedBasesOutput packedBasesOutput(AtomicSet& set) {
  return {[&set](const uint32_t* words, size_t count) {
            return set.writeHashedByCaller(SetPart::packedBases, words, count * sizeof(uint32_t));
          },
          [&set](const ContentHasher& hasher) { set.takeContentHash(SetPart::packedBases, hasher); }};
}

ExtraRecords joinedRecords(const ExtraRecords& records) {
  ExtraRecords joined;
  joined.add(records.front());
  for (size_t i = 1; i < records.size(); ++i) joined.continueLast(records[i]);
  return joined;
}

std::optional<std::string> writeSet(AtomicSet& set, SquashScan& scan, std::string_view commentLine,
                                    const SetContents& contents) {
  checkPrecondition(scan.stopped != ScanStop::header, "a scan stopped at a long header is refused by its reader");
  if (scan.stopped != ScanStop::none) {
    const SetPart part = scan.stopped == ScanStop::regions ? SetPart::validRegions
                         : scan.stopped == ScanStop::index ? SetPart::recordIndex
                                                           : SetPart::extras;
    return oversizedSetFile(set, part, UINT64_MAX);
  }
  const bool indexed = contents.recordIndex && scan.indexEntries > 0;
  if (auto refusal = oversizedScanOutput(set, commentLine.size(), scan.regions.size(), indexed ? scan.index.size() : 0)) {
    return refusal;
  }
  std::string comment(commentLine);
  comment += '\n';
  if (!set.write(SetPart::validRegions, comment.data(), comment.size())) return failedWrite(set, SetPart::validRegions);
  if (indexed) {
    if (auto failure = writeIndex(set, scan, contents)) return failure;
  }
  toLittleEndian(scan.words);
  toLittleEndian(scan.regions);
  if (!set.write(SetPart::packedBases, scan.words.data(), scan.words.size() * sizeof(uint32_t))) {
    return failedWrite(set, SetPart::packedBases);
  }
  if (!set.write(SetPart::validRegions, scan.regions.data(), scan.regions.size() * sizeof(ValidRegion))) {
    return failedWrite(set, SetPart::validRegions);
  }
  if (contents.extras) {
    // A set without an index holds one record: a '>' inside a line begins no set record.
    if (!indexed && scan.records.size() > 1) {
      if (auto failure = writeExtras(set, joinedRecords(scan.records))) return failure;
    } else if (auto failure = writeExtras(set, scan.records)) {
      return failure;
    }
  }
  SetPart failedPart{};
  if (!set.commit(failedPart)) return set.commitFailureMessage(failedPart);
  return std::nullopt;
}
