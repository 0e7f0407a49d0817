#include "PackTool/SquashInput.h"

#include <cstring>
#include <iostream>
#include <utility>

#include "Misc/Fail.h"
#include "PackTool/GzipInflate.h"
#include "PackTool/GzipInput.h"
#include "PackTool/SquashInputChecks.h"
#include "PackTool/SquashTwoBit.h"
#include "PackTool/StreamInput.h"

SquashInputFile::SquashInputFile(std::string path, bool oneSet, const std::string& spoolDirectory)
    : path_(std::move(path)) {
  openSquashInput(file_, path_, spoolDirectory, oneSet ? maxMappableFileSize : -1);
  if (oneSet) {
    std::cerr << "squash: opened file " << path_ << " of size " << file_.size() << " bytes." << std::endl;
    if (file_.size() > maxMappableFileSize) fail("Error in squash: file too large " + path_);
  }
  if (!file_.map()) fail("Error in squash: could not perform memory mapping");
  // A stream's copy cannot change under the reader.
  if (!isStreamInput(path_)) mapped_ = stateOf(path_);
  shrinking_.emplace("squash", path_, data(), size());
  if (hasTwoBitSignature(data(), size())) {
    kind_ = SquashInputKind::twoBit;
  } else if (hasGzipMagic(data(), size())) {
    kind_ = SquashInputKind::gzip;
  }
}

void SquashInputFile::close() {
  shrinking_.reset();
  file_.unmap();
  if (sameFileChanged(mapped_, stateOf(path_))) failInputChanged(path_);
}

SquashInputFile::FileState SquashInputFile::stateOf(const std::string& path) {
  FileState state;
  state.taken = ::stat(path.c_str(), &state.info) == 0;
  return state;
}

// A file that shrank past a page faults under the scan instead; one that
// changed otherwise is told by its size or modification time.
bool SquashInputFile::sameFileChanged(const FileState& before, const FileState& after) {
  if (!before.taken || !after.taken || before.info.st_dev != after.info.st_dev ||
      before.info.st_ino != after.info.st_ino) {
    return false;
  }
  return before.info.st_size != after.info.st_size || before.info.st_mtim.tv_sec != after.info.st_mtim.tv_sec ||
         before.info.st_mtim.tv_nsec != after.info.st_mtim.tv_nsec;
}

FirstLine firstLineOf(const unsigned char* data, size_t size) {
  const void* lf = size ? std::memchr(data, '\n', size) : nullptr;
  const size_t length = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - data) : size;
  return {length, lf != nullptr, lf && length > 0 && data[length - 1] == '\r'};
}

FirstLine takeCommentLine(const unsigned char* data, size_t size, const std::string& path, std::string& commentLine) {
  failOnRefusedSquashInput(data, size, path);
  // The first line is the comment line. Without any line feed the whole
  // input is comment and there is nothing to scan.
  const FirstLine first = firstLineOf(data, size);
  if (first.endsInCarriageReturn) failDosText(path);
  if (first.length > longestHeaderLine) fail(headerTooLong(path));
  commentLine.assign(reinterpret_cast<const char*>(data), first.length);
  return first;
}

std::string headerTooLong(const std::string& path) {
  return "Error in squash: header line too long (over " + std::to_string(longestHeaderLine) + " bytes) in " + path;
}

void failDosText(const std::string& path) {
  fail("ERROR: can't squash file " + path + " as it's a DOS format text file!!", 255);
}

void failInputChanged(const std::string& path) { fail("Error in squash: file changed while reading " + path); }

TwoBitView openTwoBitInput(const SquashInputFile& input) {
  TwoBitView view;
  std::string why;
  if (!view.open({input.data(), input.size()}, why)) {
    fail("Error in squash: damaged .2bit file " + input.path() + ": " + why);
  }
  return view;
}

void squashTwoBitInput(const TwoBitView& view, size_t first, size_t count, SquashInput& input, const std::string& path) {
  std::string why;
  if (!squashTwoBitRecords(view, first, count, input.scan, input.commentLine, why)) {
    fail("Error in squash: " + why + " " + path);
  }
}

namespace {

// The longest text `size` bytes of gzip members can inflate to: deflate
// codes at most 258 bytes in two bits, so no member expands more than 1032
// times. Sizing the scan's words by it rather than by the largest text of all
// keeps a small file's scan small.
size_t largestInflatedText(size_t size) {
  constexpr size_t deflateExpansion = 1032;
  const size_t limit = static_cast<size_t>(maxMappableFileSize);
  return size > limit / deflateExpansion ? limit : size * deflateExpansion;
}

// A compressed input is scanned as it inflates, piece by piece, so that its
// text is never held whole; with several threads the next pieces inflate
// meanwhile.
bool readCompressedInput(const SquashInputFile& file, SquashInput& input, unsigned threads,
                         const WordsWriter& writeWords, const HashedAside& hashedAside) {
  const size_t limit = largestInflatedText(file.size());
  InflatedPieces pieces(file.data(), file.size(), limit, file.path(), threads);
  // The first piece holds the first line and the byte after it, or more
  // of the first line than a header may hold.
  auto firstLineHeld = [&] {
    const void* lf = std::memchr(pieces.data(), '\n', pieces.size());
    return lf ? static_cast<const unsigned char*>(lf) + 1 < pieces.data() + pieces.size()
              : pieces.size() > longestHeaderLine;
  };
  while (!pieces.last() && !firstLineHeld()) pieces.next(0);
  const FirstLine first = takeCommentLine(pieces.data(), pieces.size(), file.path(), input.commentLine);
  if (!first.lineFeedFollows) {
    addUnscannedRecord(input.scan, input.commentLine);
    return true;
  }
  return scanPieces(pieces, limit, first.length, input.scan, writeWords, hashedAside);
}

// Checks the mapped input (its text, as it inflates when it is compressed),
// takes its comment line and scans the rest; a .2bit file is translated
// instead. False once `writeWords` failed.
bool readInput(const SquashInputFile& file, SquashInput& input, unsigned threads, const WordsWriter& writeWords,
               const HashedAside& hashedAside) {
  switch (file.kind()) {
    case SquashInputKind::twoBit: {
      const TwoBitView view = openTwoBitInput(file);
      squashTwoBitInput(view, 0, view.recordCount(), input, file.path());
      return true;
    }
    case SquashInputKind::gzip: return readCompressedInput(file, input, threads, writeWords, hashedAside);
    case SquashInputKind::text: break;
  }
  const FirstLine first = takeCommentLine(file.data(), file.size(), file.path(), input.commentLine);
  if (!first.lineFeedFollows) {
    addUnscannedRecord(input.scan, input.commentLine);
    return true;
  }
  return scanText(file.data(), file.size(), first.length, input.scan, writeWords ? threads : 1, writeWords,
                  hashedAside);
}

}  // namespace

bool readSquashInput(const std::string& inputPath, SquashInput& input, unsigned threads, const WordsWriter& writeWords,
                     const HashedAside& hashedAside, const std::string& spoolDirectory) {
  SquashInputFile file(inputPath, true, spoolDirectory);
  const bool written = readInput(file, input, threads, writeWords, hashedAside);
  if (input.scan.stopped == ScanStop::header) fail(headerTooLong(file.path()));
  file.close();
  return written;
}
