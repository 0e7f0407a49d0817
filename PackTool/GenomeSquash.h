#pragma once
// Squashing one input into a genome (Misc/Genome.h): member sets of whole
// records in DIR/NAME.parts, then the manifest DIR/NAME.genome put in place
// by one rename. What was there before (an older genome or a set of that
// name) stays whole until that rename and is removed after it; a squash that
// fails or is killed leaves the old genome (the member sets it wrote are
// removed at once, or by the next squash of that genome when it was killed).

#include <cstdint>
#include <string>

#include "PackTool/GenomeInput.h"

struct GenomeSquashOptions {
  bool withExtras = true;
  unsigned threads = 1;
  uint64_t memberPositions = largestMemberPositions;  // the most positions of one member set
};

// Squashes `inputPath` into the genome targetDirectory/NAME, NAME `setName`
// when given, else its file name (setNameOf).
void squashGenome(const std::string& targetDirectory, const std::string& inputPath, const std::string& setName,
                  const GenomeSquashOptions& options);

// The squash form for one input: a set, as it always was, for an input a set
// can hold; a genome for one too large (or for every input with
// `alwaysGenome`). A set put in place removes a genome of its name.
void squashSetOrGenome(const std::string& targetDirectory, const std::string& inputPath, const std::string& setName,
                       bool alwaysGenome, const GenomeSquashOptions& options);

// Removes the genome at `genomePath` (DIR/NAME): its manifest first, then its
// member sets and their folder. Quietly does nothing where there is none.
void removeGenome(const std::string& genomePath);
