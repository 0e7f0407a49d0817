#pragma once
// The regions --fetch and the Python module take, parsed apart from any set,
// so that the rules are in one place (and a fuzz harness can hold them to
// what the help says).
//
// A region text is "name", "name:start", "name:start-", "name:start-end" or
// "name:-end", 1-based and inclusive, commas allowed in the numbers; a text
// that is a record's whole name is that record, even when it holds a ':';
// otherwise the name ends at the last ':'. "{name}" and "{name}:range" give a
// name that holds ':' whatever follows it. A BED line is name, begin and end
// (0-based, half-open) separated by tabs, further columns ignored; the lines
// that start with '#', or with the word "track" or "browser" and a blank, are
// comments.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

// An end that means "to the record's end".
inline constexpr uint64_t regionToRecordEnd = std::numeric_limits<uint64_t>::max();
// Numbers above this are refused: far past any position, and the arithmetic
// on them (a BED begin + 1) cannot overflow.
inline constexpr uint64_t largestRegionNumber = std::numeric_limits<int64_t>::max();

// A parsed region: [begin, end) of the record called `name` (a view into the
// parsed text).
struct Region {
  std::string_view name;
  uint64_t begin = 0;
  uint64_t end = regionToRecordEnd;
  // The whole record: a region that cannot start past the record's end.
  bool wholeRecord() const { return begin == 0 && end == regionToRecordEnd; }
};

enum class RegionError {
  none,
  unparsable,
  startAfterEnd,
  numberTooLarge,  // a number above largestRegionNumber
};

// Parses a region text. `isRecordName` tells whether a text is the whole name
// of a record where the region is looked up.
RegionError parseRegionText(std::string_view text, const std::function<bool(std::string_view)>& isRecordName,
                            Region& region);

// The optional columns of a BED line that --fetch reads: the name (4) and the
// strand (6), views into the line; empty when the line stops before them.
struct BedColumns {
  std::string_view name;
  std::string_view strand;
  bool reverse() const { return strand == "-"; }
};

// Parses a BED line that is not a comment (see isBedComment).
RegionError parseBedLine(std::string_view line, Region& region, BedColumns* columns = nullptr);

bool isBedComment(std::string_view line);

// The FASTA header of a BED region: "name:begin+1-end".
std::string bedRegionHeader(const Region& region);
// The header as BED tools write it: "chrom:begin-end" (0-based, half-open),
// "NAME::" before it with `withName`, "(STRAND)" after it with `withStrand`,
// the columns as the line holds them (empty when it has none).
std::string bedToolHeader(const Region& region, const BedColumns& columns, bool withName, bool withStrand);

// `text` as a message may echo it: at most shownTextLimit of its bytes, with
// control bytes (below 0x20 but tab, and 0x7f) and '\' written as \xNN, and "..."
// after a text that was cut (or that `cut` says was cut before). A tab, which
// separates BED fields, stays.
inline constexpr size_t shownTextLimit = 200;
std::string shownText(std::string_view text, bool cut = false);
