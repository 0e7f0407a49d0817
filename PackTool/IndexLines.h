#pragma once
// The lines of the index files other tools read a FASTA by, one definition
// for --dict, --digests, --sizes and the index files --records writes beside
// its FASTA: a sequence dictionary's (as samtools dict writes it), a
// chrom.sizes file's and the digests'.

#include <cstdint>
#include <string>
#include <string_view>

#include "Misc/RecordDigests.h"

inline constexpr std::string_view dictionaryHeader = "@HD\tVN:1.0\tSO:unsorted\n";

// `path` made absolute against the working directory, as a file URI.
std::string fileUri(const std::string& path);

// "@SQ<TAB>SN:name<TAB>LN:length<TAB>M5:md5<TAB>UR:uri\n".
void appendDictionaryLine(std::string& text, std::string_view name, uint64_t length, std::string_view md5,
                          std::string_view uri);
// "name<TAB>length<TAB>md5<TAB>SQ.sha512t24u\n".
void appendDigestsLine(std::string& text, std::string_view name, uint64_t length, const RecordDigests& digests);
// "name<TAB>length\n".
void appendSizesLine(std::string& text, std::string_view name, uint64_t length);
