#pragma once
// The squashed sets of a directory: every entry whose name ends in ".vld" is
// the region file of one set, in the order readdir gives them (the size
// report's order) or in name order (the forms that read the sets).

#include <dirent.h>

#include <memory>
#include <optional>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Misc/detail/InputStream.h"  // OpenDirectory
#include "Misc/SetFolder.h"
#include "Misc/Genome.h"
#include "Misc/MappedFile.h"
#include "Misc/SquashedSet.h"
#include "Misc/TwoBitSet.h"
#include "PackTool/TempFiles.h"
#include "PackTool/TwoBitSets.h"

// The next entry of `directory` whose name ends in ".vld"; null at the end.
const dirent* nextRegionFile(DIR* directory);

// The set that `path` names, by its base path or one of its files
// (Misc/SetPaths.h), opened with `options`. A set that cannot be opened ends
// the process through fail(): with the set's own message, or, when `path` is
// a FASTA file, "Error in OPERATION: PATH is a FASTA file; squash it first: ...".
std::unique_ptr<SquashedSet> openSet(const char* operation, const std::string& path, const SetOpenOptions& options);
// The records that `path` names: a .2bit file read in place (Misc/TwoBitSet.h;
// one that cannot be read ends the process with its message), or the set
// openSet opens.
std::unique_ptr<RecordReader> openRecords(const char* operation, const std::string& path, const SetOpenOptions& options);
// The .2bit file `path` read in place, or the end of the process with its message.
std::unique_ptr<TwoBitSet> openTwoBitSet(const std::string& path);
// `set`, opened with `options`; with options.verify, a copied set is first
// stamped again for its files (restampCopiedSet()), saying so on standard error.
std::unique_ptr<SquashedSet> restampedIfVerified(std::unique_ptr<SquashedSet> set, const SetOpenOptions& options);
// While it lives, a file of `set` truncated under the reading thread ends the
// run with "Error in OPERATION: file changed while reading PATH" instead of a
// raw SIGBUS. Notes nest: the last one made must end first.
class SetReadNotes {
 public:
  // For the files of a squashed set, or the one file of a .2bit read in place.
  SetReadNotes(const char* operation, const RecordReader& set);

 private:
  // Declared in the order they are made, so they end in the reverse order.
  std::optional<MappedReadNote> packed_, regions_, index_, extras_;
};

// One set that a path names: a set of its own, or a member of a genome.
struct ListedSet {
  std::string basePath;
  std::shared_ptr<const Genome> genome;  // the genome it is a member of; null for a set of its own
  size_t member = 0;                     // its index in the genome
};

// What `path` names: one set (the path as given, see openSet), a genome
// (Misc/Genome.h; its member sets in input order), or a directory of sets
// and genomes, in name order (a genome's members in its place, in input
// order). A directory that cannot be read fails with "Error in OPERATION:
// could not open directory PATH"; a genome whose manifest cannot be read
// with the genome's message. `options` are those its sets are opened with.
struct SetPaths {
  bool directory = false;
  bool genome = false;  // `path` names one genome
  std::vector<std::string> basePaths;
  std::vector<ListedSet> sets;  // basePaths[i] is sets[i].basePath
};
SetPaths setPathsAt(const std::string& path, const char* operation, const SetOpenOptions& options = {});

// Opens sets[index] of `paths`: a genome's member checked against its
// manifest, a set of a directory or the one set named (openSet). Ends the
// process through fail() when it cannot be opened, with the set's (or the
// genome's) message, or for a set of a directory "Error in OPERATION:
// directory DIR holds a set that cannot be read: WHAT PATH".
std::unique_ptr<SquashedSet> openListedSet(const char* operation, const std::string& path, const SetPaths& paths,
                                           size_t index, const SetOpenOptions& options);
// The same for one listed set of what `path` names, in a directory or not.
std::unique_ptr<SquashedSet> openListedSet(const char* operation, const std::string& path, const ListedSet& listed,
                                           bool inDirectory, const SetOpenOptions& options);

// The folder `directory` read through its catalog (Misc/SetFolder.h) when it
// has a fresh one; null when it has none or a stale one, which gives a
// warning line on standard error ("OPERATION: warning: the catalog of DIR is
// stale ...") so that the folder is read set by set. A damaged catalog ends
// the run with "Error in OPERATION: damaged file DIR/packtool.catalog (WHY)".
std::unique_ptr<SetFolder> openFolderCatalog(const std::string& directory, const char* operation);
// "Error in OPERATION: the catalog of DIR is stale (PATH changed); make it anew: packtool --catalog DIR".
[[noreturn]] void failStaleCatalog(const char* operation, const std::string& directory, const std::string& path);
// "Error in OPERATION: " + the library's `message` without its own "Error in UNIT: ".
[[noreturn]] void failWithLibraryMessage(const char* operation, const std::string& message);

