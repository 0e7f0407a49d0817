#pragma once
// The checks and parsers of a squashed set's files, shared by the tool's
// unsquash and size report, FileReader and SquashedSet. They work on bytes
// already in memory (or, for the size report, on one small file) and report
// what they found; each caller prints its own messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/SquashedSetFormat.h"

namespace packutils::detail {

// A squashed set in memory: the packed bytes of the .2bpb file (whole words
// only) and the region records of the .vld file (after its comment line).
struct SquashedSetView {
  const unsigned char* packed = nullptr;
  size_t wordCount = 0;
  const unsigned char* records = nullptr;
  size_t recordCount = 0;

  ValidRegion region(size_t k) const { return readRegionRecord(records + k * regionRecordSize); }
  // Positions the words hold.
  uint64_t positionCapacity() const { return uint64_t{wordCount} * 16; }
  // One past the last valid position; 0 without records.
  uint64_t end() const { return recordCount ? uint64_t{region(recordCount - 1).last} + 1 : 0; }
};

// A mapped .vld split into its comment line and its records.
struct RegionFileParts {
  size_t commentLength = 0;  // bytes before the comment line's line feed
  const unsigned char* records = nullptr;
  size_t recordCount = 0;
};

// False when the file has no line feed or its region part is not a whole
// number of records.
bool splitRegionFile(const unsigned char* bytes, size_t size, RegionFileParts& parts);

enum class SetDamage { none, regionFile, packedFile };

// Which file of `set` is at fault, if any: records must have first <= last,
// be increasing and disjoint (regionFile), and end inside the words (packedFile).
SetDamage findDamage(const SquashedSetView& set);

// The index of the first record of `set` whose last bound is at or after
// `position`; set.recordCount when there is none. O(log records).
size_t firstRegionEndingAtOrAfter(const SquashedSetView& set, uint64_t position);
// The index of the first record that starts at or after `position`.
size_t firstRegionStartingAtOrAfter(const SquashedSetView& set, uint64_t position);

// The valid positions in [begin, end), counting from record `k` on (a record
// that ends before `begin` counts nothing). Leaves `k` at the first record
// that may reach past `end`, so that increasing ranges can share one walk.
uint64_t countValidPositions(const SquashedSetView& set, size_t& k, uint64_t begin, uint64_t end);

// The name a header's first word gives a record: without a leading '>', up
// to the first space or tab.
std::string_view recordNameOf(std::string_view firstWord);

// The name a whole header line gives a record, as FASTA indexes name it:
// after the '>' and any blanks (spaces, tabs) that follow it, up to the next
// blank or the carriage return of a CR LF line end.
std::string_view recordNameOfHeader(std::string_view header);

// A checked .idx text: one "position<TAB>first word" line per record, each
// ended by a line feed, decimal positions starting at 0, never decreasing and
// at most a limit. Only the start of every `lineStride`-th line is kept, so
// that any line is a short walk away and opening stores next to nothing.
struct RecordIndexLines {
  static constexpr size_t lineStride = 64;
  const unsigned char* text = nullptr;
  size_t size = 0;
  size_t lineCount = 0;
  std::vector<uint32_t> strideStarts;  // the offset of lines 0, lineStride, 2 * lineStride, ...

  // The line that starts at `offset`, an offset where a line starts.
  size_t lineAt(size_t offset) const;
};

// One line of a checked .idx: its position, the record name it gives (see
// recordNameOf) pointing into the text, and the offset of the next line.
struct RecordIndexLine {
  uint32_t first = 0;
  std::string_view name;
  size_t next = 0;
};

// Checks .idx text in one pass and fills `lines`; false when the text breaks a
// rule. `text` must stay mapped as long as `lines` is used.
bool checkRecordIndex(const unsigned char* text, size_t size, uint64_t positionLimit, RecordIndexLines& lines);
// The line at `offset` of text that checkRecordIndex accepted.
RecordIndexLine readRecordIndexLine(const RecordIndexLines& lines, size_t offset);

enum class SetEndRead { ok, openFailed, seekFailed, readFailed, damaged };

// The position after the last valid base of the set whose region file is
// `path` (0 for a set without records), read from the file's first line and
// last record only, in 32-bit arithmetic as the size report gives it.
SetEndRead readSetEnd(const std::string& path, uint32_t& end);

}  // namespace packutils::detail
