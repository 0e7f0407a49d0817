#pragma once
// What every squash scan kernel shares: the packed-word writer, the region
// and counter bookkeeping, the header handling and the plain one-step scan
// that each kernel falls back to wherever its fast paths do not apply.

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "Misc/BaseTables.h"
#include "PackTool/SquashScan.h"

namespace squashscan {

// Writes 2-bit codes into preallocated words. Codes arrive first position
// lowest (the natural order of byte masks); each finished pair of words is
// turned to the stored order, first position in the two most significant bits.
class PackedWordWriter {
 public:
  explicit PackedWordWriter(uint32_t* out) : out_(out) {}

  // Appends `count` (0 to 32) codes, the first in bits 1-0, nothing above.
  void append(uint64_t codes, unsigned count) {
    const unsigned total = pendingBits_ + 2 * count;
    pending_ |= codes << pendingBits_;
    if (total < 64) {
      pendingBits_ = total;
      return;
    }
    store(pending_, 2);
    pending_ = pendingBits_ ? codes >> (64 - pendingBits_) : 0;
    pendingBits_ = total - 64;
  }
  // Appends 32 codes, as append(codes, 32) does, without its branch.
  void appendWhole(uint64_t codes) {
    store(pending_ | codes << pendingBits_, 2);
    pending_ = pendingBits_ ? codes >> (64 - pendingBits_) : 0;
  }
  // The codes not yet written (first lowest, nothing above them), their
  // count (0 to 31) and where they go: the first of the two words they begin.
  uint64_t pendingCodes() const { return pending_; }
  unsigned pendingCount() const { return pendingBits_ / 2; }
  uint32_t* pendingWords() const { return out_; }

  // Writes the partial words, left-aligned; returns the end of all words.
  uint32_t* finish() {
    if (pendingBits_ == 0) return out_;
    const unsigned words = pendingBits_ > 32 ? 2 : 1;
    store(pending_, words);
    pendingBits_ = 0;
    return out_;
  }

 private:
  // Reverses the order of the sixteen 2-bit codes in each 32-bit half.
  static uint64_t storedOrder(uint64_t x) {
    x = std::rotl(__builtin_bswap64(x), 32);
    x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
    return ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  }
  void store(uint64_t codes, unsigned words) {
    const uint64_t x = storedOrder(codes);
    out_[0] = static_cast<uint32_t>(x);
    if (words == 2) out_[1] = static_cast<uint32_t>(x >> 32);
    out_ += words;
  }

  uint32_t* out_;
  uint64_t pending_ = 0;
  unsigned pendingBits_ = 0;
};

// What the scan keeps of a byte besides its code (see SquashScan.h).
enum ByteKind : unsigned char { lowerCaseByte = 1, otherLetterByte = 2 };

constexpr std::array<unsigned char, 256> makeByteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned lower = c | 0x20;
    const bool baseOrN = lower == 'a' || lower == 'c' || lower == 'g' || lower == 't' || lower == 'n';
    kinds[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z' ? lowerCaseByte : 0) | (baseOrN ? 0 : otherLetterByte));
  }
  return kinds;
}
inline constexpr std::array<unsigned char, 256> byteKinds = makeByteKinds();

// Calls open(i) and close(i) where the runs of the next `count` (1 to 64)
// positions begin and end, bit i of `in` telling whether position i is inside
// one and `inRun` whether a run is open before them.
template <typename Open, typename Close>
inline void markRuns(uint64_t in, unsigned count, bool inRun, Open open, Close close) {
  const uint64_t all = count == 64 ? ~0ull : (1ull << count) - 1;
  if (in == all) {
    open(0);
  } else if (in == 0) {
    close(0);
  } else {
    for (uint64_t changes = (in ^ ((in << 1) | (inRun ? 1 : 0))) & all; changes; changes &= changes - 1) {
      const int i = std::countr_zero(changes);
      if ((in >> i) & 1) {
        open(i);
      } else {
        close(i);
      }
    }
  }
}

// Positions, valid runs, counters and the records of one scan.
class ScanOutput {
 public:
  ScanOutput(SquashScan& scan, uint32_t* words) : scan_(&scan), words_(words) {}

  int32_t positions() const { return positions_; }

