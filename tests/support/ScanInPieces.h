#pragma once
// The squash scan fed its text in pieces, as a compressed input is: the
// other side of the piece-boundary checks against the reference.

#include <cstddef>
#include <string>
#include <vector>

#include "PackTool/SquashScan.h"

// Scans `input` (which holds a line feed) with `kernel`, its text cut at the
// ascending offsets `cuts`. Each piece is what the last one left untaken
// followed by the text up to the next cut, in a buffer of exactly its size,
// so that a read past a piece's end is caught. Cuts inside the first line
// and right after it are passed over: the first piece holds both. The scan
// holds to `limits`.
SquashScan scanInPieces(const std::string& input, SquashScanFunction kernel, const std::vector<size_t>& cuts,
                        const ScanLimits& limits = {});
