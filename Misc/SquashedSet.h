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
// Records. A record's name is its header's first word without '>', up to the
// first space or tab (the .idx keeps a header up to its first space, so a
// header ">id<TAB>description" gives the name "id"). Without an .idx the set
// is one record named by the comment line's first word. A record runs from
// its first position to the next record's first position, the last one to
// the set's end: the position after the set's last valid base. A set does not
// store the invalid positions after its last valid base, so no record holds
// them; a last record made only of such positions has length 0.
//
// Positions given to and returned by the queries below are relative to the
// record's first position, ranges are half-open [begin, end).
//
// Ownership and lifetime: the set owns its mappings and tables and releases
// them in its destructor. Names, comment line, runs and packed words returned
// by it point into it and are valid while it lives. It is neither copied nor
// moved (hold it in a std::unique_ptr to pass it around).
//
// Thread safety: nothing changes after open, so every member may be called
// from any number of threads at the same time on one set.
//
// Failure: the constructor reports a set that cannot be opened through fail()
// with one line "Error in SquashedSet: " + what + " " + path of the file at
// fault (could not open file, could not memory map file, file too large,
// damaged file), exit status 1. A failure handler that throws instead of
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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// One record of a set. `name` points into the set.
struct SetRecord {
  std::string_view name;
  uint32_t first = 0;       // position of the record's first base in the set
  uint32_t length = 0;      // positions, valid and invalid
  uint32_t validBases = 0;  // positions that hold a valid base
};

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
};

struct SetOpenFailure {
  SetOpenFailureKind kind = SetOpenFailureKind::unreadable;
  std::string message;  // the line the constructor would pass to fail()
};

class SquashedSet {
 public:
  struct State;  // the mappings and tables; defined by the implementation
  class ValidRuns;

  static constexpr size_t npos = SIZE_MAX;

  // Opens the set at `basePath` (the path without suffix; ".2bpb", ".vld" and
  // ".idx" are appended whatever it ends with). Fails through fail().
  explicit SquashedSet(const std::string& basePath);
  // As the constructor, but on failure returns null and fills `failure`.
  static std::unique_ptr<SquashedSet> tryOpen(const std::string& basePath, SetOpenFailure& failure);
  ~SquashedSet();
  SquashedSet(const SquashedSet&) = delete;
  SquashedSet& operator=(const SquashedSet&) = delete;

  const std::string& basePath() const;
  // The .vld comment line (for a FASTA input its first header, '>' included),
  // without its line feed.
  std::string_view commentLine() const;
  // True when the set has an .idx (its input had more than one record).
  bool hasRecordIndex() const;
  // Positions in the set: the last valid base's position plus one, 0 for a
  // set without valid bases.
  uint32_t size() const;

  size_t recordCount() const;
  // Records in set order; record(i) is records()[i].
  std::span<const SetRecord> records() const;
  const SetRecord& record(size_t index) const;
  // The header line of record `index` as the set keeps it, without its line
  // feed: the comment line for the first record, and the .idx entry ('>' and
  // the header up to its first space) for each later one. Points into the set.
  std::string_view headerLine(size_t index) const;
  // The index of the record called `name`, or npos; when two records share a
  // name, the first of them. The first few lookups search the .idx text
  // (cheaper than a table for a process that asks for one name); from then on
  // a table, built once, answers in O(1) on average.
  size_t findRecord(std::string_view name) const;

  // The valid positions in [begin, end) of record `index`, counted from the
  // region records without decoding: O(log runs + runs in the range).
  uint32_t validBases(size_t index, uint32_t begin, uint32_t end) const;

  // Writes the letters of positions [begin, end) of record `index` to
  // out[0 .. end - begin): upper-case A, C, G, T and 'N' for invalid
  // positions; with `reverseComplement`, the reverse complement of that range
  // (out[0] is the complement of position end - 1). Needs begin <= end <=
  // the record's length. Allocates nothing and writes nowhere else.
  void fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const;

  // The runs of valid positions of record `index`, in order.
  ValidRuns validRuns(size_t index) const;

  // The .2bpb words in place, as stored on disk: little-endian, 16 bases each,
  // the first base in the two most significant bits. On a little-endian host
  // (every host the tool is built for) they read as the packed words directly.
  std::span<const uint32_t> packedWords() const;

  // The three mapped files in place; an absent or empty file gives an empty span.
  struct MappedFiles {
    std::span<const unsigned char> packed, regions, index;
  };
  MappedFiles mappedFiles() const;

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
    ValidRuns(const unsigned char* firstRecord, size_t count, uint32_t recordFirst, uint32_t recordEnd)
        : firstRecord_(firstRecord), count_(count), recordFirst_(recordFirst), recordEnd_(recordEnd) {}
    const unsigned char* firstRecord_;
    size_t count_;
    uint32_t recordFirst_;
    uint32_t recordEnd_;
  };

 private:
  explicit SquashedSet(std::unique_ptr<const State> state);

  std::unique_ptr<const State> state_;
};
