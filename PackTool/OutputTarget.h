#pragma once
// Where an output named on the command line (-o FILE, --2bit OUT) goes.
//
// "-" is standard output. A symlink is followed to the file it names, which
// is then the file written (it may not exist yet). Only a regular file, or no
// file at all, is replaced, atomically, by a temporary file renamed over it
// (PackTool/AtomicFile.h, PackTool/OutputRedirect.h). A character or block
// device, a FIFO or a socket is no file to replace: it is opened and written
// in place, so that a device node such as a null device stays what it is.
//
// An output may not be one of the files the run reads: refuseOutputThatIsRead()
// stops the run before anything is written.

#include <string>
#include <vector>

struct OutputTarget {
  enum class Kind { standardOutput, replaced, inPlace };
  Kind kind = Kind::replaced;
  std::string path;  // the file written: the name given, or the end of its symlinks
};

// Follows `name` to the file written. False when the symlinks cannot be
// followed (a loop, an unreadable link) or they end at a directory, or at a
// file this process may not replace.
bool resolveOutputTarget(const std::string& name, OutputTarget& target);

// Opens an in-place target for writing, without truncating it: a device or a
// FIFO with open(), a socket by connecting to it. Returns the descriptor, or
// -1 when it cannot be opened.
int openInPlace(const std::string& path);

// Ends the run with "Error in OPERATION: output file is also an input: NAME"
// when the output `name` (followed as above) is one of the files read: an
// operand itself, or a file of the set an operand names (BASE.2bpb, .vld,
// .idx, .extra), or, for an operand that is a directory, a set file in it.
void refuseOutputThatIsRead(const char* operation, const std::string& name, const std::vector<std::string>& operands);
