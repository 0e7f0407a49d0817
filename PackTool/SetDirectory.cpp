#include "PackTool/SetDirectory.h"

#include "PackTool/TwoBitSets.h"

#include <sys/stat.h>

#include <iostream>

#include <algorithm>
#include <iostream>
#include <cerrno>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/SetPaths.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/SetWriter.h"

namespace {
constexpr std::string_view regionSuffix = validRegionsSuffix;
}

// The entry belongs to the directory stream and may be overwritten by the next readdir, so a
// caller must copy the name before asking again.
const dirent* nextRegionFile(DIR* directory) {
  while (const dirent* entry = readdir(directory))
    if (std::string_view(entry->d_name).ends_with(regionSuffix)) return entry;
  return nullptr;
}

std::unique_ptr<SquashedSet> restampedIfVerified(std::unique_ptr<SquashedSet> set, const SetOpenOptions& options) {
  if (!options.verify || !restampCopiedSet(*set)) return set;
  std::cerr << "verify: stamped " << set->basePath() << setExtrasSuffix << " for the files beside it" << std::endl;
  // Opened again, so that what is read (and the version compared later) is
  // the set as stamped now; its files were just checked whole.
  SetOpenOptions quick = options;
  quick.verify = false;
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> again = SquashedSet::tryOpen(set->basePath(), failure, quick);
  if (!again) fail(failure.message);
  return again;
}

std::unique_ptr<TwoBitSet> openTwoBitSet(const std::string& path) {
  std::string message;
  std::unique_ptr<TwoBitSet> records = TwoBitSet::tryOpen(path, message);
  if (!records) fail(message);
  return records;
}

std::unique_ptr<RecordReader> openRecords(const char* operation, const std::string& path, const SetOpenOptions& options) {
  if (isTwoBitFile(path)) return openTwoBitSet(path);
  return openSet(operation, path, options);
}

std::unique_ptr<SquashedSet> openSet(const char* operation, const std::string& path, const SetOpenOptions& options) {
  SetOpenFailure failure;
  const std::string basePath = isTwoBitFile(path) ? twoBitSetOf(path) : setBasePathOf(path);
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure, options);
  if (set) return restampedIfVerified(std::move(set), options);
  if (failure.kind == SetOpenFailureKind::unreadable) {
    const std::string hint = unsquashedInputHint(path);
    if (!hint.empty()) fail(std::string("Error in ") + operation + ": " + hint);
  }
  fail(failure.message);
}

namespace {

std::shared_ptr<const Genome> openGenomeOrFail(const char* operation, const std::string& path,
                                               const SetOpenOptions& options, const std::string& inDirectory) {
  SetOpenFailure failure;
  std::shared_ptr<const Genome> genome = Genome::tryOpen(path, failure, options);
  if (genome) return genome;
  if (inDirectory.empty()) fail(failure.message);
  constexpr std::string_view prefix = "Error in Genome: ";
  std::string_view what = failure.message;
  if (what.starts_with(prefix)) what.remove_prefix(prefix.size());
  fail(std::string("Error in ") + operation + ": directory " + inDirectory + " holds a genome that cannot be read: " +
       std::string(what));
}

void addGenome(SetPaths& paths, std::shared_ptr<const Genome> genome) {
  for (size_t member = 0; member < genome->memberCount(); ++member) {
    paths.basePaths.push_back(genome->memberBasePath(member));
    paths.sets.push_back({paths.basePaths.back(), genome, member});
  }
}

void addSet(SetPaths& paths, const std::string& basePath) {
  paths.basePaths.push_back(basePath);
  paths.sets.push_back({basePath, nullptr, 0});
}

// The sets and genomes of the open directory `directory`, in name order.
void addDirectory(SetPaths& paths, const std::string& path, const char* operation, const SetOpenOptions& options) {
  const std::optional<std::vector<FolderEntry>> entries = folderEntries(path);
  if (!entries) fail(std::string("Error in ") + operation + ": could not open directory " + path);
  for (const FolderEntry& entry : *entries) {
    const std::string basePath = path + "/" + entry.name;
    if (entry.genome)
      addGenome(paths, openGenomeOrFail(operation, basePath, options, path));
    else
      addSet(paths, basePath);
  }
}

}  // namespace

