#pragma once
// SquashedSet: quiet, validated random access to a squashed set.
//
// A set is the files BASE.2bpb, BASE.vld and, for inputs of more than one
// record, BASE.idx (layout in Misc/SquashedSetFormat.h). Opening maps the
// files read-only, checks them once and prints nothing; afterwards every
// query is answered from the mappings. Opening builds no record: a record is
// made from its .idx line the first time it is asked for (records() makes all
// of them), so that a process asking for one region of a 10^5-record set pays
// for one check of the files and little else.
//
// Checks made at open; a set that fails one is damaged and is not opened:
//  - the .vld holds a comment line ended by a line feed, then a whole number
//    of 8-byte region records;
//  - every record has first <= last, records increase and do not overlap,
//    and the last one ends inside the words of the .2bpb;
//  - the .idx, when present, holds one "position<TAB>name" line per record,
//    each ended by a line feed: decimal positions, the first 0, never
//    decreasing, none beyond the positions the .2bpb holds;
//  - no file holds 2^31 bytes or more (positions and sizes are 32-bit).
//
// The extra file. A set may have a fourth file, BASE.extra (layout in
// Misc/SetExtras.h), holding what the three cannot: each record's true
// length, whole header line, line width, letter case and letters other than
// A, C, G, T and N. When it is there the set reads as its input stood: true
// lengths in records(), stored letters and case from fetch(), whole headers
// from headerLine(). A set without it reads as it always did. The extra file
// carries a stamp of the three files as its squash wrote them, so that a set
// whose files come from two squashes (a squash killed between its renames, a
// reader that could not take the set lock, files copied by hand) is refused,
// never read as a mix:
//  - quick check (the default): the sizes and the device and inode of the
//    three opened files against the stamp; when a device or inode differs (a
//    copied set) the files' content hashes and the whole extra file instead;
//  - full check (SetOpenOptions::verify): always the content hashes, the
//    whole extra file and every record's length and runs.
// A set that disagrees with its stamp is opened again a few times, briefly
// (a writer may be between its renames), before the open fails with
// "Error in SquashedSet: set changed or damaged: " + the file at fault and
// why. The quick check reads the extra file's header at open and each
// record's entry and runs only when the record is first used; damage found
// there then ends the call the same way, through fail() (a failure handler
// that throws leaves the set usable for its other records). With the extra
// file's block hashes (a squash writes them), the quick check also checks
// every block of the .vld and .idx at open, and each block of the extra file
// and the .2bpb before any of its bytes are first used: a flipped bit is an
// error, never data, at the cost of what is read.
//
// Records. A record's name is its header's first word without '>', up to the
// first space or tab (the .idx keeps a header up to its first space, so a
// header ">id<TAB>description" gives the name "id"). Without an .idx the set
// is one record named by the comment line's first word. A record runs from
// its first position to the next record's first position, the last one to
// the set's end. With an extra file the set's end is the input's last
// position; without one it is the position after the set's last valid base:
// the three files do not store the invalid positions after it, so no record
// holds them and a last record made only of such positions has length 0.
//
// Positions given to and returned by the queries below are relative to the
// record's first position, ranges are half-open [begin, end).
//
// Ownership and lifetime: the set owns its mappings and tables and releases
// them in its destructor. Names, comment line, runs and packed words returned
// by it point into it and are valid while it lives. It is neither copied nor
// moved (hold it in a std::unique_ptr to pass it around).
//
// Thread safety: every member may be called from any number of threads at
// the same time on one set. What is made after open (records, the name
// table, a record's decoded runs) is made once, by the first thread that
// needs it, and never changes after.
//
// Failure: the constructor reports a set that cannot be opened through fail()
// with one line "Error in SquashedSet: " + what + " " + path of the file at
// fault (could not open file, could not memory map file, file too large,
// damaged file; for the extra file "set changed or damaged:"), exit status 1. A failure handler that throws instead of
// exiting leaves nothing behind: whatever was mapped or built is released
// while the exception unwinds. tryOpen() neither prints nor calls fail(): it
// returns null and describes the failure, for callers that report failures
// their own way. Calling a query with a record index or range outside the set
// is a caller error: checkPrecondition() aborts.
//
// The files stay mapped while the set lives and must not be truncated
// meanwhile: a read past a file's new end raises SIGBUS. The set installs no
// signal handler; a host that wants to turn that signal into an error of its
// own finds the mapped ranges through mappedFiles().

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Misc/BaseSymbols.h"
#include "Misc/LineEnds.h"
#include "Misc/RecordReader.h"
#include "Misc/SetExtras.h"


// A half-open range of positions.
struct PositionRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  friend bool operator==(const PositionRange&, const PositionRange&) = default;
};

