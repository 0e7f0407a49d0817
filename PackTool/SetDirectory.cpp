#include "PackTool/SetDirectory.h"

#include "PackTool/TwoBitSets.h"

#include <sys/stat.h>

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

const dirent* nextRegionFile(DIR* directory) {
  while (const dirent* entry = readdir(directory))
    if (std::string_view(entry->d_name).ends_with(regionSuffix)) return entry;
  return nullptr;
}

std::vector<std::string> setBasePaths(const std::string& path, DIR* directory) {
  std::vector<std::string> basePaths;
  while (const dirent* entry = nextRegionFile(directory)) {
    const std::string_view name(entry->d_name);
    basePaths.push_back(path + "/" + std::string(name.substr(0, name.size() - regionSuffix.size())));
  }
  // In name order, so that what is read from them does not depend on the file system.
  std::sort(basePaths.begin(), basePaths.end());
  return basePaths;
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

SetPaths setPathsAt(const std::string& path, const char* operation) {
  SetPaths paths;
  if (packutils::detail::OpenDirectory directory{opendir(path.c_str())}) {
    paths.directory = true;
    paths.basePaths = setBasePaths(path, directory.get());
    return paths;
  }
  // Not a directory, or one that cannot be read: a set's base path is never
  // a directory, so a directory is not taken for one.
  struct stat info {};
  if (errno != ENOTDIR && errno != ENOENT && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    fail(std::string("Error in ") + operation + ": could not open directory " + path);
  paths.basePaths.push_back(isTwoBitFile(path) ? twoBitSetOf(path) : path);
  return paths;
}

SetCatalog::SetCatalog(const std::string& path, const char* operation, const SetOpenOptions& options)
    : path_(path), operation_(operation), options_(options), paths_(setPathsAt(path, operation)) {
  if (!paths_.directory) {
    openSet_ = 0;
    opened_ = openSet(operation_, path_, options_);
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
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> opened = SquashedSet::tryOpen(paths_.basePaths[set], failure, options_);
  if (opened) return restampedIfVerified(std::move(opened), options_);
  constexpr std::string_view prefix = "Error in SquashedSet: ";
  std::string_view what = failure.message;
  if (what.starts_with(prefix)) what.remove_prefix(prefix.size());
  fail(std::string("Error in ") + operation_ + ": directory " + path_ + " holds a set that cannot be read: " +
       std::string(what));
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

SetCatalog::Found SetCatalog::find(std::string_view name) const {
  if (!paths_.directory) return {0, opened_->findRecord(name), npos};
  auto entry = table_.find(name);
  if (entry == table_.end()) return {};
  return {entry->second.set, entry->second.record, entry->second.otherSet};
}

const SquashedSet& SetCatalog::open(size_t set) {
  if (set == openSet_) return *opened_;
  notes_.reset();
  opened_.reset();
  openSet_ = npos;
  opened_ = openOrFail(set);
  if (opened_->version() != versions_[set])
    fail(std::string("Error in ") + operation_ + ": file changed while reading " + paths_.basePaths[set]);
  notes_.emplace(operation_, *opened_);
  openSet_ = set;
  return *opened_;
}

SetReadNotes::SetReadNotes(const char* operation, const SquashedSet& set) {
  const SquashedSet::MappedFiles files = set.mappedFiles();
  auto note = [&](std::optional<MappedReadNote>& slot, std::span<const unsigned char> bytes, const char* suffix) {
    if (!bytes.empty()) slot.emplace(operation, set.basePath() + suffix, bytes.data(), bytes.size());
  };
  note(packed_, files.packed, packedBasesSuffix);
  note(regions_, files.regions, validRegionsSuffix);
  note(index_, files.index, recordIndexSuffix);
  note(extras_, files.extras, setExtrasSuffix);
}
