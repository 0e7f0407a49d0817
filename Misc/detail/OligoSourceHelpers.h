#pragma once
// What the oligo readers and their format detection share: the sequence
// characters, the pipeline format's data lines, opening a reader's file or
// directory and writing the numbers of oligo names.

#include <dirent.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Misc/BaseTables.h"
#include "Misc/Fail.h"
#include "Misc/OligoSources.h"
#include "Misc/detail/InputStream.h"
#include "Misc/detail/TextScan.h"

namespace packutils::detail {

// "<what> longer than 8191 characters", the limit the buffers set.
inline std::string longerThanBuffer(const char* what) {
  return std::string(what) + " longer than " + std::to_string(OligoSourceFile::bufferSize - 1) + " characters";
}

// A, C, G, T in either case, '.', 'n' or 'N'.
inline bool isSequenceChar(char c) {
  return whichBase[static_cast<unsigned char>(c)] != 255 || c == '.' || c == 'n' || c == 'N';
}

// Comment lines and blank lines carry no read.
inline bool isPipelineDataLine(const char* line) { return line[0] != '#' && !isBlankText(line); }

// A reader's input (openRereadableInput); one that cannot be opened ends the
// process with "Error in <where>: could not open file <name>".
inline InputStream openReaderInput(const char* fileName, const char* where) {
  InputStream file = openRereadableInput(fileName, where);
  if (!file) fail(std::string("Error in ") + where + ": could not open file " + fileName);
  return file;
}

inline char* writeDecimal(char* p, int32_t value) {
  // 11 characters always suffice for a 32-bit value.
  return std::to_chars(p, p + 11, value).ptr;
}

}  // namespace packutils::detail
