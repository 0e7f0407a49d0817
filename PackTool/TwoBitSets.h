#pragma once
// .2bit files read by the form that needs more of a set than a RecordReader
// gives (--stats: the set's packed words, valid runs and extra file; every
// other form reads the file in place, through Misc/TwoBitSet.h): a .2bit file given in place of a set is translated once,
// with the .2bit reader that squash uses and without a text scan, into a set
// of hidden files in the temporary folder ($TMPDIR, or
// /tmp), which every answer then comes from, exactly as from the set that
// squashing the file makes. The files are registered for clean-up and go when
// the run ends, whatever ends it.

#include <string>

#include "Misc/TwoBitSet.h"  // isTwoBitFile

// The base path of the set translated from the .2bit file `path`, made on
// the first call for that path. Fails with the squash messages of a damaged
// .2bit file.
const std::string& twoBitSetOf(const std::string& path);
