// --2bit OUT.2bit INPUT...: every record of the inputs, in order, written into
// one .2bit file. An input is a FASTA file (plain or gzip) or a .2bit file,
// read as squash reads it, a set, or a directory of sets. The records' layouts
// (names, sizes, N and mask blocks) are gathered first, so that the file's
// offsets are known; then the file streams out record by record, each
// record's bases translated from the set words that hold them. A record is
// its letters: the positions its empty lines and CR LF line ends took in the
// words (Misc/LineEnds.h) are left out.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/Genome.h"
#include "Misc/Regions.h"
#include "Misc/SetPaths.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/TwoBit.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/GenomeInput.h"
#include "PackTool/OutputTarget.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"
#include "PackTool/SquashInput.h"
#include "PackTool/StreamInput.h"

namespace {

// Where a record's bases are: positions [first, first + size) of set words
// in host order (set files are little-endian, as is every host the tool is
// built for), of which those past the words are invalid; the words of an
// input held in memory, or of the set setPaths_[set], opened again to be
// read (a directory may hold more sets than a process may keep mapped).
// A record's positions that are line ends are skipped (`lineEnds`, relative
// to `first`).
struct BasesSource {
  std::span<const uint32_t> words;
  size_t set = SIZE_MAX;
  uint64_t first = 0;
  LineEndMap lineEnds;
};

// The N blocks of a record of `size` positions: the gaps between its valid
// runs, given as positions relative to the record.
template <typename Runs>
std::vector<TwoBitBlock> gapsBetween(const Runs& runs, uint32_t size) {
  std::vector<TwoBitBlock> gaps;
  uint32_t from = 0;
  for (const PositionRange run : runs) {
    if (run.begin > from) gaps.push_back({from, run.begin - from});
    from = run.end;
  }
  if (size > from) gaps.push_back({from, size - from});
  return gaps;
}

class TwoBitRecords {
 public:
  // Streams among the inputs are copied into `spoolDirectory` first.
  // `inShares`: every FASTA and .2bit input read as a genome's members are,
  // `memberPositions` at most at a time; otherwise only those too large for one set.
  TwoBitRecords(unsigned threads, std::string spoolDirectory, uint64_t memberPositions, bool inShares,
                std::string outputPath)
      : threads_(threads), spoolDirectory_(std::move(spoolDirectory)), memberPositions_(memberPositions),
        inShares_(inShares), outputPath_(std::move(outputPath)) {}
  void addInput(const std::string& path);
  // Checks the records, writes the file, and says how many letters became N.
  void write(const std::string& outputPath);

 private:
  void addSquashInput(const std::string& path, uint64_t fileSize);
  // An input too large for one set, read a genome member's share at a time.
  void addLargeInput(const std::string& path);
  void addScannedInput(std::unique_ptr<SquashInput> input);
  void addSet(size_t setIndex);
  // The set setPaths_[setIndex], opened unless it is the one open. Opened
  // again for its bases, it must be the version its layouts came from: one
  // replaced in between ends the run, so that no file pairs the layouts of
  // one version with the bases of another.
  const SquashedSet& useSet(size_t setIndex);
  std::span<const uint32_t> wordsOf(const BasesSource& source);
  template <typename Runs>
  void addRecord(std::string name, uint32_t length, const Runs& validRuns, std::span<const CaseRun> lowerCase,
                 std::span<const LetterRun> letters, BasesSource source);
  void packedBases(size_t index, uint32_t first, uint32_t count, unsigned char* out);

  std::vector<std::unique_ptr<SquashInput>> inputs_;
  struct SetSource {
    std::string named;  // the path of the input that names it
    ListedSet listed;
    bool inDirectory = false;
  };
  std::vector<SetSource> setPaths_;
  // The one set open while the file is written, and its notes.
  std::unique_ptr<SquashedSet> openSet_;
  std::optional<SetReadNotes> openSetNotes_;
  size_t openSetIndex_ = SIZE_MAX;
  std::vector<SetVersion> setVersions_;  // of each set, as its layouts were read
  std::vector<TwoBitRecordLayout> layouts_;
  std::vector<BasesSource> sources_;
  uint64_t otherLetters_ = 0;  // positions that held letters the format cannot hold
  const unsigned threads_;
  const std::string spoolDirectory_;
  const uint64_t memberPositions_;
  const bool inShares_;
  const std::string outputPath_;
};

// A regular file is a FASTA or .2bit file, unless it is one of a set's
// files; so is a stream ("-", a pipe).
void TwoBitRecords::addInput(const std::string& path) {
  if (isStreamInput(path)) return addSquashInput(path, 0);
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISREG(info.st_mode) && setBasePathOf(path) == path) {
    addSquashInput(path, static_cast<uint64_t>(info.st_size));
    return;
  }
  struct stat regions {};
  if (!exists && Genome::manifestPathOf(path).empty() &&
      ::stat((setBasePathOf(path) + validRegionsSuffix).c_str(), &regions) != 0) {
    fail("Error in 2bit: could not open file " + path);  // neither a file, a set nor a genome
  }
  const SetPaths paths = setPathsAt(path, "2bit");
  for (const ListedSet& listed : paths.sets) {
    setPaths_.push_back({path, listed, paths.directory});
    addSet(setPaths_.size() - 1);
  }
}

