#pragma once
// The input step of squashing, for every way of writing sets (the default
// form, --per-record, --2bit): the input file mapped and watched while it is
// read, its kind told from its first bytes (.2bit, gzip or text), the
// refusals of what is plainly not FASTA (PackTool/SquashInputChecks.h), the
// comment line, and the whole of one input read into one scan
// (PackTool/SquashTextScan.h). Failures end the run with the squash messages.

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

#include "Misc/MappedFile.h"
#include "Misc/TwoBit.h"
#include "PackTool/SquashScan.h"
#include "PackTool/SquashTextScan.h"
#include "PackTool/TempFiles.h"

enum class SquashInputKind { text, gzip, twoBit };

// One input, mapped whole for as long as it is read. A SIGBUS meanwhile is
// the input shrinking under the reader (MappedReadNote), and a size or
// modification time changed by the end ends the run too.
class SquashInputFile {
 public:
  // Opens and maps the input at `path`: "Error in squash: could not open
  // file PATH", "... not a regular file PATH", "Error in squash: could not
  // perform memory mapping". With `oneSet` the whole input becomes one set:
  // "squash: opened file PATH of size N bytes." is printed first, and an
  // input larger than a set file may be is refused ("Error in squash: file
  // too large PATH"). A stream ("-" for standard input, a pipe) is copied
  // into an unnamed file in `spoolDirectory` first (PackTool/StreamInput.h),
  // at most 2^31 - 1 bytes of it with `oneSet`.
  SquashInputFile(std::string path, bool oneSet, const std::string& spoolDirectory = ".");
  SquashInputFile(const SquashInputFile&) = delete;
  SquashInputFile& operator=(const SquashInputFile&) = delete;

  const std::string& path() const { return path_; }
  const unsigned char* data() const { return file_.begin(); }
  size_t size() const { return file_.mappedSize(); }
  SquashInputKind kind() const { return kind_; }

  // Lets go of the mapping, then ends the run with "Error in squash: file
  // changed while reading PATH" when the file is the one mapped but its size
  // or modification time is not what it was.
  void close();

 private:
  struct FileState {
    struct stat info {};
    bool taken = false;
  };
  static FileState stateOf(const std::string& path);
  static bool sameFileChanged(const FileState& before, const FileState& after);

  std::string path_;
  MappedFile file_;
  FileState mapped_;
  SquashInputKind kind_ = SquashInputKind::text;
  std::optional<MappedReadNote> shrinking_;
};

// The first line of a text, the set's comment line.
struct FirstLine {
  size_t length;         // without its line feed
  bool lineFeedFollows;  // false when the whole text is one unterminated line
  // The default squash form refuses such a text as a DOS text file.
  bool endsInCarriageReturn;
};
FirstLine firstLineOf(const unsigned char* data, size_t size);

// "Error in squash: header line too long (over 67108864 bytes) in PATH": a
// header line of the input at `path` is longer than longestHeaderLine
// (PackTool/SquashScan.h); the first line too, which every set keeps in its
// .vld. The line a scan that stopped at one (ScanStop::header) ends with.
std::string headerTooLong(const std::string& path);

// Checks the start of the text of the input at `path` (the whole first line,
// or more than longestHeaderLine bytes of it, and at least the bytes the
// refusals look at), refusing it as a DOS text file when its first line ends
// in a carriage return, and with headerTooLong() when it is longer than
// longestHeaderLine, and takes its comment line into `commentLine`.
FirstLine takeCommentLine(const unsigned char* data, size_t size, const std::string& path, std::string& commentLine);

// Ends the run, status 255, refusing the input at `path` as a DOS text file:
// a line that becomes a comment line ends in a carriage return.
[[noreturn]] void failDosText(const std::string& path);

// Ends the run with "Error in squash: file changed while reading PATH".
[[noreturn]] void failInputChanged(const std::string& path);

// A checked view of the .2bit input `input`; ends the run with "Error in
// squash: damaged .2bit file PATH: WHAT" when it is not whole.
TwoBitView openTwoBitInput(const SquashInputFile& input);

// One squash input in memory, whatever its form.
struct SquashInput {
  SquashScan scan;
  std::string commentLine;  // without its line feed
};

// Records [first, first + count) of `view` squashed into `input` (fresh);
// ends the run with "Error in squash: file too large PATH" past 2^31 - 1
// positions.
void squashTwoBitInput(const TwoBitView& view, size_t first, size_t count, SquashInput& input, const std::string& path);

// The input at `inputPath` as one set: mapped and checked (SquashInputFile,
// oneSet), then a plain FASTA text scanned (on up to `threads` threads,
// handing the words to `writeWords` as scanText() does; with 1 thread they
// all stay in input.scan.words, and `hashedAside` as there), a gzip one
// scanned as it inflates (its words all handed to `writeWords` in order as
// they become final, when it is given, and input.scan.words left empty), or
// a .2bit file (told by its signature, whatever its name) translated into
// input.scan.words. Fails with the squash messages (could not open, not a
// regular file, too large, refused text, damaged, changed while reading).
// A stream is copied into `spoolDirectory` first. False once `writeWords`
// failed.
bool readSquashInput(const std::string& inputPath, SquashInput& input, unsigned threads = 1,
                     const WordsWriter& writeWords = {}, const HashedAside& hashedAside = {},
                     const std::string& spoolDirectory = ".");
