#pragma once
// Builds squashed sets byte by byte for the readers' tests, independently of
// the squasher, so that readers can be tested on exact (and damaged) layouts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using RegionList = std::vector<std::pair<uint32_t, uint32_t>>;

// .2bpb bytes for `sequence`, one position per character: A/C/G/T (either
// case) get their codes, anything else code 0; last word left-aligned.
std::string packedBytesFor(const std::string& sequence);

// .vld bytes: `comment`, a line break, then the records as given.
std::string regionFileBytes(const std::string& comment, const RegionList& regions);

// The maximal runs of valid letters of `sequence`, as the squasher records them.
RegionList validRunsOf(const std::string& sequence);

// The characters a FASTA text puts at base positions, line by line: every
// line after the first that is not a header gives its bytes (a carriage
// return included), an empty line one invalid position, and the line right
// after a header is always taken as sequence.
std::string positionsOf(const std::string& fasta);

// Writes basePath.2bpb and basePath.vld for `sequence` (one record).
void writeSquashedSet(const std::string& basePath, const std::string& comment, const std::string& sequence);
