#pragma once
// A deliberately plain, byte-at-a-time transcription of the squash scan: the
// reference the fast scan kernels are compared with.

#include <string>

#include "Misc/detail/SquashScan.h"

// Scans `input` (a whole FASTA text) the simple way. Inputs without a line
// feed have nothing to scan and give an empty result.
SquashScan referenceSquashScan(const std::string& input);
