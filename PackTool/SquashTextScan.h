#pragma once
// The scan step of squashing, whatever the text comes from and wherever its
// set goes: a text in memory scanned whole or in chunks on several threads
// (PackTool/SquashParallelScan.h), a text that arrives in pieces scanned as
// it comes (an inflating gzip input), and the packed words handed on in
// order, little-endian, as they become final (PackTool/SquashFinalWords.h),
// so that they are written while the text is still being scanned.
//
// Nothing here prints or ends the process.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Misc/SetExtras.h"
#include "PackTool/SquashScan.h"

class InflatedPieces;

// Stores 32-bit words, and records made of them, little-endian.
template <typename Items>
void toLittleEndian(Items& items) {
  if constexpr (std::endian::native == std::endian::big) {
    auto* words = reinterpret_cast<uint32_t*>(items.data());
    for (size_t i = 0; i < items.size() * sizeof(items[0]) / 4; ++i) words[i] = __builtin_bswap32(words[i]);
  }
}

// Where the packed words of a scan go as they become final: `count` words,
// little-endian. False once writing failed.
using WordsWriter = std::function<bool(const uint32_t* words, size_t count)>;
// Given, it takes over the hashing of the words handed to a WordsWriter:
// the writer does not hash them, and this receives the hasher of them all.
using HashedAside = std::function<void(const ContentHasher& hasher)>;

// Gives a text that was not scanned (it is one line) its one record, empty.
void addUnscannedRecord(SquashScan& scan, std::string_view firstLine);

// Scans the text data[0..size), its comment line ending at `firstLineEnd`
// (< size), into `scan`. A text large enough to gain is scanned in chunks on
// `threads` threads (PackTool/SquashParallelScan.h) while the calling thread
// joins them and hands the packed words, little-endian, to `writeWords` in
// order as they become final; scan.words stays empty then, and
// `hashedAside`, when given, receives the hasher of all words handed over
// (hashed on a helper thread where the words are scanned in place). Returns
// false once `writeWords` did; true otherwise. Other texts go into
// scan.words, and `hashedAside` is not called. Either way the text is
// scanned a slice at a time against scan.limits; past them the scan stops
// early and scan.stopped says why (no more words are handed on, and
// `hashedAside` is not called).
bool scanText(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& scan, unsigned threads,
              const WordsWriter& writeWords, const HashedAside& hashedAside = {});

// Scans the text of `pieces`, at most `largestText` bytes, from its current
// piece on, which holds the comment line (ending at `firstLineEnd`) and the
// byte after it. The words go to `writeWords` as they become final, when it
// is given, hashed on the way for `hashedAside`; otherwise they stay in
// scan.words. False once `writeWords` failed. Past scan.limits, counted per
// piece, it stops early as scanText() does.
bool scanPieces(InflatedPieces& pieces, size_t largestText, size_t firstLineEnd, SquashScan& scan,
                const WordsWriter& writeWords, const HashedAside& hashedAside = {});