// A FASTA or .2bit file, read whole into memory as squash reads it; the
// words that a scan on several threads hands over in order are gathered.
// One too large for a set is read as a genome's members would be.
void TwoBitRecords::addSquashInput(const std::string& path, uint64_t fileSize) {
  if (!isStreamInput(path) && (inShares_ || tooLargeForOneSet(path))) return addLargeInput(path);
  auto input = std::make_unique<SquashInput>();
  const bool read = readWithinOneSet(path, [&] {
    SquashScan::Words handed;
    handed.reserve(fileSize / 16 + 1);  // a plain text's words, at most
    readSquashInput(path, *input, threads_, [&](const uint32_t* words, size_t count) {
      handed.insert(handed.end(), words, words + count);
      return true;
    }, {}, spoolDirectory_);
    if (!handed.empty()) input->scan.words = std::move(handed);
  });
  if (!read && isStreamInput(path)) fail("Error in squash: file too large " + path);  // a stream is read once
  if (!read) return addLargeInput(path);
  addScannedInput(std::move(input));
}

void TwoBitRecords::addLargeInput(const std::string& path) {
  const GenomeInput input(path, outputPath_, threads_);
  for (const MemberShare& share : planMembers(input, memberPositions_)) {
    auto squashed = std::make_unique<SquashInput>();
    if (input.isTwoBit()) {
      squashTwoBitInput(input.twoBit(), share.begin, share.end - share.begin, *squashed, path);
    } else {
      const unsigned char* text = input.data() + share.begin;
      const size_t size = share.end - share.begin;
      const FirstLine first = firstLineOf(text, size);
      squashed->commentLine.assign(reinterpret_cast<const char*>(text), first.length);
      SquashScan::Words handed;
      if (first.lineFeedFollows) {
        scanText(text, size, first.length, squashed->scan, threads_, [&](const uint32_t* words, size_t count) {
          handed.insert(handed.end(), words, words + count);
          return true;
        });
      }
      if (squashed->scan.stopped == ScanStop::header) fail(headerTooLong(path));  // a '>' inside a line
      addUnscannedRecord(squashed->scan, squashed->commentLine);
      if (!handed.empty()) squashed->scan.words = std::move(handed);
    }
    addScannedInput(std::move(squashed));
  }
}

void TwoBitRecords::addScannedInput(std::unique_ptr<SquashInput> input) {
  SquashScan& scan = input->scan;
  const std::span<const uint32_t> words(scan.words.data(), scan.words.size());
  size_t region = 0;
  uint64_t first = 0;
  for (size_t i = 0; i < scan.records.size(); ++i) {
    const ExtraRecordView record = scan.records[i];
    if (record.header.empty() && record.length == 0 && scan.records.size() == 1) break;  // an empty input: no record
    const LineEndMap lineEnds(record.lineEnds);
    std::vector<PositionRange> runs;
    for (; region < scan.regions.size() && scan.regions[region].first < first + record.length; ++region) {
      runs.push_back({lineEnds.shownOf(static_cast<uint32_t>(scan.regions[region].first - first)),
                      lineEnds.shownOf(static_cast<uint32_t>(scan.regions[region].last + 1 - first))});
    }
    addRecord(std::string(packutils::detail::recordNameOfHeader(record.header)), record.length - lineEnds.lineEndCount(), runs,
              lineEnds.shownRuns(record.lowerCase), lineEnds.shownRuns(record.letters),
              {words, SIZE_MAX, first, lineEnds});
    first += record.length;
  }
  inputs_.push_back(std::move(input));
}

// `length`, the runs and the letters are the record's letters' (line ends left out).
template <typename Runs>
void TwoBitRecords::addRecord(std::string name, uint32_t length, const Runs& validRuns,
                              std::span<const CaseRun> lowerCase, std::span<const LetterRun> letters,
                              BasesSource source) {
  for (const LetterRun& run : letters) otherLetters_ += run.count;
  TwoBitRecordLayout layout{std::move(name), length, gapsBetween(validRuns, length), {}};
  for (const CaseRun& run : lowerCase) layout.maskBlocks.push_back({run.first, run.count});
  layouts_.push_back(std::move(layout));
  sources_.push_back(source);
}

void TwoBitRecords::addSet(size_t setIndex) {
  const SquashedSet& set = useSet(setIndex);
  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& record = set.record(i);
    addRecord(std::string(record.name), record.length, set.validRuns(i), set.lowerCaseRuns(i), set.letterRuns(i),
              {{}, setIndex, record.first, set.lineEnds(i)});
  }
}

