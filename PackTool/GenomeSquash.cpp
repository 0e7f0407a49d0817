// squash into a genome: one input of any size into member sets of whole
// records, in input order, and the manifest that makes them one genome.

#include "PackTool/GenomeSquash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/Genome.h"
#include "Misc/GenomeManifest.h"
#include "Misc/MappedFile.h"
#include "Misc/SetLock.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/detail/InputStream.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/SetWriter.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/Operations.h"
#include "PackTool/SquashInput.h"
#include "PackTool/SquashTextScan.h"
#include "PackTool/StreamInput.h"
#include "PackTool/TempFiles.h"

namespace {

// The last part of a path: a member's file name in the parts folder.
std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

constexpr const char* partsSuffix = ".parts";
constexpr const char* writerLockName = ".writer";
const char* const setSuffixes[] = {packedBasesSuffix, validRegionsSuffix, recordIndexSuffix, setExtrasSuffix};

// Names this squash's members apart from those of any other squash of the
// genome, so that the old members stay whole beside the new ones.
std::string generationTag() {
  std::random_device device;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t mixed = (uint64_t{device()} << 32 ^ device()) ^ static_cast<uint64_t>(now.tv_nsec) ^
                         static_cast<uint64_t>(getpid()) << 20;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mixed));
  return text;
}

// One writer of a genome at a time: an exclusive flock on a lock file in the
// genome's parts folder, held while the squash runs and removed when it ends,
// so that a genome at rest is its manifest and its members alone. A writer
// that was waiting on a lock file removed meanwhile takes a new one. Readers
// never take it.
class GenomeWriterLock {
 public:
  explicit GenomeWriterLock(const std::string& partsFolder) : path_(partsFolder + "/" + writerLockName) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      if (!registration_.claim(path_)) return;
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (fd_ < 0) return;  // a folder that cannot be written: its squash fails there
      struct stat held {}, named {};
      if (::flock(fd_, LOCK_EX) == 0 && ::fstat(fd_, &held) == 0 && ::stat(path_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        return;
      ::close(fd_);
      fd_ = -1;
      registration_.release();
    }
  }
  ~GenomeWriterLock() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  GenomeWriterLock(const GenomeWriterLock&) = delete;
  GenomeWriterLock& operator=(const GenomeWriterLock&) = delete;

 private:
  std::string path_;
  TempFileRegistration registration_;  // a run that ends early removes it too
  int fd_ = -1;
};

// The member names (file names without set suffix) the genome's manifest
// now names; empty when there is no readable manifest.
std::set<std::string> membersInUse(const std::string& genomePath) {
  std::set<std::string> names;
  SetOpenFailure failure;
  if (const std::unique_ptr<Genome> genome = Genome::tryOpen(genomePath, failure))
    for (const GenomeMember& member : genome->manifest().members) names.insert(lastPart(member.path));
  return names;
}

std::string_view withoutSetSuffix(std::string_view name) {
  for (const char* suffix : setSuffixes)
    if (name.ends_with(suffix)) return name.substr(0, name.size() - std::string_view(suffix).size());
  return name;
}

// Removes from the parts folder every file that is not a member the manifest
// names: the old members once a new manifest is in place, and what a killed
// squash left. Only under the writer lock.
void sweepPartsFolder(const std::string& partsFolder, const std::set<std::string>& keep) {
  packutils::detail::OpenDirectory entries(::opendir(partsFolder.c_str()));
  if (!entries) return;
  const int dir = ::dirfd(entries.get());
  std::vector<std::string> removed;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == ".." || name == writerLockName) continue;
    if (keep.contains(std::string(withoutSetSuffix(name)))) continue;
    removed.emplace_back(name);
  }
  // Region files first, so that no reader takes a half-removed set for one.
  std::stable_partition(removed.begin(), removed.end(),
                        [](const std::string& name) { return name.ends_with(validRegionsSuffix); });
  for (const std::string& name : removed) ::unlinkat(dir, name.c_str(), 0);
}

