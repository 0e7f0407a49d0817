#pragma once
// The input of a genome: one squash input of any size, and how its records
// are shared out among member sets.
//
// A plain text or a .2bit file is mapped as it is, whatever its size. A gzip
// input is inflated first into a hidden temporary file beside `scratchBeside`
// (DIR/.NAME.inflated.TAG, registered for clean-up, PackTool/TempFiles.h),
// which is then mapped: the text is never held in memory, and its pages are
// the system's to drop.
//
// Members are planned before any is written, from the text's layout alone:
// each gets the most whole records, in input order, whose positions stay
// within `memberPositions`. A text record's positions are counted as its
// bytes less its header line and the line feeds that follow a letter, which
// is never fewer than the scan takes; a .2bit record's are its size.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "Misc/TwoBit.h"
#include "PackTool/SquashInput.h"
#include "PackTool/TempFiles.h"

// The positions a member set holds at most: every set file stays under 2 GiB.
inline constexpr uint64_t largestMemberPositions = (uint64_t{1} << 31) - 1;

class GenomeInput {
 public:
  // Maps (or inflates, then maps) the input at `inputPath` (SquashInputFile),
  // printing "squash: opened file PATH of size N bytes." as squash does, and
  // checks the start of its text (takeCommentLine); fails with the squash
  // messages.
  GenomeInput(const std::string& inputPath, const std::string& scratchBeside, unsigned threads);
  ~GenomeInput();
  GenomeInput(const GenomeInput&) = delete;
  GenomeInput& operator=(const GenomeInput&) = delete;

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  bool isTwoBit() const { return twoBit_; }
  // The checked .2bit view, for a .2bit input.
  const TwoBitView& twoBit() const { return view_; }
  const std::string& path() const { return path_; }

  // Lets go of the input, ending the run when it changed while it was read
  // (SquashInputFile::close()): before anything made of it is put in place.
  void close();

 private:
  void inflateIntoScratch(const std::string& scratchBeside, unsigned threads);

  std::string path_;
  std::optional<SquashInputFile> file_;
  std::optional<SquashInputFile> inflated_;
  std::string scratchPath_;
  TempFileRegistration scratchRegistration_;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
  bool twoBit_ = false;
  TwoBitView view_;
};

// One member set's share of the input: bytes [begin, end) of a text (its
// first line the header of its first record), or records [begin, end) of a
// .2bit file.
struct MemberShare {
  size_t begin = 0;
  size_t end = 0;
};

// The members of the input, each at most `memberPositions` positions. A
// record that alone holds more ends the run with "Error in squash: record
// 'NAME' of PATH holds N positions, more than a set holds (LIMIT)".
std::vector<MemberShare> planMembers(const GenomeInput& input, uint64_t memberPositions);

// True when the input at `inputPath` is too large for one set: a file past
// 2^31 - 1 bytes, a .2bit file of more positions, or a gzip file whose last
// member's size field (the text's size modulo 2^32, for the usual file of one
// member) says 2^31 bytes or more. Any other gzip input tells only as it
// inflates (readWithinOneSet). Reads no more than a .2bit file's index or a
// gzip file's last four bytes.
bool tooLargeForOneSet(const std::string& inputPath);

// Runs `readAsOneSet`, which reads the input at `inputPath` as one set reads
// it; false when that input proved too large for one set: its refusal
// ("Error in squash: file too large PATH", which a gzip input gives only once
// it has inflated that far) is turned into this answer, all else fails as it
// would. What `readAsOneSet` made is released as the refusal unwinds it.
bool readWithinOneSet(const std::string& inputPath, const std::function<void()>& readAsOneSet);
