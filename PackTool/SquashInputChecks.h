#pragma once
// Checks that refuse a squash input which is plainly not FASTA text, looking
// only at its first bytes, so they cost nothing next to the scan. They take
// the text as the scan will see it (after decompression, where there is any).

#include <cstddef>
#include <string>

enum class InputRefusal {
  none,
  notText,        // a NUL byte in the first 64 KiB
  looksLikeFastq,  // first byte '@' and a third line starting with '+'
  // Compressed in a format that is not read (gzip is): told by its magic.
  zstd,
  bzip2,
  xz,
  lz4,
};

// What is wrong with the text data[0..size), if anything. A compression
// format's magic comes first, then the NUL check: a binary file is "not a
// text file" whatever its first byte.
InputRefusal checkSquashInputText(const unsigned char* data, size_t size);

// Ends the run with "Error in squash: REASON PATH" when the text
// data[0..size) of the input at `path` is refused.
void failOnRefusedSquashInput(const unsigned char* data, size_t size, const std::string& path);
