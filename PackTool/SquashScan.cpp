#include "PackTool/SquashScan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Misc/BaseTables.h"

namespace {

// Scan state over one input. The last word of `words` holds the codes of the
// current partial word right-aligned while the scan runs.
class Scanner {
 public:
  Scanner(const unsigned char* data, size_t size, SquashScan& out)
      : data_(data), end_(data + size), out_(out) {}

  void run(size_t firstLineEnd);

 private:
  const unsigned char* lineEnd(const unsigned char* p) const {
    const void* lf = std::memchr(p, '\n', static_cast<size_t>(end_ - p));
    return lf ? static_cast<const unsigned char*>(lf) : end_;
  }
  // The byte after `p`, skipping one line feed.
  const unsigned char* advance(const unsigned char* p) const {
    return p + 1 < end_ && p[1] == '\n' ? p + 2 : p + 1;
  }

  void takePosition(unsigned char c);
  const unsigned char* takeBasesUpTo(const unsigned char* p, const unsigned char* stop);
  void appendCodes(uint32_t codes, unsigned n);
  const unsigned char* takeHeader(const unsigned char* p);
  void addIndexEntry(int32_t position, const unsigned char* word);
  void closeRun() {
    if (!inRun_) return;
    out_.regions.back().last = static_cast<uint32_t>(out_.positions - 1);
    out_.validBases += out_.positions - static_cast<int32_t>(out_.regions.back().first);
    inRun_ = false;
  }
  void openRun() {
    if (inRun_) return;
    out_.regions.push_back({static_cast<uint32_t>(out_.positions), 0});
    inRun_ = true;
  }
  void finish();

  const unsigned char* data_;
  const unsigned char* end_;
  SquashScan& out_;
  bool inRun_ = false;
};

inline void Scanner::takePosition(unsigned char c) {
  if (out_.positions % 16 == 0) out_.words.push_back(0);
  uint32_t v = static_cast<uint32_t>(whichBase[c]);
  if (v == 255) {
    v = 0;
    closeRun();
  } else {
    openRun();
  }
  out_.words.back() = (out_.words.back() << 2) | v;
  ++out_.positions;
}

// Appends `n` (1 to 16) codes, right-aligned in `codes`, to the partial word.
inline void Scanner::appendCodes(uint32_t codes, unsigned n) {
  unsigned held = static_cast<unsigned>(out_.positions % 16);
  if (held == 0) {
    out_.words.push_back(codes);
  } else if (held + n <= 16) {
    out_.words.back() = (out_.words.back() << (2 * n)) | codes;
  } else {
    unsigned room = 16 - held, rest = n - room;
    out_.words.back() = (out_.words.back() << (2 * room)) | (codes >> (2 * rest));
    out_.words.push_back(codes & ((1u << (2 * rest)) - 1));
  }
  out_.positions += static_cast<int32_t>(n);
}

// Eight input bytes at once (SWAR). The codes of A, C, G, T in either case
// are bits 1-2 of the byte xor bits 2-3; a byte is valid when, lower-cased,
// it equals one of a, c, g, t.
struct EightBytes {
  uint64_t bytes;  // the first byte most significant

  static EightBytes load(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return {v};
  }
  static uint64_t nonZeroBytes(uint64_t z) {  // high bit of each byte: byte != 0
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((z & low7) + low7) | z) & ~low7;
  }
  static uint64_t equalBytes(uint64_t v, unsigned char c) {  // high bit: byte == c
    return ~nonZeroBytes(v ^ (0x0101010101010101ull * c)) & 0x8080808080808080ull;
  }
  uint64_t validBytes() const {
    uint64_t lower = bytes | 0x2020202020202020ull;
    return equalBytes(lower, 'a') | equalBytes(lower, 'c') | equalBytes(lower, 'g') | equalBytes(lower, 't');
  }
  bool allValid() const { return validBytes() == 0x8080808080808080ull; }
  bool allN() const { return (bytes | 0x2020202020202020ull) == 0x6E6E6E6E6E6E6E6Eull; }
  // The eight codes, the first byte's in bits 15-14.
  uint32_t codes() const {
    uint64_t t = ((bytes >> 1) ^ (bytes >> 2)) & 0x0303030303030303ull;
    t = (t | (t >> 6)) & 0x000F000F000F000Full;
    t = (t | (t >> 12)) & 0x000000FF000000FFull;
    return static_cast<uint32_t>((t | (t >> 24)) & 0xFFFF);
  }
};