  // Takes one byte as a position.
  void takeByte(unsigned char c) {
    uint32_t v = static_cast<uint32_t>(whichBase[c]);
    if (v == 255) {
      v = 0;
      closeRun(positions_);
    } else {
      openRun(positions_);
    }
    const unsigned char kind = byteKinds[c];
    if (kind & lowerCaseByte) {
      openLowerCase(positions_);
    } else {
      closeLowerCase(positions_);
    }
    if (kind & otherLetterByte) {
      takeLetter(c);
    } else {
      closeLetter(positions_);
    }
    take(v, 1);
  }
  // Takes `count` (0 to 32) positions with the given codes (first lowest;
  // invalid ones 0). Their validity, case and line end must be marked first;
  // none may hold a byte other than A, C, G, T or N.
  void take(uint64_t codes, unsigned count) {
    words_.append(codes, count);
    positions_ += static_cast<int32_t>(count);
  }
  // What a run of steady blocks changes: each goes on with the current run of
  // valid or of invalid positions and with the record's case, and holds only
  // A, C, G, T and N, so that only the codes and the count of positions
  // change. A kernel copies it into locals (registers) with beginSteady(),
  // takes such blocks while `valid` and `lowerCase` say they are steady, and
  // hands it back with endSteady(). No block is steady while canBeSteady() is
  // false: a run of other letters is open or the line width is not known.
  struct Steady {
    PackedWordWriter words;
    int32_t positions;
    bool valid, lowerCase;  // all positions valid, all lower case; or none
  };
  bool canBeSteady() const { return !(inLetters_ || lineWidthPending_); }
  Steady beginSteady() const { return {words_, positions_, inRun_, inLowerCase_}; }
  void endSteady(const Steady& steady) {
    words_ = steady.words;
    positions_ = steady.positions;
  }
  // Opens and closes runs for the next `count` (1 to 64) positions, bit i of
  // `valid` telling whether position positions() + i is valid.
  void markValidity(uint64_t valid, unsigned count) {
    markRuns(valid, count, inRun_, [&](int i) { openRun(positions_ + i); }, [&](int i) { closeRun(positions_ + i); });
  }
  // The same for lower case, bit i of `lower` telling whether position
  // positions() + i is a lower-case letter; the positions hold only A, C, G,
  // T and N, so they end a run of other letters.
  void markCase(uint64_t lower, unsigned count) {
    if ((lower | static_cast<uint64_t>(inLowerCase_ | inLetters_)) == 0) return;  // the one test an upper-case block pays
    closeLetter(positions_);
    markRuns(lower, count, inLowerCase_, [&](int i) { openLowerCase(positions_ + i); },
             [&](int i) { closeLowerCase(positions_ + i); });
  }
  // True when positions that hold only A, C, G, T and N, bit i of `lower`
  // telling whether the byte at bit i of `positions` is lower case, change
  // nothing of the current record but its length: they go on with its case,
  // no run of other letters is open and its line width is known.
  bool keepsRecord(uint64_t lower, uint64_t positions) const {
    return lower == (inLowerCase_ ? positions : 0) && !(inLetters_ | lineWidthPending_);
  }
  // The position just taken is a line end of `kind` (LineEnd), not a letter.
  void markLineEnd(unsigned char kind) {
    scan_->records.addLineEnd(inRecord(positions_ - 1), kind);
  }
  // True until the first line of the current record has ended.
  bool lineWidthPending() const { return lineWidthPending_; }
  // The current record's first line ends after the next `count` positions.
  void endFirstLineAfter(unsigned count) {
    if (!lineWidthPending_) return;
    record().lineWidth = static_cast<uint32_t>(positions_ + static_cast<int32_t>(count) - recordStart_);
    lineWidthPending_ = false;
  }
  // Ends the current record and starts one whose header line is `header`.
  void startRecord(std::string_view header) {
    endRecord();
    closeRun(positions_);
    scan_->records.add(header);
    recordStart_ = positions_;
    lineWidthPending_ = true;
  }
  void finish() {
    endRecord();
    closeRun(positions_);
    scan_->positions = positions_;
    const uint32_t* end = words_.finish();
    scan_->words.resize(static_cast<size_t>(end - scan_->words.data()));
  }

 private:
  ExtraRecords::Fixed& record() { return scan_->records.last(); }
  uint32_t inRecord(int32_t at) const { return static_cast<uint32_t>(at - recordStart_); }

