#pragma once
// The squashed sets of a directory: every entry whose name ends in ".vld" is
// the region file of one set, in the order readdir gives them (the size
// report's order) or in name order (the forms that read the sets).

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Misc/detail/InputStream.h"  // OpenDirectory
#include "PackTool/TempFiles.h"

// The next entry of `directory` whose name ends in ".vld"; null at the end.
const dirent* nextRegionFile(DIR* directory);

class SquashedSet;

// The base paths (directory/name without ".vld") of the sets in the open
// directory `directory`, opened from `path`, in name order.
std::vector<std::string> setBasePaths(const std::string& path, DIR* directory);

// The set that `path` names, by its base path or one of its files
// (Misc/SetPaths.h). A set that cannot be opened ends the process through
// fail(): with the set's own message, or, when `path` is a FASTA file,
// "Error in OPERATION: PATH is a FASTA file; squash it first: ...".
std::unique_ptr<SquashedSet> openSet(const char* operation, const std::string& path);

// The set `path` (as openSet), or every set of the directory `path` in name order.
std::vector<std::unique_ptr<SquashedSet>> openSets(const char* operation, const std::string& path);

// While it lives, a file of `set` truncated under the reading thread ends the
// run with "Error in OPERATION: file changed while reading PATH" instead of a
// raw SIGBUS. Notes nest: the last one made must end first.
class SetReadNotes {
 public:
  SetReadNotes(const char* operation, const SquashedSet& set);

 private:
  // Declared in the order they are made, so they end in the reverse order.
  std::optional<MappedReadNote> packed_, regions_, index_;
};