// The files of the set at `basePath`, removed under the set lock, its region
// file first (what readers of a folder go by).
void removeSetFiles(const std::string& basePath) {
  const SetLock lock(basePath, SetLock::exclusive);
  ::unlink((basePath + validRegionsSuffix).c_str());
  for (const char* suffix : setSuffixes) ::unlink((basePath + suffix).c_str());
}

bool setExists(const std::string& basePath) {
  struct stat info {};
  return ::stat((basePath + validRegionsSuffix).c_str(), &info) == 0;
}

// The member sets this squash committed, registered for clean-up until the
// manifest names them: a run that ends before leaves none of them.
class CommittedMembers {
 public:
  void add(const std::string& basePath) {
    for (const char* suffix : setSuffixes) {
      const std::string path = basePath + suffix;
      struct stat info {};
      if (::stat(path.c_str(), &info) != 0) continue;
      registrations_.push_back(std::make_unique<TempFileRegistration>());
      registrations_.back()->claim(path);
      paths_.push_back(path);
    }
  }
  // The manifest is about to name them: they are no longer this run's to remove.
  void keep() { registrations_.clear(); }
  void remove() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
  }

 private:
  std::vector<std::unique_ptr<TempFileRegistration>> registrations_;
  std::vector<std::string> paths_;
};

// One member: the share of the input squashed into the set at `basePath`,
// as the default form squashes a file of those records alone.
void writeMember(const GenomeInput& input, const MemberShare& share, const std::string& basePath,
                 const GenomeSquashOptions& options, uint64_t& positions, uint64_t& validBases) {
  AtomicSet set(basePath);
  if (auto failure = openSetParts(set)) fail(*failure);
  SquashInput squashed;
  squashed.scan.limits = setScanLimits(true, options.withExtras);
  if (input.isTwoBit()) {
    squashTwoBitInput(input.twoBit(), share.begin, share.end - share.begin, squashed, input.path());
  } else {
    const unsigned char* text = input.data() + share.begin;
    const size_t size = share.end - share.begin;
    const FirstLine first = firstLineOf(text, size);
    squashed.commentLine.assign(reinterpret_cast<const char*>(text), first.length);
    const PackedBasesOutput packed = packedBasesOutput(set);
    if (first.lineFeedFollows &&
        !scanText(text, size, first.length, squashed.scan, options.threads, packed.writeWords, packed.hashedAside))
      fail(failedWrite(set, SetPart::packedBases));
    if (squashed.scan.stopped == ScanStop::header) fail(headerTooLong(input.path()));  // a '>' inside a line
    addUnscannedRecord(squashed.scan, squashed.commentLine);
  }
  if (auto failure = writeSet(set, squashed.scan, squashed.commentLine, {true, options.withExtras, {}})) fail(*failure);
  positions += static_cast<uint64_t>(squashed.scan.positions);
  validBases += static_cast<uint64_t>(squashed.scan.validBases);
}

// What the manifest keeps of the member set just written at `basePath`.
void describeMember(const std::string& basePath, const std::string& relativePath, uint32_t memberIndex,
                    GenomeManifest& manifest) {
  SetOpenFailure failure;
  const std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure);
  if (!set) fail(failure.message);
  const SetVersion version = set->version();
  manifest.members.push_back({relativePath, version.files.packedBases.size, version.files.packedBases.hash,
                              version.files.validRegions.size, version.files.validRegions.hash,
                              version.files.recordIndex.size, version.files.recordIndex.hash, version.extrasHash});
  for (size_t i = 0; i < set->recordCount(); ++i) {
    const SetRecord& record = set->record(i);
    manifest.records.push_back({std::string(record.name), record.length, memberIndex, static_cast<uint32_t>(i)});
  }
}

void makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) fail("Error in squash: could not create directory " + path);
}

}  // namespace