  void openRun(int32_t at) {
    if (inRun_) return;
    scan_->regions.push_back({static_cast<uint32_t>(at), 0});
    inRun_ = true;
  }
  // Closes the current run so that its last position is `end` - 1.
  void closeRun(int32_t end) {
    if (!inRun_) return;
    scan_->regions.back().last = static_cast<uint32_t>(end - 1);
    scan_->validBases += end - static_cast<int32_t>(scan_->regions.back().first);
    inRun_ = false;
  }
  void openLowerCase(int32_t at) {
    if (inLowerCase_) return;
    lowerCaseStart_ = at;
    inLowerCase_ = true;
  }
  void closeLowerCase(int32_t end) {
    if (!inLowerCase_) return;
    scan_->records.addLowerCase({inRecord(lowerCaseStart_), static_cast<uint32_t>(end - lowerCaseStart_)});
    inLowerCase_ = false;
  }
  void takeLetter(unsigned char c) {
    if (inLetters_ && letter_ == c) return;
    closeLetter(positions_);
    letterStart_ = positions_;
    letter_ = c;
    inLetters_ = true;
  }
  void closeLetter(int32_t end) {
    if (!inLetters_) return;
    scan_->records.addLetter({inRecord(letterStart_), static_cast<uint32_t>(end - letterStart_), letter_});
    inLetters_ = false;
  }
  void endRecord() {
    if (scan_->records.empty()) return;
    closeLowerCase(positions_);
    closeLetter(positions_);
    endFirstLineAfter(0);  // a record on one line
    record().length = inRecord(positions_);
  }

  SquashScan* scan_;
  PackedWordWriter words_;
  int32_t positions_ = 0;
  bool inRun_ = false;
  bool inLowerCase_ = false;
  bool inLetters_ = false;
  bool lineWidthPending_ = false;
  unsigned char letter_ = 0;
  int32_t recordStart_ = 0;
  int32_t lowerCaseStart_ = 0;
  int32_t letterStart_ = 0;
};

// The state of one scan across the pieces of its text, the current piece
// and the scan's plain single steps. A kernel scans a piece from the cursor
// resume() gives it while the cursor is before stop(), and hands the cursor
// back to suspend(). Before stop() every lookahead of a kernel's steps (a
// block of 64 bytes and the byte after it) lies within the piece; a header
// line the piece does not finish is left for the next piece whole.
class PlainScan {
 public:
  // Sizes `scan.words` for the most positions a text of `largestText` bytes can hold.
  PlainScan(SquashScan& scan, size_t largestText, size_t firstLineEnd)
      : scan_(&scan), out_(scan, sizedWords(scan, largestText)), firstLineEnd_(firstLineEnd) {}

