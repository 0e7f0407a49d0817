#pragma once
// Checks that refuse a squash input which is plainly not FASTA text, looking
// only at its first bytes, so they cost nothing next to the scan. They take
// the text as the scan will see it (after decompression, where there is any).

#include <cstddef>

enum class InputRefusal {
  none,
  notText,        // a NUL byte in the first 64 KiB
  looksLikeFastq  // first byte '@' and a third line starting with '+'
};

// What is wrong with the text data[0..size), if anything. The NUL check comes
// first: a binary file is "not a text file" whatever its first byte.
InputRefusal checkSquashInputText(const unsigned char* data, size_t size);

// The words of a refusal's message, between "Error in squash: " and the path.
const char* refusalReason(InputRefusal refusal);
