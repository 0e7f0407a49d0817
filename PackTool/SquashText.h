#pragma once
// The parts of squashing that do not depend on where the text comes from:
// the comment line, the byte order of the stored words, the whole of one
// text squashed into a set of packed bases and valid regions, and the
// failures both squash forms report alike.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Misc/TwoBit.h"
#include "PackTool/SetWriter.h"
#include "PackTool/SquashScan.h"

// The first line of a text, the set's comment line.
struct FirstLine {
  size_t length;         // without its line feed
  bool lineFeedFollows;  // false when the whole text is one unterminated line
  // The default squash form refuses such a text as a DOS text file.
  bool endsInCarriageReturn;
};
FirstLine firstLineOf(const unsigned char* data, size_t size);

// Ends the run, status 255, refusing the input at `path` as a DOS text file:
// a line that becomes a comment line ends in a carriage return.
[[noreturn]] void failDosText(const std::string& path);

// Ends the run with "Error in squash: file changed while reading PATH".
[[noreturn]] void failInputChanged(const std::string& path);

// Stores 32-bit words, and records made of them, little-endian.
template <typename Items>
void toLittleEndian(Items& items) {
  if constexpr (std::endian::native == std::endian::big) {
    auto* words = reinterpret_cast<uint32_t*>(items.data());
    for (size_t i = 0; i < items.size() * sizeof(items[0]) / 4; ++i) words[i] = __builtin_bswap32(words[i]);
  }
}

// The largest set file a squash writes: readers take sizes and offsets as
// 32-bit signed numbers.
inline constexpr uint64_t largestSetFile = (uint64_t{1} << 31) - 1;

// Gives a text that was not scanned (it is one line) its one record, empty.
void addUnscannedRecord(SquashScan& scan, std::string_view firstLine);

// True when the extra file of `records` fits a set (largestSetFile).
bool extrasFitSet(std::span<const ExtraRecord> records);

// Opens the extras part of `set` and writes the extra file of `records`,
// stamped with the parts written so far (AtomicSet::stampOfWrittenParts()),
// which must be whole. False when the part cannot be opened or written, or
// the file would not fit a set (extrasFitSet()).
bool writeExtrasPart(AtomicSet& set, std::span<const ExtraRecord> records);

// The message that refuses to write `part` of `set` at `bytes` bytes, more
// than largestSetFile: "Error in squash: set file too large PATH"; nothing
// for a size that fits. Every file of a set is held to it before the set is
// committed, so that no set is written that its readers would refuse.
std::optional<std::string> oversizedSetFile(const AtomicSet& set, SetPart part, uint64_t bytes);

// The .vld of a comment line of `commentLength` bytes and `regionCount`
// region records, and the .idx of `indexBytes`, checked with oversizedSetFile.
std::optional<std::string> oversizedScanOutput(const AtomicSet& set, size_t commentLength, size_t regionCount,
                                               size_t indexBytes);

// Where the packed words of a scan go as they become final: `count` words,
// little-endian. False once writing failed.
using WordsWriter = std::function<bool(const uint32_t* words, size_t count)>;
// Given, it takes over the hashing of the words handed to a WordsWriter:
// the writer does not hash them, and this receives the hasher of them all.
using HashedAside = std::function<void(const ContentHasher& hasher)>;

// The two of them for the packed bases of `set`: the words written as they
// come, and their hasher taken as the part's content hash.
struct PackedBasesOutput {
  WordsWriter writeWords;
  HashedAside hashedAside;
};
PackedBasesOutput packedBasesOutput(AtomicSet& set);

// Scans the text data[0..size), its comment line ending at `firstLineEnd`
// (< size), into `scan`. A text large enough to gain is scanned in chunks on
// `threads` threads (PackTool/SquashParallelScan.h) while the calling thread
// joins them and hands the packed words, little-endian, to `writeWords` in
// order as they become final; scan.words stays empty then, and
// `hashedAside`, when given, receives the hasher of all words handed over
// (hashed on a helper thread where the words are scanned in place). Returns
// false once `writeWords` did; true otherwise. Other texts go into
// scan.words, and `hashedAside` is not called.
bool scanText(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& scan, unsigned threads,
              const WordsWriter& writeWords, const HashedAside& hashedAside = {});

// Squashes data[0..size) into the open packed-bases and valid-regions parts
// of `set`, with the extra file unless `withExtras` is false, and commits it,
// scanning on up to `threads` threads (scanText); `scan` receives the counts.
// Returns the failure's message (a set file too large, a failed write or
// commit), or nothing.
std::optional<std::string> squashTextIntoSet(const unsigned char* data, size_t size, SquashScan& scan, AtomicSet& set,
                                             bool withExtras, unsigned threads = 1);

// The writing half of squashTextIntoSet(): `commentLine` (without its line
// feed) and the words, runs and records of a one-record `scan` (the words and
// runs turned little-endian) into `set`, committed. Returns as there.
std::optional<std::string> writeScanIntoSet(SquashScan& scan, std::string_view commentLine, AtomicSet& set,
                                            bool withExtras);

// One squash input in memory, whatever its form.
struct SquashInput {
  SquashScan scan;
  std::string commentLine;  // without its line feed
};

// The input at `inputPath` mapped, checked and read: a plain FASTA text
// scanned (on up to `threads` threads, handing the words to `writeWords` as
// scanText() does; with 1 thread they all stay in input.scan.words, and
// `hashedAside` as there), a gzip one scanned as it inflates (its words all
// handed to `writeWords` in order as they become final, when it is given,
// and input.scan.words left empty), or a .2bit file (told by its signature,
// whatever its name) translated into input.scan.words. Prints "squash:
// opened file ..."; fails with the squash messages (could not open, not a
// regular file, too large, refused text, damaged, changed while reading).
// False once `writeWords` failed.
bool readSquashInput(const std::string& inputPath, SquashInput& input, unsigned threads = 1,
                     const WordsWriter& writeWords = {}, const HashedAside& hashedAside = {});

// A checked view of the .2bit file data[0..size) at `path`; ends the run with
// "Error in squash: damaged .2bit file PATH: WHAT" when it is not whole.
TwoBitView openTwoBitInput(const unsigned char* data, size_t size, const std::string& path);

// Records [first, first + count) of `view` squashed into `input` (fresh);
// ends the run with "Error in squash: file too large PATH" past 2^31 - 1
// positions.
void squashTwoBitInput(const TwoBitView& view, size_t first, size_t count, SquashInput& input, const std::string& path);

// The records of a text squashed as one record: the first one's header, the
// lengths added up, the runs of all joined.
ExtraRecord joinedRecords(std::span<const ExtraRecord> records);
