#pragma once
// TwoBitSet: a .2bit file (Misc/TwoBit.h) read in place, answering as the set
// that squashing the file makes answers: one record per record of the file,
// in file order, under the header ">name"; lengths, valid bases (the
// positions outside N blocks), letters (N in N blocks, lower case in mask
// blocks, so n where both meet) and lower-case runs (mask blocks, empty ones
// dropped, touching ones joined) as that set gives them; line width 60 for a
// record with positions (the format keeps none); no line ends and no other
// letters. A file without records has no record.
//
// Opening maps the file read-only and checks its header, its whole index and
// every record's fields and blocks against the file's size (TwoBitView)
// before anything is read from them; the bases themselves are never checked
// (every code is a base). What it builds is bounded by the index: a record
// table, the headers and a name table. A record's lower-case runs are built
// the first time they are asked for. Nothing is printed.
//
// Failure: the constructor reports a file that cannot be read through fail()
// with one line "Error in TwoBitSet: " + what: "could not open file PATH",
// "could not memory map file PATH", "damaged .2bit file PATH: WHY" or "file
// too large PATH" (records of 2^32 positions or more in all); tryOpen()
// returns null with that line instead.
//
// The file stays mapped while the reader lives and must not be truncated
// meanwhile: a read past its new end raises SIGBUS (mappedBytes() gives the
// range, for a host that reports it). Every member may be called from any
// number of threads at once.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Misc/MappedFile.h"
#include "Misc/RecordReader.h"
#include "Misc/TwoBit.h"

// True when `path` names a regular file that starts with the .2bit signature.
bool isTwoBitFile(const std::string& path);

class TwoBitSet final : public RecordReader {
 public:
  explicit TwoBitSet(const std::string& path);
  static std::unique_ptr<TwoBitSet> tryOpen(const std::string& path, std::string& message);
  TwoBitSet(const TwoBitSet&) = delete;
  TwoBitSet& operator=(const TwoBitSet&) = delete;

  const std::string& basePath() const override { return path_; }
  std::string_view commentLine() const override { return records_.empty() ? std::string_view() : headerLine(0); }
  bool hasExtras() const override { return true; }
  bool endsWithoutLineBreak() const override { return false; }
  bool emptyLineAfterFirstLine() const override { return false; }

  size_t recordCount() const override { return records_.size(); }
  std::span<const SetRecord> records() const override { return records_; }
  const SetRecord& record(size_t index) const override;
  std::string_view headerLine(size_t index) const override;
  size_t findRecord(std::string_view name) const override;
  std::string ambiguityMessage(std::string_view name) const override;

  uint32_t lineWidth(size_t index) const override;
  const LineEndMap& lineEnds(size_t index) const override;
  std::span<const CaseRun> lowerCaseRuns(size_t index) const override;
  uint32_t letterRunCount(size_t) const override { return 0; }
  uint32_t validBases(size_t index, uint32_t begin, uint32_t end) const override;

  void fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const override;
  void fetchUpper(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement = false) const override;

  // The N blocks and the mask blocks of record `index` as the file holds them.
  const TwoBitRecord& fileRecord(size_t index) const;
  // Calls each(begin, end) for the runs of N of record `index`, in order: its
  // N blocks, empty ones dropped, touching ones joined.
  template <typename Each>
  void forEachNRun(size_t index, Each each) const {
    forEachJoinedBlock(fileRecord(index).nBlocks, [&each](uint32_t start, uint32_t size) { each(start, start + size); });
  }
  // The mapped file, and the file instance it maps.
  std::span<const unsigned char> mappedBytes() const { return {file_.begin(), file_.mappedSize()}; }
  const FileInstance& fileInstance() const { return file_.instance(); }

 private:
  TwoBitSet() = default;
  bool open(const std::string& path, std::string& message);
  void checkRange(size_t index, uint32_t begin, uint32_t end) const;
  // The letters of [begin, end) in upper case, N blocks applied.
  void fetchUpperForward(size_t index, uint32_t begin, uint32_t end, char* out) const;

  std::string path_;
  MappedFile file_;
  TwoBitView view_;
  std::vector<SetRecord> records_;
  std::string headers_;                 // ">name" of each record, one after the other
  std::vector<size_t> headerStarts_;    // of each record's, and the end
  std::unordered_map<std::string_view, size_t> names_;  // record index, or ambiguous
  struct LowerCase {
    std::once_flag made;
    std::vector<CaseRun> runs;
  };
  std::unique_ptr<LowerCase[]> lowerCase_;
};
