#include "PackTool/SetDirectory.h"

#include <algorithm>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/SetPaths.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"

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

std::unique_ptr<SquashedSet> openSet(const char* operation, const std::string& path) {
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(setBasePathOf(path), failure);
  if (set) return set;
  if (failure.kind == SetOpenFailureKind::unreadable) {
    const std::string hint = unsquashedInputHint(path);
    if (!hint.empty()) fail(std::string("Error in ") + operation + ": " + hint);
  }
  fail(failure.message);
}

std::vector<std::unique_ptr<SquashedSet>> openSets(const char* operation, const std::string& path) {
  std::vector<std::unique_ptr<SquashedSet>> sets;
  if (OpenDirectory directory{opendir(path.c_str())}) {
    for (const std::string& basePath : setBasePaths(path, directory.get()))
      sets.push_back(std::make_unique<SquashedSet>(basePath));
  } else {
    sets.push_back(openSet(operation, path));
  }
  return sets;
}

SetReadNotes::SetReadNotes(const char* operation, const SquashedSet& set) {
  const SquashedSet::MappedFiles files = set.mappedFiles();
  auto note = [&](std::optional<MappedReadNote>& slot, std::span<const unsigned char> bytes, const char* suffix) {
    if (!bytes.empty()) slot.emplace(operation, set.basePath() + suffix, bytes.data(), bytes.size());
  };
  note(packed_, files.packed, packedBasesSuffix);
  note(regions_, files.regions, validRegionsSuffix);
  note(index_, files.index, recordIndexSuffix);
}
