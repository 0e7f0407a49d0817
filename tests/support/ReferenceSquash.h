#pragma once
// A deliberately plain, byte-at-a-time transcription of the squash scan: the
// reference the fast scan kernels are compared with.

#include <string>

#include "PackTool/SquashScan.h"

// Scans `input` (a whole FASTA text) the simple way. Inputs without a line
// feed have nothing to scan and give an empty result.
SquashScan referenceSquashScan(const std::string& input);

// The first part in which two scans differ ("words", "regions", ...), or
// empty when they are the same: what every kernel check compares.
std::string scanDifference(const SquashScan& got, const SquashScan& expected);
