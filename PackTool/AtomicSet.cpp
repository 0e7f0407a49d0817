#include "PackTool/AtomicSet.h"

#include <cerrno>
#include <unistd.h>

#include "Misc/OutputFile.h"
#include "Misc/SetLock.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/AtomicFile.h"

namespace {

constexpr SetPart allParts[] = {SetPart::packedBases, SetPart::validRegions, SetPart::recordIndex};
// Renamed in this order: the valid regions last (see the header).
constexpr SetPart renameOrder[] = {SetPart::packedBases, SetPart::recordIndex, SetPart::validRegions};

const char* suffixOf(SetPart part) {
  switch (part) {
    case SetPart::packedBases: return packedBasesSuffix;
    case SetPart::validRegions: return validRegionsSuffix;
    case SetPart::recordIndex: return recordIndexSuffix;
  }
  return "";
}

}  // namespace

AtomicSet::AtomicSet(std::string basePath) : basePath_(std::move(basePath)) {
  for (SetPart part : allParts) file(part).finalPath = basePath_ + suffixOf(part);
}

AtomicSet::~AtomicSet() { discard(); }

bool AtomicSet::open(SetPart part) {
  File& f = file(part);
  if (f.fd >= 0) return false;
  f.fd = createTemporaryFileFor(f.finalPath, f.registration, f.tempPath);
  f.failed = false;
  return f.fd >= 0;
}

bool AtomicSet::write(SetPart part, const void* data, size_t size) {
  File& f = file(part);
  if (f.fd < 0 || f.failed) return false;
  if (!writeFully(f.fd, data, size)) f.failed = true;
  return !f.failed;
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
  SetLock lock(basePath_, SetLock::exclusive);
  CommitScope scope;
  if (!scope.entered()) {  // the process is ending: leave the old set
    failedPart = SetPart::validRegions;
    return false;
  }
  for (SetPart part : renameOrder) {
    File& f = file(part);
    if (f.tempPath.empty()) {
      // No such part in the new set: the old one's goes with it (a directory
      // of that name is no index and stays).
      if (part == SetPart::recordIndex && ::unlink(f.finalPath.c_str()) != 0 && errno != ENOENT &&
          errno != EISDIR) {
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
  }
  return true;
}

bool AtomicSet::commit(SetPart& failedPart) {
  bool committed = closeAll(failedPart) && renameIntoPlace(failedPart);
  if (!committed) discard();
  return committed;
}

void AtomicSet::discard() {
  for (File& f : files_) {
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
    if (!f.tempPath.empty()) ::unlink(f.tempPath.c_str());
    f.tempPath.clear();
    f.registration.release();
  }
}
