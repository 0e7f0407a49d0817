#pragma once
// RecordReader: what the forms that write records as text read of a set of
// records, whatever holds them: a squashed set (Misc/SquashedSet.h) or a
// .2bit file read in place (Misc/TwoBitSet.h). Each implementation documents
// its answers; this interface only names them, so that a writer of FASTA, a
// fetch of regions or a listing takes either without knowing which.
//
// Positions are relative to the record's first position, ranges half-open
// [begin, end); a record index or range outside the set is a caller error.
// Every member may be called from any number of threads at once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Misc/LineEnds.h"
#include "Misc/SetExtras.h"

// One record of a set. `name` points into the set.
struct SetRecord {
  std::string_view name;
  uint32_t first = 0;       // position of the record's first base in the set
  uint32_t length = 0;      // positions, valid and invalid
  uint32_t validBases = 0;  // positions that hold a valid base
};

class RecordReader {
 public:
  static constexpr size_t npos = SIZE_MAX;
  // findRecord's answer for a name that two or more records hold.
  static constexpr size_t ambiguous = SIZE_MAX - 1;

  virtual ~RecordReader() = default;

  // The path the records were opened from, as messages name them.
  virtual const std::string& basePath() const = 0;
  // The first record's header line without its line feed.
  virtual std::string_view commentLine() const = 0;
  // True when headerLine() gives whole header lines and fetch() letters and case as they stood.
  virtual bool hasExtras() const = 0;
  // True when the input's last line had no line break.
  virtual bool endsWithoutLineBreak() const = 0;
  // True when an empty line followed the input's first line.
  virtual bool emptyLineAfterFirstLine() const = 0;

  virtual size_t recordCount() const = 0;
  virtual std::span<const SetRecord> records() const = 0;
  virtual const SetRecord& record(size_t index) const = 0;
  virtual std::string_view headerLine(size_t index) const = 0;
  // The index of the record called `name`, npos or ambiguous.
  virtual size_t findRecord(std::string_view name) const = 0;
  // "name 'NAME' names N records".
  virtual std::string ambiguityMessage(std::string_view name) const = 0;

  // Letters per sequence line of record `index`; 0 when not known.
  virtual uint32_t lineWidth(size_t index) const = 0;
  // Where record `index` held empty lines and CR LF line ends.
  virtual const LineEndMap& lineEnds(size_t index) const = 0;
  // The lower-case runs of record `index`.
  virtual std::span<const CaseRun> lowerCaseRuns(size_t index) const = 0;
  // How many runs of letters other than A, C, G, T and N record `index` has.
  virtual uint32_t letterRunCount(size_t index) const = 0;
  // The valid positions in [begin, end) of record `index`.
  virtual uint32_t validBases(size_t index, uint32_t begin, uint32_t end) const = 0;

  // The letters of [begin, end) of record `index` to out[0 .. end - begin),
  // case and letters as stored; with `reverseComplement` its reverse complement.
  virtual void fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const = 0;
  // As fetch, in upper-case A, C, G, T and 'N' for every invalid position.
  virtual void fetchUpper(size_t index, uint32_t begin, uint32_t end, char* out,
                          bool reverseComplement = false) const = 0;
};
