#pragma once
// Blocked gzip (BGZF) output: the text cut into blocks of at most 65280
// bytes, each compressed as a gzip member of its own whose extra field states
// the member's size, then the empty end-of-file member. Readers seek by a
// .gzi index: the number of blocks after the first, then per such block its
// compressed and its uncompressed offset, all 64-bit little-endian. Blocks
// are compressed with ISA-L on several threads and written in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct BgzfBlockStart {
  uint64_t compressed = 0;    // offset of the block in the BGZF file
  uint64_t uncompressed = 0;  // offset of its first byte in the text
};

// Hands `size` bytes on; false when they could not be written.
using BgzfSink = std::function<bool(const void* data, size_t size)>;

// Writes text[0..size) as BGZF to `sink`, compressing on up to `threads`
// threads, and returns the starts of the blocks after the first (the .gzi
// entries). False when the sink failed.
bool writeBgzf(const unsigned char* text, size_t size, unsigned threads, const BgzfSink& sink,
               std::vector<BgzfBlockStart>& blockStarts);

// The .gzi file of these block starts.
std::string gziIndex(const std::vector<BgzfBlockStart>& blockStarts);
