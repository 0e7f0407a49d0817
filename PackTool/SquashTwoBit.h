#pragma once
// A .2bit file squashed without a text scan: its packed bases translated
// straight into set words, its N blocks into the valid runs between them, its
// mask blocks into lower-case runs and its names into index lines and
// headers. The outcome is what a scan of the FASTA text the records stand
// for gives (PackTool/SquashScan.h), bar the line width, which the format
// does not keep.

#include <cstddef>
#include <string>
#include <vector>

#include "Misc/SetExtras.h"
#include "Misc/TwoBit.h"
#include "PackTool/SquashScan.h"

// Records [first, first + count) of `view` squashed into one set: `scan` gets
// the words, valid runs, counts and, for more than one record, the index
// lines "position<TAB>>name", and its records one entry per record (header
// ">name", length, line width, lower-case runs); `commentLine` the first
// record's header (empty without records). `scan` must be fresh. False with
// `why` when the records hold 2^31 positions or more; the outputs are
// unspecified then.
bool squashTwoBitRecords(const TwoBitView& view, size_t first, size_t count, SquashScan& scan,
                         std::string& commentLine, std::string& why);
