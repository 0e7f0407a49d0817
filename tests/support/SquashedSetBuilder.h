#pragma once
// Builds squashed sets byte by byte for the readers' tests, independently of
// the squasher, so that readers can be tested on exact (and damaged) layouts.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Misc/SetExtras.h"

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

// What a set's extra file keeps of each record of `fasta`, a text of LF line
// ends without empty lines whose first line is a header: the header line,
// every sequence byte one position, the first sequence line's length as the
// line width, the lower-case runs and the runs of bytes other than A, C, G,
// T, N in either case.
std::vector<ExtraRecord> extraRecordsOf(const std::string& fasta);

// The stamp of the files of the set at `basePath` as they are on disk now.
SetStamp stampOfSet(const std::string& basePath);

// Writes basePath.extra holding `records`, stamped with the set's files as
// they are on disk now.
void writeSetExtras(const std::string& basePath, const std::vector<ExtraRecord>& records);