// Calls each(set) for the set, the member sets of the genome, or every set of
// the directory `path` (see setPathsAt), opened one at a time with `options`
// (under SetReadNotes); each(set, listed) for callers that want to know what
// the set is (a genome's member, say).
template <typename Each>
void forEachSet(const std::string& path, const char* operation, const SetOpenOptions& options, Each each) {
  const SetPaths paths = setPathsAt(path, operation, options);
  for (size_t i = 0; i < paths.sets.size(); ++i) {
    const std::unique_ptr<SquashedSet> set = openListedSet(operation, path, paths, i, options);
    const SetReadNotes notes(operation, *set);
    if constexpr (std::is_invocable_v<Each, const SquashedSet&, const ListedSet&>)
      each(*set, paths.sets[i]);
    else
      each(*set);
  }
}

// As forEachSet, but a .2bit file `path` is read in place (openRecords), and
// each takes a RecordReader: each(records), or each(records, listed) with the
// set's ListedSet (null for a .2bit file).
template <typename Each>
void forEachRecordReader(const std::string& path, const char* operation, const SetOpenOptions& options, Each each);

// The records of the set or directory `path`, by name, for looking up regions.
// One set is held open. The sets of a directory are opened one at a time to
// learn their record names and closed again, and a set is opened again when a
// region needs it, one at a time: a directory holds more sets than a process
// may keep mapped at once. A set of the directory that cannot be opened ends
// the run up front, naming it: "Error in OPERATION: directory DIR holds a set
// that cannot be read: WHAT PATH". A set opened again must be the version
// (SetVersion) whose names were learnt, so that one run reads one version of
// each set; one replaced in between ends the run with "Error in OPERATION:
// file changed while reading PATH" (the regions written before stay).
class SetCatalog {
 public:
  static constexpr size_t npos = SIZE_MAX;
  SetCatalog(const std::string& path, const char* operation, const SetOpenOptions& options);
  ~SetCatalog();
  SetCatalog(const SetCatalog&) = delete;
  SetCatalog& operator=(const SetCatalog&) = delete;

  struct Found {
    size_t set = npos;
    size_t record = npos;
    size_t otherSet = npos;  // a second set holding the name, or npos
  };
  // The record called `name`; SquashedSet::ambiguous as `record` when two
  // records of one set hold it.
  Found find(std::string_view name) const;
  bool holds(std::string_view name) const { return find(name).record != npos; }

  const std::string& basePath(size_t set) const { return paths_.basePaths[set]; }
  // The set `set` open, valid until the next call; a .2bit file `path` is
  // read in place.
  const RecordReader& open(size_t set);

 private:
  // With the folder's fresh catalog (Misc/SetFolder.h): the sets the
  // lookups named so far, each (set line, member) once.
  size_t catalogSlot(const SetFolder::Place& place) const;
  Found findInCatalog(std::string_view name) const;
  struct Entry {
    size_t set;
    size_t record;
    size_t otherSet;
  };
  std::unique_ptr<SquashedSet> openOrFail(size_t set) const;
  void addRecords(size_t set, const SquashedSet& opened);

  const std::string path_;
  const char* operation_;
  const SetOpenOptions options_;
  mutable SetPaths paths_;  // with a catalog, grown by the lookups
  std::deque<std::string> names_;  // the directory's record names, set after set
  std::unordered_map<std::string_view, Entry> table_;
  std::vector<SetVersion> versions_;  // of each set of the directory, as its names were learnt
  std::unique_ptr<SetFolder> catalog_;
  mutable std::map<std::pair<size_t, uint32_t>, size_t> catalogSlots_;
  mutable std::vector<SetFolder::Place> catalogPlaces_;  // of each slot
  // The one set open, and its notes (made after it, so ended before it).
  size_t openSet_ = npos;
  std::unique_ptr<RecordReader> opened_;
  std::optional<SetReadNotes> notes_;
};

template <typename Each>
void forEachRecordReader(const std::string& path, const char* operation, const SetOpenOptions& options, Each each) {
  constexpr bool withListed = std::is_invocable_v<Each, const RecordReader&, const ListedSet*>;
  if (!isTwoBitFile(path))
    return forEachSet(path, operation, options, [&each](const SquashedSet& set, const ListedSet& listed) {
      if constexpr (withListed)
        each(set, &listed);
      else
        each(set);
    });
  const std::unique_ptr<TwoBitSet> records = openTwoBitSet(path);
  const SetReadNotes notes(operation, *records);
  if constexpr (withListed)
    each(*records, nullptr);
  else
    each(*records);
}