SetPaths setPathsAt(const std::string& path, const char* operation, const SetOpenOptions& options) {
  SetPaths paths;
  if (packutils::detail::OpenDirectory directory{opendir(path.c_str())}) {
    paths.directory = true;
    addDirectory(paths, path, operation, options);
    return paths;
  }
  // Not a directory, or one that cannot be read: a set's base path is never
  // a directory, so a directory is not taken for one.
  struct stat info {};
  if (errno != ENOTDIR && errno != ENOENT && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    fail(std::string("Error in ") + operation + ": could not open directory " + path);
  if (!Genome::manifestPathOf(path).empty()) {
    paths.genome = true;
    addGenome(paths, openGenomeOrFail(operation, path, options, {}));
    return paths;
  }
  addSet(paths, isTwoBitFile(path) ? twoBitSetOf(path) : path);
  return paths;
}

std::unique_ptr<SquashedSet> openListedSet(const char* operation, const std::string& path, const SetPaths& paths,
                                           size_t index, const SetOpenOptions& options) {
  return openListedSet(operation, path, paths.sets[index], paths.directory, options);
}

std::unique_ptr<SquashedSet> openListedSet(const char* operation, const std::string& path, const ListedSet& listed,
                                           bool inDirectory, const SetOpenOptions& options) {
  SetOpenFailure failure;
  if (listed.genome) {
    std::unique_ptr<SquashedSet> member = listed.genome->openMember(listed.member, failure);
    if (!member) fail(failure.message);
    return member;
  }
  if (!inDirectory) return openSet(operation, listed.basePath, options);
  std::unique_ptr<SquashedSet> opened = SquashedSet::tryOpen(listed.basePath, failure, options);
  if (opened) return restampedIfVerified(std::move(opened), options);
  {
    constexpr std::string_view prefix = "Error in SquashedSet: ";
    std::string_view what = failure.message;
    if (what.starts_with(prefix)) what.remove_prefix(prefix.size());
    fail(std::string("Error in ") + operation + ": directory " + path + " holds a set that cannot be read: " +
         std::string(what));
  }
  return opened;
}

std::unique_ptr<SetFolder> openFolderCatalog(const std::string& directory, const char* operation) {
  SetOpenFailure failure;
  SetFolder::Options catalogOnly;
  catalogOnly.reading = SetFolder::Reading::catalogOnly;
  std::unique_ptr<SetFolder> folder = SetFolder::tryOpen(directory, failure, catalogOnly);
  if (!folder) failWithLibraryMessage(operation, failure.message);
  if (folder->catalog() == SetFolder::Catalog::fresh) return folder;
  if (folder->catalog() == SetFolder::Catalog::stale)
    std::cerr << operation << ": warning: the catalog of " << directory
              << " is stale (the folder changed after it was made); reading every set" << std::endl;
  return nullptr;
}

void failWithLibraryMessage(const char* operation, const std::string& message) {
  std::string_view what = message;
  if (what.starts_with("Error in ")) what.remove_prefix(what.find(": ") + 2);
  fail(std::string("Error in ") + operation + ": " + std::string(what));
}

void failStaleCatalog(const char* operation, const std::string& directory, const std::string& path) {
  fail(std::string("Error in ") + operation + ": the catalog of " + directory + " is stale (" + path +
       " changed); make it anew: packtool --catalog " + directory);
}

SetCatalog::SetCatalog(const std::string& path, const char* operation, const SetOpenOptions& options)
    : path_(path), operation_(operation), options_(options) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) catalog_ = openFolderCatalog(path, operation);
  if (catalog_) {
    paths_.directory = true;
    return;
  }
  // A .2bit file is one set, read in place.
  paths_ = isTwoBitFile(path) ? SetPaths{.basePaths = {path}, .sets = {{path, nullptr, 0}}}
                              : setPathsAt(path, operation, options);
  if (!paths_.directory && !paths_.genome) {
    openSet_ = 0;
    opened_ = openRecords(operation_, path_, options_);
    paths_.basePaths[0] = opened_->basePath();
    notes_.emplace(operation_, *opened_);
    return;
  }
  for (size_t set = 0; set < paths_.basePaths.size(); ++set) addRecords(set, *openOrFail(set));
}

SetCatalog::~SetCatalog() {
  notes_.reset();
  opened_.reset();
}

