#pragma once
// Squash inputs that are streams rather than files: "-" (standard input), a
// pipe or process substitution ("/dev/stdin", "<(zcat x.fa.gz)"), a character
// device or a socket. Squash maps its inputs, and a stream cannot be mapped,
// so a stream is first copied, a piece at a time, into an unnamed file in the
// directory the output goes to: memory stays bounded whatever its size, and a
// gzip or .2bit stream is kept as it comes (compressed) and then read exactly
// as the same file would be. The unnamed file vanishes with its descriptor,
// so a failure leaves nothing behind.

#include <cstdint>
#include <string>

class MappedFile;

// True for "-" and for a path that names an existing stream (FIFO, character
// device, socket), after following symbolic links.
bool isStreamInput(const std::string& path);

// The set name an input gives: `setName` when it is not empty, "stdin" for
// "-", the path's file name otherwise (empty for a path without one).
std::string setNameOf(const std::string& inputPath, const std::string& setName = {});

// A descriptor of a new unnamed file in `directory`, read-write (O_TMPFILE,
// or a file removed as soon as it is made); -1 when none can be made. It
// vanishes with its last descriptor.
int unnamedFileIn(const std::string& directory);

// Copies the stream `path` ("-": standard input) into an unnamed file in
// `directory` and returns a descriptor of it, read-write, at its end. Past
// `limit` bytes (negative: none) the copy stops and the run ends with
// "Error in squash: file too large PATH"; a failed read is "Error in squash:
// could not read file PATH", a spool that cannot be made or written "Error in
// squash: could not write file DIRECTORY (copying PATH)".
int spoolStream(const std::string& path, const std::string& directory, int64_t limit);

// Opens the squash input `path` into `file`: a regular file as it is, a
// stream through spoolStream() into `spoolDirectory` (at most `limit` bytes,
// negative: no limit). Fails with "Error in squash: could not open file PATH"
// or "... not a regular file PATH" (a directory, a block device).
void openSquashInput(MappedFile& file, const std::string& path, const std::string& spoolDirectory, int64_t limit);
