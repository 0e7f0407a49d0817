#pragma once
// The squash input step for compressed files, shared by both squash forms:
// the text of a gzip input inflated whole, within the size a set can hold.

#include <cstddef>
#include <string>
#include <vector>

#include "Misc/detail/HugePageAllocator.h"

using InflatedText = std::vector<unsigned char, HugePageAllocator<unsigned char>>;

// Inflates the gzip input data[0..size) into `text`, inflating at most
// `limit` + 1 bytes. Fails with "Error in squash: damaged compressed file
// PATH" or, past `limit` bytes of text, "Error in squash: file too large PATH".
void inflateWholeInput(const unsigned char* data, size_t size, size_t limit, const std::string& path,
                       InflatedText& text);

[[noreturn]] void failDamagedCompressedFile(const std::string& path);
