#pragma once
// The catalog of a folder of many sets and genomes: one file, DIR/packtool.catalog,
// that answers which set holds a record, and the folder's record list, without
// opening the sets. A reader looks a name up in time that grows with the log
// of the folder's records, not with its sets.
//
// Layout: text, one item per line, fields separated by tabs, every line ended
// by a line feed:
//
//   packtool-catalog<TAB>1
//   sets<TAB>S
//   K<TAB>NAME<TAB>KIND<TAB>STAMP                       (S lines, K = 0, 1, ... in name order)
//   list<TAB>L
//   NAME<TAB>LENGTH<TAB>VALID                            (L lines: the folder's records as listed)
//   names<TAB>N
//   NAME<TAB>SET<TAB>MEMBER<TAB>RECORD                   (N lines, by NAME bytewise, then SET)
//   end<TAB>HASH
//
// A set line names a set (KIND "set", NAME its file name without suffix) or a
// genome (KIND "genome", NAME its name without ".genome"), with STAMP, 16 hex
// digits that tell the version the catalog was made from (see stampOf* in
// the tool). A names line gives, for each record, the set line (SET), and for
// a genome the member and the record there (MEMBER is 0 for a set). Numbers
// are decimal without leading zeros. HASH is contentHash() of every byte
// before the "end" line. Record names hold no tab, line feed or space.
//
// The catalog is only as fresh as its folder. Its writer, once it has put it
// in place, waits for the file system's clock to pass the folder's
// modification time M, lists the folder again to see that the catalog still
// names every set and genome in it, and then sets the catalog's own
// modification time to M (its change time moves on past M). A catalog is
// fresh while the folder's modification time is still M and the catalog's
// change time is later than its modification time: any entry added, removed
// or renamed over since moves the folder's time off M, also within the
// clock tick of the catalog's own rename; a catalog not yet confirmed so
// (its modification time that of its writing, or the epoch) is never fresh.
// Each set a reader opens is held to its STAMP besides (a set overwritten in
// place leaves the folder's time alone). Nothing here opens a file.

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* folderCatalogName = "packtool.catalog";

struct CatalogSet {
  std::string name;
  bool genome = false;
  uint64_t stamp = 0;
};

struct CatalogListRow {
  std::string name;
  uint64_t length = 0;
  uint64_t validBases = 0;
};

struct CatalogName {
  std::string name;
  uint32_t set = 0;
  uint32_t member = 0;
  uint64_t record = 0;
};

// What a catalog holds, for writing one.
struct FolderCatalogContent {
  std::vector<CatalogSet> sets;      // in name order
  std::vector<CatalogListRow> list;  // as --list gives them
  std::vector<CatalogName> names;    // any order: encoding sorts them
};

std::string encodeFolderCatalog(FolderCatalogContent content);

// Whether a catalog whose file has the status `catalog` is fresh for the
// folder whose status is `folder` (see above).
bool folderCatalogFresh(const struct stat& folder, const struct stat& catalog);

// A checked catalog text, read in place: `text` must outlive it.
class FolderCatalogView {
 public:
  // Checks the text: its sections' line counts and its hash, and with
  // `everyLine` every line's fields and order besides; false with `why`
  // otherwise. The quick check (one pass of memchr and the hash) is what a
  // reader asking for one name can afford; the hash guards the rest.
  bool open(std::string_view text, std::string& why, bool everyLine = true);

  size_t setCount() const { return setCount_; }
  // Set line `index` (< setCount()), found by binary search.
  CatalogSet set(size_t index) const;
  // The list section's text, lines as --list writes them.
  std::string_view listText() const { return list_; }
  // The records called `name`, at most `limit` of them, by binary search.
  std::vector<CatalogName> find(std::string_view name, size_t limit = 2) const;
  // The number of records of each set line, from the names section.
  std::vector<uint64_t> recordsPerSet() const;
  // Everything it holds, as encodeFolderCatalog() was given it (the names
  // sorted); for a catalog opened with `everyLine` only.
  FolderCatalogContent content() const;

 private:
  std::string_view sets_, list_, names_;
  size_t setCount_ = 0;
};