void squashGenome(const std::string& targetDirectory, const std::string& inputPath, const std::string& setName,
                  const GenomeSquashOptions& options) {
  const std::string name = setNameOf(inputPath, setName);
  if (name.empty()) fail("Error in squash: no file name in input path " + inputPath);
  const std::string genomePath = targetDirectory + "/" + name;
  const std::string partsName = name + partsSuffix;
  const std::string partsFolder = targetDirectory + "/" + partsName;
  std::cerr << "Full file path: " << inputPath << '\n' << "squash: genome " << genomePath << std::endl;
  GenomeInput input(inputPath, genomePath, options.threads);
  const std::vector<MemberShare> shares = planMembers(input, options.memberPositions);
  makeFolder(partsFolder);
  const GenomeWriterLock lock(partsFolder);
  sweepPartsFolder(partsFolder, membersInUse(genomePath));  // what killed squashes left
  const std::string tag = generationTag();
  GenomeManifest manifest;
  CommittedMembers committed;
  uint64_t positions = 0, validBases = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    const std::string memberName = tag + "." + std::to_string(i + 1);
    const std::string basePath = partsFolder + "/" + memberName;
    writeMember(input, shares[i], basePath, options, positions, validBases);
    // Its text is done with: the pages need not stay in this process.
    if (!input.isTwoBit()) releaseMappedPages(input.data() + shares[i].begin, shares[i].end - shares[i].begin);
    committed.add(basePath);
    describeMember(basePath, partsName + "/" + memberName, static_cast<uint32_t>(i), manifest);
  }
  input.close();
  std::string why;
  if (!validGenomeManifest(manifest, why)) fail("Error in squash: cannot describe genome " + genomePath + ": " + why);

  const std::string text = encodeGenomeManifest(manifest);
  AtomicFile manifestFile(genomePath + genomeManifestSuffix);
  if (!manifestFile.open() || !manifestFile.write(text.data(), text.size())) {
    committed.remove();
    fail("Error in squash: could not write file " + manifestFile.name());
  }
  committed.keep();
  if (!manifestFile.commit()) {
    committed.remove();
    fail("Error in squash: could not write file " + manifestFile.name());
  }
  // The new genome is in place: what it replaces goes.
  if (setExists(genomePath)) removeSetFiles(genomePath);
  std::set<std::string> keep;
  for (const GenomeMember& member : manifest.members) keep.insert(lastPart(member.path));
  sweepPartsFolder(partsFolder, keep);

  const double percent = positions > 0 ? static_cast<double>(validBases) * 100 / static_cast<double>(positions) : 0;
  std::cerr << "finished file " << inputPath << '\n'
            << positions << " bases\n"
            << validBases << " valid bases (" << percent << "%)\n"
            << manifest.records.size() << " records in " << manifest.members.size() << " member sets" << std::endl;
}

void removeGenome(const std::string& genomePath) {
  const std::string manifestPath = genomePath + genomeManifestSuffix;
  const std::string partsFolder = genomePath + partsSuffix;
  struct stat info {};
  if (::stat(partsFolder.c_str(), &info) != 0 && ::stat(manifestPath.c_str(), &info) != 0) return;
  {
    const GenomeWriterLock lock(partsFolder);
    ::unlink(manifestPath.c_str());
    sweepPartsFolder(partsFolder, {});
  }
  ::rmdir(partsFolder.c_str());
}

void squashSetOrGenome(const std::string& targetDirectory, const std::string& inputPath, const std::string& setName,
                       bool alwaysGenome, const GenomeSquashOptions& options) {
  if (alwaysGenome || tooLargeForOneSet(inputPath)) return squashGenome(targetDirectory, inputPath, setName, options);
  // A gzip input tells that it is too large only as it inflates.
  const bool tooLarge = !readWithinOneSet(inputPath, [&] {
    squash(targetDirectory.c_str(), inputPath.c_str(), options.withExtras, options.threads, setName);
  });
  if (tooLarge) return squashGenome(targetDirectory, inputPath, setName, options);
  removeGenome(targetDirectory + "/" + setNameOf(inputPath, setName));
}