// Takes the bytes of [p, stop), none of them a line feed, as positions until a
// '>' is met. Returns where it stopped: `stop`, or the '>'. Runs of valid
// bases and of N go eight bytes at a time, and so does a shorter valid line
// end while eight bytes remain in the input; everything else byte by byte.
const unsigned char* Scanner::takeBasesUpTo(const unsigned char* p, const unsigned char* stop) {
  while (p < stop) {
    if (end_ - p < 8) break;
    unsigned n = static_cast<unsigned>(std::min<ptrdiff_t>(8, stop - p));
    EightBytes eight = EightBytes::load(p);
    uint64_t wanted = 0x8080808080808080ull << (8 * (8 - n));
    if ((eight.validBytes() & wanted) == wanted) {
      openRun();
      appendCodes(eight.codes() >> (2 * (8 - n)), n);
      p += n;
    } else if (n == 8 && eight.allN()) {
      closeRun();
      appendCodes(0, 8);
      p += 8;
    } else {
      for (const unsigned char* chunkEnd = p + n; p < chunkEnd; ++p) {
        if (*p == '>') return p;
        takePosition(*p);
      }
    }
  }
  for (; p < stop; ++p) {
    if (*p == '>') return p;
    takePosition(*p);
  }
  return p;
}

void Scanner::addIndexEntry(int32_t position, const unsigned char* word) {
  const unsigned char* wordEnd = word;
  while (wordEnd < end_ && *wordEnd != ' ' && *wordEnd != '\n') ++wordEnd;
  out_.index += std::to_string(position);
  out_.index += '\t';
  out_.index.append(reinterpret_cast<const char*>(word), static_cast<size_t>(wordEnd - word));
  out_.index += '\n';
  ++out_.indexEntries;
}

// Handles the header line that starts at `p`; returns the byte after its line
// feed (taken as a position whatever it is), or end_ when the input ends first.
const unsigned char* Scanner::takeHeader(const unsigned char* p) {
  if (out_.indexEntries == 0) addIndexEntry(0, data_);
  addIndexEntry(out_.positions, p);
  closeRun();
  const unsigned char* lf = lineEnd(p);
  return lf < end_ ? lf + 1 : end_;
}

void Scanner::run(size_t firstLineEnd) {
  const unsigned char* p = advance(data_ + firstLineEnd);
  bool afterHeader = false;
  while (p < end_) {
    if (!afterHeader && *p == '>') {
      p = takeHeader(p);
      afterHeader = true;
      continue;
    }
    const bool wasAfterHeader = afterHeader;
    afterHeader = false;
    if (*p == '\n') {  // a line feed not skipped: an invalid position
      takePosition(*p);
      p = advance(p);
      continue;
    }
    if (wasAfterHeader) {  // taken as a position even when it is '>'
      takePosition(*p);
      ++p;
    }
    const unsigned char* stop = lineEnd(p);
    p = takeBasesUpTo(p, stop);
    if (p < stop) continue;  // a '>' inside the line
    p = stop < end_ ? stop + 1 : end_;
  }
  finish();
}

void Scanner::finish() {
  closeRun();
  unsigned held = static_cast<unsigned>(out_.positions % 16);
  if (held != 0) out_.words.back() <<= 2 * (16 - held);
}

}  // namespace

void scanSquashInput(const unsigned char* data, size_t size, size_t firstLineEnd, SquashScan& out) {
  out.words.reserve(size / 16);
  out.regions.reserve(size / 1000);
  Scanner(data, size, out).run(firstLineEnd);
}
