// The folder catalog's writer (Misc/FolderCatalog.h): --catalog DIR makes it
// from every set and genome in the folder; a squash into a folder that has
// one keeps it, reading again only the sets and genomes it wrote and those
// the catalog does not name as they are. One writer at a time: a writer
// holds an exclusive flock on the catalog in place (and on the one it puts
// in place, from before its rename), so that no update is lost.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "Misc/Fail.h"
#include "Misc/FolderCatalog.h"
#include "Misc/Genome.h"
#include "Misc/MappedFile.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

using CatalogPieces = std::map<std::string, CatalogPiece>;  // by name, in byte order

CatalogPieces piecesOf(const FolderCatalogContent& content) {
  std::vector<CatalogPiece> bySet(content.sets.size());
  for (size_t i = 0; i < content.sets.size(); ++i) bySet[i].set = content.sets[i];
  for (const CatalogName& name : content.names) bySet[name.set].names.push_back(name);
  // The list holds each set's records in turn, in set order.
  size_t row = 0;
  for (CatalogPiece& piece : bySet) {
    std::sort(piece.names.begin(), piece.names.end(), [](const CatalogName& a, const CatalogName& b) {
      return a.member != b.member ? a.member < b.member : a.record < b.record;
    });
    for (size_t r = 0; r < piece.names.size() && row < content.list.size(); ++r) piece.rows.push_back(content.list[row++]);
  }
  CatalogPieces pieces;
  for (CatalogPiece& piece : bySet) pieces.emplace(piece.set.name, std::move(piece));
  return pieces;
}

FolderCatalogContent contentOf(const CatalogPieces& pieces) {
  std::vector<const CatalogPiece*> inOrder;
  for (const auto& [name, piece] : pieces) inOrder.push_back(&piece);
  return catalogContentOf(inOrder);
}

std::vector<FolderEntry> entriesOf(const std::string& directory, const char* operation) {
  std::optional<std::vector<FolderEntry>> entries = folderEntries(directory);
  if (!entries) fail(std::string("Error in ") + operation + ": could not open directory " + directory);
  return std::move(*entries);
}

// Brings `pieces` to the folder's `entries`: reads those it lacks or holds
// as another kind, and those named in `written`; drops those gone. False
// with `why` when one cannot be read.
bool bringUpToDate(const std::string& directory, const std::vector<FolderEntry>& entries,
                   const std::set<std::string>& written, CatalogPieces& pieces, const char* operation,
                   std::string& why) {
  std::set<std::string> present;
  for (const FolderEntry& entry : entries) {
    present.insert(entry.name);
    const auto held = pieces.find(entry.name);
    if (held != pieces.end() && held->second.set.genome == entry.genome && !written.contains(entry.name)) continue;
    SetOpenFailure failure;
    std::optional<CatalogPiece> piece = readCatalogPiece(directory, entry, failure, {}, [operation](const SquashedSet& set) {
      return std::make_shared<SetReadNotes>(operation, set);
    });
    if (!piece) {
      why = "directory " + directory + " holds a " + (entry.genome ? "genome" : "set") +
            " that cannot be read: " + failure.message.substr(failure.message.find(": ") + 2);
      return false;
    }
    pieces.insert_or_assign(entry.name, std::move(*piece));
  }
  std::erase_if(pieces, [&present](const auto& item) { return !present.contains(item.first); });
  return true;
}

