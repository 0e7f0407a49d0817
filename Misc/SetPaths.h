#pragma once
// How a squashed set may be named: by its base path (DIR/NAME, the path
// without suffix) or by the path of one of its files (DIR/NAME.2bpb, .vld,
// .idx or .extra). And the hint for a name that is a FASTA file and not a set.

#include <string>

// The base path of the set that `path` names: `path` itself when a set's
// region file `path`.vld exists or when `path` ends in no set suffix;
// otherwise `path` without its suffix. Looks at the file system, opens nothing.
std::string setBasePathOf(const std::string& path);

// For a `path` that names no set but a FASTA file (a regular file whose first
// byte is '>', or a gzip file): "PATH is a FASTA file; squash it first:
// packtool DIR PATH". Empty otherwise.
std::string unsquashedInputHint(const std::string& path);