std::unique_ptr<SquashedSet> SetCatalog::openOrFail(size_t set) const {
  return openListedSet(operation_, path_, paths_, set, options_);
}

void SetCatalog::addRecords(size_t set, const SquashedSet& opened) {
  const SetReadNotes notes(operation_, opened);
  versions_.push_back(opened.version());
  for (size_t i = 0; i < opened.recordCount(); ++i) {
    const std::string_view name = opened.record(i).name;
    auto entry = table_.find(name);
    if (entry == table_.end()) {
      table_.emplace(names_.emplace_back(name), Entry{set, i, npos});
    } else if (entry->second.set == set) {
      entry->second.record = SquashedSet::ambiguous;  // twice in one set
    } else if (entry->second.otherSet == npos) {
      entry->second.otherSet = set;
    }
  }
}

size_t SetCatalog::catalogSlot(const SetFolder::Place& place) const {
  const auto [slot, added] = catalogSlots_.emplace(std::pair{place.set, place.member}, paths_.sets.size());
  if (!added) return slot->second;
  SetOpenFailure failure;
  const std::string basePath = catalog_->basePathOf(place, failure);
  if (basePath.empty()) failStaleCatalog(operation_, path_, path_ + "/" + catalog_->set(place.set).name);
  paths_.basePaths.push_back(basePath);
  paths_.sets.push_back({basePath, nullptr, place.member});
  catalogPlaces_.push_back(place);
  return slot->second;
}

SetCatalog::Found SetCatalog::findInCatalog(std::string_view name) const {
  const std::vector<SetFolder::Place> found = catalog_->find(name, 2);
  if (found.empty()) return {};
  const size_t set = catalogSlot(found[0]);
  if (found.size() == 1) return {set, static_cast<size_t>(found[0].record), npos};
  if (found[1].set == found[0].set && found[1].member == found[0].member) return {set, SquashedSet::ambiguous, npos};
  return {set, static_cast<size_t>(found[0].record), catalogSlot(found[1])};
}

SetCatalog::Found SetCatalog::find(std::string_view name) const {
  if (catalog_) return findInCatalog(name);
  if (!paths_.directory && !paths_.genome) return {0, opened_->findRecord(name), npos};
  auto entry = table_.find(name);
  if (entry == table_.end()) return {};
  return {entry->second.set, entry->second.record, entry->second.otherSet};
}

const RecordReader& SetCatalog::open(size_t set) {
  if (set == openSet_) return *opened_;
  notes_.reset();
  opened_.reset();
  openSet_ = npos;
  if (catalog_) {
    SetOpenFailure failure;
    opened_ = catalog_->openSet(catalogPlaces_[set], failure);
    if (!opened_ && failure.kind == SetOpenFailureKind::stale) failStaleCatalog(operation_, path_, paths_.basePaths[set]);
    if (!opened_ && catalog_->set(catalogPlaces_[set].set).genome) fail(failure.message);
    if (!opened_)
      failWithLibraryMessage(operation_, "Error in SetFolder: directory " + path_ + " holds a set that cannot be read: " +
                                             failure.message.substr(failure.message.find(": ") + 2));
  } else {
    std::unique_ptr<SquashedSet> opened = openOrFail(set);
    if (opened->version() != versions_[set])
      fail(std::string("Error in ") + operation_ + ": file changed while reading " + paths_.basePaths[set]);
    opened_ = std::move(opened);
  }
  notes_.emplace(operation_, *opened_);
  openSet_ = set;
  return *opened_;
}

SetReadNotes::SetReadNotes(const char* operation, const RecordReader& records) {
  auto note = [&](std::optional<MappedReadNote>& slot, std::span<const unsigned char> bytes, const char* suffix) {
    if (!bytes.empty()) slot.emplace(operation, records.basePath() + suffix, bytes.data(), bytes.size());
  };
  if (const auto* twoBit = dynamic_cast<const TwoBitSet*>(&records)) {
    note(packed_, twoBit->mappedBytes(), "");
    return;
  }
  const SquashedSet::MappedFiles files = dynamic_cast<const SquashedSet&>(records).mappedFiles();
  note(packed_, files.packed, packedBasesSuffix);
  note(regions_, files.regions, validRegionsSuffix);
  note(index_, files.index, recordIndexSuffix);
  note(extras_, files.extras, setExtrasSuffix);
}