const SquashedSet& TwoBitRecords::useSet(size_t setIndex) {
  if (openSetIndex_ != setIndex) {
    openSetNotes_.reset();
    const SetSource& source = setPaths_[setIndex];
    openSet_ = openListedSet("2bit", source.named, source.listed, source.inDirectory, {});
    if (setIndex == setVersions_.size()) setVersions_.push_back(openSet_->version());
    if (openSet_->version() != setVersions_[setIndex])
      fail("Error in 2bit: file changed while reading " + setPaths_[setIndex].listed.basePath);
    openSetNotes_.emplace("2bit", *openSet_);
    openSetIndex_ = setIndex;
  }
  return *openSet_;
}

std::span<const uint32_t> TwoBitRecords::wordsOf(const BasesSource& source) {
  return source.set == SIZE_MAX ? source.words : useSet(source.set).packedWords();
}

namespace {

// The .2bit codes of positions [at, at + count) of `words` into out[0 ..
// ceil(count / 4)); the words of `set`, when given, checked against its
// block hashes first.
void packHeldBases(std::span<const uint32_t> words, uint64_t at, uint32_t count, unsigned char* out,
                   const SquashedSet* set) {
  const uint64_t held = 16 * uint64_t{words.size()};
  const uint32_t stored = at >= held ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, held - at));
  if (set) set->checkPackedPositions(at, at + stored);
  packTwoBitBases(words, at, stored, out);
  // Positions past the stored words are invalid: N blocks, cleared by the writer.
  const size_t storedBytes = (uint64_t{stored} + 3) / 4;
  std::memset(out + storedBytes, 0, (uint64_t{count} + 3) / 4 - storedBytes);
}

}  // namespace

void TwoBitRecords::packedBases(size_t index, uint32_t first, uint32_t count, unsigned char* out) {
  const BasesSource& source = sources_[index];
  const std::span<const uint32_t> words = wordsOf(source);
  const SquashedSet* set = source.set == SIZE_MAX ? nullptr : &useSet(source.set);
  if (source.lineEnds.empty()) return packHeldBases(words, source.first + first, count, out, set);
  // Pieces between line ends land anywhere in a byte: packed apart, then placed code by code.
  std::memset(out, 0, (uint64_t{count} + 3) / 4);
  std::vector<unsigned char> piece;
  source.lineEnds.forEachPiece(first, first + count, [&](uint32_t storedBegin, uint32_t storedEnd, uint32_t shown) {
    const uint32_t n = storedEnd - storedBegin;
    piece.assign((uint64_t{n} + 3) / 4, 0);
    packHeldBases(words, source.first + storedBegin, n, piece.data(), set);
    for (uint32_t k = 0; k < n; ++k) {
      const unsigned code = (piece[k / 4] >> (6 - 2 * (k % 4))) & 3;
      const uint32_t to = shown - first + k;
      out[to / 4] = static_cast<unsigned char>(out[to / 4] | code << (6 - 2 * (to % 4)));
    }
  });
}

void TwoBitRecords::write(const std::string& outputPath) {
  std::string why;
  if (!checkTwoBitRecords(layouts_, why)) fail("Error in 2bit: " + why);
  AtomicFile out(outputPath);
  if (!out.open()) fail("Error in 2bit: could not open file " + shownText(outputPath));
  const TwoBitWriter writer(layouts_);
  // Small pieces (the fields and bases of short records) gather in a buffer:
  // an assembly has 10^5 records. Large ones go out as they are.
  constexpr size_t bufferSize = size_t{1} << 20, largePiece = size_t{64} << 10;
  std::string buffer;
  buffer.reserve(bufferSize);
  auto sink = [&](const void* data, size_t size) {
    if (buffer.size() + size > bufferSize || size >= largePiece) {
      if (!out.write(buffer.data(), buffer.size())) return false;
      buffer.clear();
    }
    if (size >= largePiece) return out.write(data, size);
    buffer.append(static_cast<const char*>(data), size);
    return true;
  };
  const bool written = writer.write([this](size_t i, uint32_t first, uint32_t count,
                                           unsigned char* bytes) { packedBases(i, first, count, bytes); },
                                    sink) &&
                       out.write(buffer.data(), buffer.size());
  if (!written || !out.commit()) fail("Error in 2bit: could not write file " + shownText(outputPath));
  if (otherLetters_ > 0) {
    std::fprintf(stderr, "2bit: warning: %llu positions held letters other than A, C, G, T and N; written as N\n",
                 static_cast<unsigned long long>(otherLetters_));
  }
  std::cerr << "2bit: wrote " << layouts_.size() << " records to " << shownText(outputPath) << std::endl;
}

}  // namespace

int writeTwoBitFile(const Options& options) {
  if (options.twoBitOutput.empty()) fail("Error in 2bit: empty output file name");
  refuseOutputThatIsRead("2bit", options.twoBitOutput, options.operands);
  const size_t slash = options.twoBitOutput.rfind('/');
  TwoBitRecords records(threadsToUse(options.threads),
                        slash == std::string::npos ? "." : options.twoBitOutput.substr(0, slash + 1),
                        options.memberLimit, options.memberLimitGiven, options.twoBitOutput);
  for (const std::string& input : options.operands) records.addInput(input);
  records.write(options.twoBitOutput);
  return 0;
}
