#pragma once
// .2bit files read by the forms that read sets (--fetch, --list, --records,
// --dict, --digests, --sizes, --stats): a .2bit file given in place of a set
// is translated once, with the .2bit reader that squash uses and without a
// text scan, into a set of hidden files in the temporary folder ($TMPDIR, or
// /tmp), which every answer then comes from, exactly as from the set that
// squashing the file makes. The files are registered for clean-up and go when
// the run ends, whatever ends it.

#include <string>

// True when `path` names a regular file that starts with the .2bit signature.
bool isTwoBitFile(const std::string& path);

// The base path of the set translated from the .2bit file `path`, made on
// the first call for that path. Fails with the squash messages of a damaged
// .2bit file.
const std::string& twoBitSetOf(const std::string& path);