enum class SetOpenFailureKind {
  unreadable,  // a file is missing or cannot be opened or mapped
  damaged,     // the files are there but fail a check
  tooLarge,    // a file holds 2^31 bytes or more
  stale,       // not the version a folder's view learnt it as (Misc/SetFolder.h)
};

struct SetOpenFailure {
  SetOpenFailureKind kind = SetOpenFailureKind::unreadable;
  std::string message;  // the line the constructor would pass to fail()
};

// Which files an open of a set read, so that a caller that opens one set
// again (to bound the mappings it holds) can tell whether it was replaced in
// between. With an extra file: its stamp and the hash stored at its end,
// read without touching the rest of it; each squash gives its own version,
// even of one input. Without one: each file's size, device and inode (hash
// 0), which a file system may give a later file once the old one is gone.
struct SetVersion {
  SetStamp files;
  uint64_t extrasHash = 0;  // SetExtrasView::storedHash(); 0 without an extra file
  friend bool operator==(const SetVersion&, const SetVersion&) = default;
};

struct SetOpenOptions {
  // The full check of the extra file and its stamp (see above), whatever the
  // quick check would have found.
  bool verify = false;
  // Opens tried again when the files disagree with the extra file's stamp,
  // waiting 1, 2, 4, ... ms before each.
  unsigned changeRetries = 5;
};

// The reading queries of RecordReader are those documented below.
class SquashedSet final : public RecordReader {
 public:
  struct State;  // the mappings and tables; defined by the implementation
  class ValidRuns;

  // Opens the set at `basePath` (the path without suffix; ".2bpb", ".vld",
  // ".idx" and ".extra" are appended whatever it ends with). Fails through fail().
  explicit SquashedSet(const std::string& basePath, const SetOpenOptions& options = {});
  // As the constructor, but on failure returns null and fills `failure`.
  static std::unique_ptr<SquashedSet> tryOpen(const std::string& basePath, SetOpenFailure& failure,
                                              const SetOpenOptions& options = {});
  ~SquashedSet();
  SquashedSet(const SquashedSet&) = delete;
  SquashedSet& operator=(const SquashedSet&) = delete;

  const std::string& basePath() const;
  // The .vld comment line (for a FASTA input its first header, '>' included),
  // without its line feed.
  std::string_view commentLine() const;
  // True when the set has an .idx (its input had more than one record).
  bool hasRecordIndex() const;
  // True when the set has an extra file.
  bool hasExtras() const;
  // True when the extra file tells that the input's last line had no line break.
  bool endsWithoutLineBreak() const;
  // True when the extra file tells that an empty line followed the input's
  // first line (which the set gives no position).
  bool emptyLineAfterFirstLine() const;
  // Positions in the set: the last valid base's position plus one, 0 for a
  // set without valid bases.
  uint32_t size() const;

  size_t recordCount() const;
  // Records in set order; record(i) is records()[i].
  std::span<const SetRecord> records() const;
  const SetRecord& record(size_t index) const;
  // The header line of record `index` without its line feed: with an extra
  // file the whole line as the input held it ('>' included; record 0's is
  // the input's first line); without one as the three files keep it, the
  // comment line for the first record and the .idx entry ('>' and the header
  // up to its first space) for each later one. Points into the set.
  std::string_view headerLine(size_t index) const;
  // The index of the record called `name`, npos when there is none, and
  // `ambiguous` when two or more records hold it (ambiguityMessage() says so).
  // The first few lookups search the .idx text (cheaper than a table for a
  // process that asks for one name); from then on a table, built once,
  // answers in O(1) on average.
  size_t findRecord(std::string_view name) const;
  // "name 'NAME' names N records": the error for an ambiguous name.
  std::string ambiguityMessage(std::string_view name) const;

  // Letters per sequence line of record `index` as its input had them (its
  // first line's, line end not counted); 0 without an extra file or for a
  // record without sequence.
  uint32_t lineWidth(size_t index) const;
  // Where record `index` held line ends: the positions the set stores for
  // its empty lines and CR LF line ends, which no query shows (see Records
  // above); empty without an extra file.
  const LineEndMap& lineEnds(size_t index) const;
  // The lower-case runs and the letter runs of record `index` (Misc/SetExtras.h),
  // relative to its first position, decoded when first asked for; empty
  // without an extra file.
  std::span<const CaseRun> lowerCaseRuns(size_t index) const;
  std::span<const LetterRun> letterRuns(size_t index) const;
  // How many letter runs record `index` has, read without decoding them.
  uint32_t letterRunCount(size_t index) const;

  // The valid positions in [begin, end) of record `index`, counted from the
  // region records without decoding: O(log runs + runs in the range).
  uint32_t validBases(size_t index, uint32_t begin, uint32_t end) const;

