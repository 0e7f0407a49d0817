#pragma once
// The tool's three operations. Each returns after doing its work or ends the
// process through fail() with a message on standard error.

#include <cstdint>
#include <dirent.h>

// Refuses, before anything is squashed, operands that cannot give one set per
// input: an empty target directory, an input path without a file name, and
// two inputs with the same file name (they would write the same set).
void checkSquashOperands(const char* targetDirectory, const char* const* inputPaths, int inputCount);

// Squashes the FASTA file `inputPath` into the set targetDirectory/NAME.{2bpb,vld,idx}.
void squash(const char* targetDirectory, const char* inputPath);

// Writes the set at `basePath` (without suffix) back as FASTA on standard output.
void unsquash(const char* basePath);

// Reports the size of every squashed set in the open directory `directory`
// (opened from `directoryPath`) as XML on standard output, then closes it.
void outputSizesToXML(const char* directoryPath, DIR* directory);

// The 2-bit code of base `position` in the packed words.
inline uint32_t getNextBase(const uint32_t* words, uint32_t position) {
  return (words[position / 16] >> (2 * (15 - position % 16))) & 3;
}