bool namesTheFolder(const CatalogPieces& pieces, const std::vector<FolderEntry>& entries) {
  if (pieces.size() != entries.size()) return false;
  auto piece = pieces.begin();
  for (const FolderEntry& entry : entries) {
    if (piece->first != entry.name || piece->second.set.genome != entry.genome) return false;
    ++piece;
  }
  return true;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool later(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec; }

timespec modificationTime(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mtim : timespec{};
}

// Waits until the file system's clock, as it stamps the file `fd`, has
// passed `time`.
void waitForClockPast(int fd, const timespec& time) {
  for (;;) {
    struct stat info {};
    if (::futimens(fd, nullptr) != 0 || ::fstat(fd, &info) != 0 || later(info.st_mtim, time)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// An exclusive flock on the catalog in place: the lock of its writers. Taken
// again when the file it was taken on was renamed over meanwhile.
class CatalogWriterLock {
 public:
  explicit CatalogWriterLock(std::string path) : path_(std::move(path)) {
    for (;;) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;  // none yet
      struct stat held {}, named {};
      if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        fds_.push_back(fd);
        return;
      }
      ::close(fd);
    }
  }
  ~CatalogWriterLock() {
    for (const int fd : fds_) ::close(fd);
  }
  CatalogWriterLock(const CatalogWriterLock&) = delete;
  CatalogWriterLock& operator=(const CatalogWriterLock&) = delete;

  bool held() const { return !fds_.empty(); }
  // Holds besides the locked descriptor `fd` of the catalog just put in place.
  void add(int fd) { fds_.push_back(fd); }

 private:
  std::string path_;
  std::vector<int> fds_;
};

// Writes the catalog of `pieces` in place of the folder's and, once the
// folder is found to hold just what it names, marks it fresh
// (Misc/FolderCatalog.h); `written` are read again whatever the catalog held
// of them. Empty when done; otherwise why not (the catalog stays stale then).
std::optional<std::string> putCatalogInPlace(const std::string& directory, CatalogPieces& pieces,
                                             std::set<std::string> written, CatalogWriterLock& lock,
                                             const char* operation) {
  const std::string path = directory + "/" + folderCatalogName;
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::string why;
    if (!bringUpToDate(directory, entriesOf(directory, operation), written, pieces, operation, why)) return why;
    written.clear();
    const std::string text = encodeFolderCatalog(contentOf(pieces));
    AtomicFile out(path);
    // Until it is confirmed, its modification time is the epoch: never fresh.
    const timespec epoch[2] = {{0, UTIME_OMIT}, {0, 0}};
    if (!out.open() || !out.write(text.data(), text.size()) || out.lockedDescriptor() < 0 ||
        ::futimens(out.lockedDescriptor(), epoch) != 0)
      return "could not write file " + path;
    const int fd = out.commitKeepingLock();
    if (fd < 0) return "could not write file " + path;
    lock.add(fd);
    const timespec madeAt = modificationTime(directory);
    waitForClockPast(fd, madeAt);
    if (!namesTheFolder(pieces, entriesOf(directory, operation))) continue;
    if (!sameTime(modificationTime(directory), madeAt)) continue;
    const timespec confirmed[2] = {{0, UTIME_OMIT}, madeAt};
    if (::futimens(fd, confirmed) != 0) return "could not write file " + path;
    return std::nullopt;
  }
  return "directory " + directory + " keeps changing; try again when it rests";
}

}  // namespace

void writeFolderCatalog(const Options& options) {
  const std::string& directory = options.operands[0];
  CatalogWriterLock lock(directory + "/" + folderCatalogName);
  CatalogPieces pieces;
  if (const std::optional<std::string> why = putCatalogInPlace(directory, pieces, {}, lock, "catalog"))
    fail("Error in catalog: " + *why);
  size_t records = 0;
  for (const auto& [name, piece] : pieces) records += piece.names.size();
  std::cerr << "catalog: " << pieces.size() << " sets and genomes, " << records << " records in " << directory << "/"
            << folderCatalogName << std::endl;
}

void keepFolderCatalog(const std::string& directory, const std::vector<std::string>& written) {
  const std::string path = directory + "/" + folderCatalogName;
  CatalogWriterLock lock(path);
  if (!lock.held()) return;  // a folder without a catalog stays so
  MappedFile file;
  std::string why = "could not read file " + path;
  FolderCatalogView view;
  if (file.open(path) && file.size() <= maxMappableFileSize && file.map() &&
      view.open({reinterpret_cast<const char*>(file.begin()), file.mappedSize()}, why)) {
    CatalogPieces pieces = piecesOf(view.content());
    const std::optional<std::string> failed =
        putCatalogInPlace(directory, pieces, {written.begin(), written.end()}, lock, "squash");
    if (!failed) return;
    why = *failed;
  }
  // The squash itself is done; the catalog is left stale, which its readers see.
  std::cerr << "squash: warning: could not keep the catalog of " << directory << " (" << why
            << "); make it anew: packtool --catalog " << directory << std::endl;
}