  // Starts on the piece data[0..size); returns the cursor.
  const unsigned char* resume(const unsigned char* data, size_t size, bool last) {
    if (size > 0) lastByte_ = data[size - 1];
    data_ = data;
    end_ = data + size;
    stop_ = last ? end_ : data + (size > lookahead ? size - lookahead : 0);
    last_ = last;
    held_ = nullptr;
    if (started_) return data;
    started_ = true;
    // Where the scan starts: after the first line's line feed and one more.
    const unsigned char* wordEnd = data;
    while (wordEnd < data + firstLineEnd_ && *wordEnd != ' ') ++wordEnd;
    firstWord_.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(wordEnd - data));
    out_.startRecord(std::string_view(reinterpret_cast<const char*>(data), firstLineEnd_));
    const unsigned char* next = advance(data + firstLineEnd_);
    // The first step skips the line feed of an empty line after the first line.
    scan_->records.last().emptyLineAfterHeader = next == data + firstLineEnd_ + 2;
    return next;
  }
  // Ends the piece with the cursor at `p`; returns the bytes of the piece taken.
  size_t suspend(const unsigned char* p) {
    if (last_) {
      scan_->records.last().endsWithoutLineBreak = lastByte_ != '\n';
      out_.finish();
    }
    return static_cast<size_t>((held_ ? held_ : p) - data_);
  }

  const unsigned char* end() const { return end_; }
  const unsigned char* stop() const { return stop_; }
  ScanOutput& output() { return out_; }

  // The byte after `p`, skipping one line feed.
  const unsigned char* advance(const unsigned char* p) const {
    return p + 1 < end_ && p[1] == '\n' ? p + 2 : p + 1;
  }
  const unsigned char* lineEnd(const unsigned char* p) const {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end_ - p));
    return lf ? static_cast<const unsigned char*>(lf) : end_;
  }

  // One step at `p`; returns the next cursor.
  const unsigned char* step(const unsigned char* p) {
    if (*p == '>') return takeHeader(p);
    out_.takeByte(*p);
    const unsigned char* next = advance(p);
    const bool lineFeedSkipped = next != p + 1;
    // Only blocks of A, C, G, T, N and skipped line feeds are taken without
    // these steps, so every line-end position passes here. An empty line
    // holds no letter: it does not end the record's first line of letters.
    if (*p == '\n') {
      out_.markLineEnd(lineFeedSkipped ? lineEndTwoEmptyLines : lineEndEmptyLine);
    } else {
      if (*p == '\r' && lineFeedSkipped) out_.markLineEnd(lineEndCrLf);
      if (lineFeedSkipped) out_.endFirstLineAfter(0);
    }
    return next;
  }

  // Handles the header line that starts at `p`; returns the byte after its
  // line feed, or the end when the text ends first. A header that goes on
  // past a piece which is not the last is held: nothing is taken and the
  // cursor goes to the end, so that the kernel's loops stop. A header longer
  // than the scan's limit, held or not, stops the scan there the same way
  // (ScanStop::header), so that no piece grows to hold it.
  const unsigned char* takeHeader(const unsigned char* p) {
    const unsigned char* lf = lineEnd(p);
    if (static_cast<size_t>(lf - p) > scan_->limits.headerBytes) scan_->stopped = ScanStop::header;
    if ((lf == end_ && !last_) || scan_->stopped == ScanStop::header) {
      held_ = p;
      return end_;
    }
    if (scan_->indexEntries == 0) addIndexEntry(0, firstWord_);
    const unsigned char* wordEnd = p;
    while (wordEnd < lf && *wordEnd != ' ') ++wordEnd;
    addIndexEntry(out_.positions(), std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(wordEnd - p)));
    out_.startRecord(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(lf - p)));
    return lf < end_ ? lf + 1 : end_;
  }

 private:
  // The bytes before a piece's end that a kernel leaves to the next piece.
  static constexpr size_t lookahead = 128;

  static uint32_t* sizedWords(SquashScan& scan, size_t size) {
    scan.words.resize(size / 16 + 2);
    scan.regions.reserve(size / 1000);
    scan.records.reserveHeaders(size);
    scan.index.reserve(size / 8);
    return scan.words.data();
  }
  void addIndexEntry(int32_t position, std::string_view word) {
    appendIndexLine(scan_->index, static_cast<uint64_t>(position), word);
    ++scan_->indexEntries;
  }

  SquashScan* scan_;
  ScanOutput out_;
  size_t firstLineEnd_;
  bool started_ = false;
  std::string firstWord_;  // of the comment line, for the first index entry
  const unsigned char* data_ = nullptr;
  const unsigned char* end_ = nullptr;
  const unsigned char* stop_ = nullptr;
  const unsigned char* held_ = nullptr;
  bool last_ = false;
  unsigned char lastByte_ = '\n';  // of the text so far
};

// A kernel's loop over the blocks that go on with the current run and case
// (ScanOutput::Steady), called where canBeSteady(): takes them from `p` on
// and returns the cursor after them.
using SteadyBlocksFunction = const unsigned char* (*)(PlainScan& scan, const unsigned char* p);

// The steady-block loop of the AVX-512 level (PackTool/SquashScanAvx512.cpp).
const unsigned char* takeSteadyBlocksAvx512(PlainScan& scan, const unsigned char* p);

// The byte a steady block may hold at each low nibble, once the case bit of
// a lower-case run is flipped: A, C, G, T in a run of valid positions, N in
// one of invalid ones. Entry 0 is 0xFF and the others unused 0, so that no
// byte matches them; line feeds are tested apart.
struct SteadyLetters {
  alignas(16) unsigned char ofNibble[16];
};
inline constexpr SteadyLetters steadyBases = {{0xFF, 'A', 0, 'C', 'T', 0, 0, 'G', 0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr SteadyLetters steadyN = {{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 0}};

// True when a 64-byte block whose line feeds are `lineFeeds` (bit i: byte i),
// and whose other bytes are all `letters` of the current run and case, is
// steady: each of its line feeds follows a position, so that the scan skips
// it. `lineFeedBefore` is 1 when a line feed at byte 0 would not follow one
// (the block before ended with a skipped line feed, or the block is the
// first of the loop: the scan has skipped whatever line feed was due).
inline bool isSteady(uint64_t lineFeeds, uint64_t lineFeedBefore, bool letters) {
  return letters & ((lineFeeds & ((lineFeeds << 1) | lineFeedBefore)) == 0);
}

// Where a steady-block loop that leaves the cursor at `q` hands it on: past
// the line feed at `q` when that is one the scan skips, since a steady block
// does not skip the one that follows it.
inline const unsigned char* skipLineFeedAfterSteady(const PlainScan& scan, const unsigned char* q,
                                                    uint64_t lineFeedBefore) {
  return lineFeedBefore == 0 && q < scan.end() && *q == '\n' ? q + 1 : q;
}

}  // namespace squashscan
