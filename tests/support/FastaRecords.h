#pragma once
// FASTA fixtures for the compressed and per-record squash tests.

#include <string>
#include <vector>

// A text of several records with what the squasher must get right: runs cut
// by N, lower case, an empty line, headers with spaces and tabs, a record
// without sequence, a line of 70 columns, and no line feed at the very end.
// About 200 KB, so that blocked gzip of it spans several blocks.
std::string variedFasta();

struct SplitRecord {
  std::string name;  // the header's first word without '>'
  std::string text;  // from the '>' up to the next record's
};

// The records of `text`: one starting at its first byte and one at every '>'
// that starts a line.
std::vector<SplitRecord> splitRecords(const std::string& text);

// The names of the files in `directory`, sorted.
std::vector<std::string> filesIn(const std::string& directory);
