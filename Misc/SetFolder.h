#pragma once
// SetFolder: a folder of squashed sets and genomes read as one view over
// their records, beside SquashedSet and Genome.
//
// The folder's sets and genomes are those Misc/FolderCatalog.h names: every
// set (its ".vld" file) and genome (its ".genome" manifest), in name order;
// its records are theirs in that order (a genome's in input order), as
// `packtool --list DIR` lists them. With a fresh catalog (DIR/packtool.catalog,
// see Misc/FolderCatalog.h) opening reads the catalog alone, and a lookup is
// a binary search in it; without one (or with a stale one) opening reads
// every set and genome of the folder once, to learn their records. Either
// way a set or genome is opened when one of its records is first used and
// held then to the stamp it had when its records were learnt, so that one
// view never reads another set's bases: a set replaced behind it is refused.
//
// Positions given to the queries are relative to a record, as for
// SquashedSet. Records are numbered over the whole folder.
//
// Ownership and lifetime: the view owns what it opened; a set it returns
// lives while the pointer does. Thread safety: every member may be called
// from any number of threads at the same time.
//
// Failure: tryOpen(), locate() and openMember() return null and describe
// the failure ("Error in SetFolder: " + what) instead of ending the process.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/FolderCatalog.h"
#include "Misc/Genome.h"
#include "Misc/MappedFile.h"
#include "Misc/SquashedSet.h"

// The stamps a folder's catalog keeps of its sets and genomes: of a set, its
// version (SetVersion) hashed; of a genome, its manifest's text hashed.
uint64_t catalogStampOf(const SquashedSet& set);
uint64_t catalogStampOf(const Genome& genome);

// A set (the name of its files without suffix) or a genome (the name of its
// manifest without ".genome") in a folder.
struct FolderEntry {
  std::string name;
  bool genome = false;
};
// The sets and genomes of the folder `directory`, in name order; of a set
// and a genome of one name, the genome (a squash is between putting one in
// place and removing the other). Empty when it cannot be read (errno tells).
std::optional<std::vector<FolderEntry>> folderEntries(const std::string& directory);

// What a catalog holds of one set or genome of a folder.
struct CatalogPiece {
  CatalogSet set;
  std::vector<CatalogListRow> rows;
  std::vector<CatalogName> names;  // `set` left 0: given when the catalog is encoded
};
// Reads the set or genome `entry` of `directory` for its catalog piece; empty
// with `failure` when it cannot be read. `guard`, when given, is called with
// each set opened (a set of its own, or a genome's member); what it returns
// lives while the set's records are read (a caller's guard against a file cut
// short under the mapping, say).
using OpenedSetGuard = std::function<std::shared_ptr<void>(const SquashedSet&)>;
std::optional<CatalogPiece> readCatalogPiece(const std::string& directory, const FolderEntry& entry,
                                             SetOpenFailure& failure, const SetOpenOptions& options = {},
                                             const OpenedSetGuard& guard = {});
// The catalog of `pieces`, in name order.
FolderCatalogContent catalogContentOf(const std::vector<const CatalogPiece*>& pieces);

class SetFolder {
 public:
  static constexpr size_t npos = SIZE_MAX;
  static constexpr size_t ambiguous = SIZE_MAX - 1;

  // How the folder's catalog was found at open.
  enum class Catalog { none, fresh, stale };

  // How the records are learnt: from a fresh catalog, else by reading every
  // set (the default); by reading every set, whatever the catalog; or from a
  // fresh catalog only (without one the view holds no records, and catalog()
  // tells why), for callers that read the folder their own way then.
  enum class Reading { catalogOrEverySet, everySet, catalogOnly };
  struct Options {
    SetOpenOptions sets;        // every set and member is opened with these
    Reading reading = Reading::catalogOrEverySet;
    OpenedSetGuard guard;       // see readCatalogPiece()
  };

  // Opens the folder `directory`. Fails (null) when it cannot be read, when
  // one of its sets or genomes cannot be read while its records are learnt,
  // or when its catalog is fresh but damaged (`failure.message` then names
  // the catalog: "Error in SetFolder: damaged file DIR/packtool.catalog (WHY)").
  static std::unique_ptr<SetFolder> tryOpen(const std::string& directory, SetOpenFailure& failure,
                                            const Options& options);
  static std::unique_ptr<SetFolder> tryOpen(const std::string& directory, SetOpenFailure& failure) {
    return tryOpen(directory, failure, Options{});
  }
  ~SetFolder();
  SetFolder(const SetFolder&) = delete;
  SetFolder& operator=(const SetFolder&) = delete;

  const std::string& path() const { return path_; }
  Catalog catalog() const { return catalog_; }

  // The records, as --list DIR writes them: "NAME<TAB>LENGTH<TAB>VALID" lines.
  std::string_view listText() const { return view_.listText(); }
  size_t recordCount() const;
  CatalogListRow record(size_t index) const;
  // The index of the record called `name`: npos when none, `ambiguous` when
  // two or more records hold it.
  size_t findRecord(std::string_view name) const;

  // The set line (sets in name order) and, for a genome, the member that
  // hold a record, and the record there.
  struct Place {
    size_t set = npos;
    uint32_t member = 0;
    uint64_t record = 0;
  };
  // The records called `name`, at most `limit` of them (two tell that the
  // name is ambiguous).
  std::vector<Place> find(std::string_view name, size_t limit = 2) const;
  Place placeOf(size_t index) const;
  size_t setCount() const { return view_.setCount(); }
  // Set line `index`: its name in the folder, kind and stamp.
  CatalogSet set(size_t index) const { return view_.set(index); }
  // The base path of the set that holds `place` (a genome's member's).
  std::string basePathOf(const Place& place, SetOpenFailure& failure) const;

  // The set that holds `place`, opened anew and owned by the caller, held to
  // its stamp: for callers that bound how many sets they keep mapped.
  std::unique_ptr<SquashedSet> openSet(const Place& place, SetOpenFailure& failure) const;
  // The set and its record that hold record `index`, opened on first use and
  // kept: up to maxHeldSets of them, then those held are let go (a set lives
  // while a Located holds it), as a folder may hold more sets than a process
  // may keep mapped.
  static constexpr size_t maxHeldSets = 1024;
  struct Located {
    std::shared_ptr<const SquashedSet> set;
    size_t record = 0;
  };
  std::optional<Located> locate(size_t index, SetOpenFailure& failure) const;

  // A hash of the stamps of every set and genome and of their records: equal
  // for two views of the folder as it is, with or without its catalog.
  uint64_t version() const { return version_; }

 private:
  SetFolder() = default;
  bool openCatalog(SetOpenFailure& failure);
  bool learnEverySet(const Options& options, SetOpenFailure& failure);
  void indexRecords() const;
  std::shared_ptr<const Genome> genomeOf(size_t set, SetOpenFailure& failure) const;

  std::string path_;
  SetOpenOptions options_;
  Catalog catalog_ = Catalog::none;
  MappedFile file_;        // the fresh catalog, or
  std::string text_;       // the catalog of the folder as read set by set
  FolderCatalogView view_;
  uint64_t version_ = 0;
  mutable std::once_flag indexed_;
  mutable std::vector<uint64_t> firstRecords_;  // of each set line, over the folder
  mutable std::vector<std::string_view> rows_;  // the list's lines
  mutable std::mutex opening_;
  mutable std::map<size_t, std::shared_ptr<const Genome>> genomes_;
  mutable std::map<std::pair<size_t, uint32_t>, std::shared_ptr<const SquashedSet>> sets_;
};