  // Writes the letters of positions [begin, end) of record `index` to
  // out[0 .. end - begin) as the input held them: letter case and letters
  // other than A, C, G, T kept (from the extra file; without one, as
  // fetchUpper). With `reverseComplement`, the reverse complement of that
  // range (out[0] is the complement of position end - 1; IUPAC codes are
  // complemented, case kept). Needs begin <= end <= the record's length.
  // Writes nowhere else. The first few fetches of a process read the runs
  // they need from the extra file; later ones decode a record's runs once,
  // when it is first fetched (allocating then), and look them up.
  void fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const;
  // As fetch, but upper-case A, C, G, T and 'N' for every invalid position,
  // whatever the extra file holds. Allocates nothing.
  void fetchUpper(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const;

  // Writes positions [begin, end) of record `index` as `symbols` gives them
  // (Misc/BaseSymbols.h), symbols.width() bytes each, to out[0 .. (end -
  // begin) * width): a valid base's symbol from the packed words, a letter's
  // the extra file keeps, 'N''s for any other position. With
  // `reverseComplement`, the reverse complement of that range. Needs begin <=
  // end <= the record's length; decodes the record's runs when first asked.
  void fetchSymbols(size_t index, uint32_t begin, uint32_t end, unsigned char* out, const BaseSymbols& symbols,
                    bool reverseComplement = false) const;
  // out[i] = 1 where position begin + i of record `index` was lower case in
  // the input, 0 elsewhere (everywhere without an extra file); reversed with
  // `reverse`, to go with a reverse complement.
  void lowerCaseMask(size_t index, uint32_t begin, uint32_t end, unsigned char* out, bool reverse = false) const;
  // The A, C, G and T among the valid bases of [begin, end) of record `index`,
  // counted from the packed words without decoding them into letters.
  std::array<uint64_t, 4> baseCounts(size_t index, uint32_t begin, uint32_t end) const;

  // The runs of valid positions of record `index`, in order.
  ValidRuns validRuns(size_t index) const;

  // The .2bpb words in place, as stored on disk: little-endian, 16 bases each,
  // the first base in the two most significant bits. On a little-endian host
  // (every host the tool is built for) they read as the packed words directly.
  std::span<const uint32_t> packedWords() const;
  // For a holder of packedWords(): checks the words of set positions
  // [first, end) against the extra file's block hashes, each block once a
  // process; a damaged one ends the call ("set changed or damaged"). The
  // readers above check what they read themselves.
  void checkPackedPositions(uint64_t first, uint64_t end) const;

  // The mapped files in place; an absent or empty file gives an empty span.
  struct MappedFiles {
    std::span<const unsigned char> packed, regions, index, extras;
  };
  MappedFiles mappedFiles() const;

  // False when the set's files passed the full check against the extra file's
  // stamp but are not the file instances it names (a copied set, or one whose
  // files were put back as they were): every open hashes them whole until the
  // set is stamped again (stampOfOpenedFiles(), restampedSetExtras()). True
  // for a set without an extra file.
  bool stampNamesOpenedFiles() const;
  // The extra file's stamp with the device, inode and file instance of the
  // files this open reads, their sizes and hashes as stamped.
  SetStamp stampOfOpenedFiles() const;

  // The version of the set this open reads (see SetVersion).
  SetVersion version() const;

  // The runs of one record as positions relative to its start: a random-
  // access view over the region records, decoded as it is read.
  class ValidRuns {
   public:
    class iterator {
     public:
      using value_type = PositionRange;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      PositionRange operator*() const { return (*runs_)[index_]; }
      iterator& operator++() { ++index_; return *this; }
      iterator operator++(int) { iterator old = *this; ++index_; return old; }
      friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

     private:
      friend class ValidRuns;
      iterator(const ValidRuns* runs, size_t index) : runs_(runs), index_(index) {}
      const ValidRuns* runs_ = nullptr;
      size_t index_ = 0;
    };

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Run `i` (i < size()), clipped to the record.
    PositionRange operator[](size_t i) const;
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, count_}; }

   private:
    friend class SquashedSet;
    ValidRuns(const unsigned char* firstRecord, size_t count, uint32_t recordFirst, uint32_t recordEnd,
              const LineEndMap* lineEnds)
        : firstRecord_(firstRecord), count_(count), recordFirst_(recordFirst), recordEnd_(recordEnd), lineEnds_(lineEnds) {}
    const unsigned char* firstRecord_;
    size_t count_;
    uint32_t recordFirst_;
    uint32_t recordEnd_;  // stored positions
    const LineEndMap* lineEnds_;
  };

 private:
  explicit SquashedSet(std::unique_ptr<const State> state);
  const SetRecord& checkedRange(size_t index, uint32_t begin, uint32_t end) const;

  std::unique_ptr<const State> state_;
};
