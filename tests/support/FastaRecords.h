#pragma once
// FASTA fixtures for the compressed and per-record squash tests.

#include <random>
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

// A record as every FASTA reader shows it: one per line that starts with
// '>' (and the first line), named as FASTA indexes name it (after the '>'
// and any blanks, up to the next blank), holding its bytes with every line
// break (LF, or CR LF) removed.
struct ShownRecord {
  std::string name;
  std::string header;   // the whole header line, CR and all
  std::string letters;  // every letter as the input held it
  std::string upper;    // upper-case A/C/G/T, 'N' for every other letter
};
std::vector<ShownRecord> shownRecords(const std::string& text);

// The reverse complement, case kept, IUPAC codes complemented.
std::string reverseComplement(const std::string& letters);

// The names of the files in `directory`, sorted.
std::vector<std::string> filesIn(const std::string& directory);

// ">header", then `letters` in lines of `width` (0: one line).
std::string fastaLines(const std::string& header, const std::string& letters, size_t width = 60);

// A FASTA file of the shape samtools reads exactly as the sets do: `records`
// records named rec0, rec1, ... (every other one with a description), letters
// drawn from `alphabet`, lines of one width per record, no empty line.
std::string wellFormedFasta(std::mt19937& rng, int records, const std::string& alphabet);
