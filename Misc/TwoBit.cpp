#include "Misc/TwoBit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "Misc/Fail.h"
#include "Misc/Regions.h"
#include "Misc/detail/ByteOrder.h"

using namespace packutils::detail;

namespace {

constexpr size_t headerSize = 16;

// Copies instead of casting the pointer, because names of any length precede the fields and leave
// them unaligned.
uint32_t loadHost32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The four bytes of a .2bit chunk of 16 codes as one value, first base in the
// most significant bits.
uint32_t loadBigEndian32(const unsigned char* p) {
  const uint32_t v = loadHost32(p);
  return std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
}

void storeBigEndian32(unsigned char* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}


// Widened before adding 3, so a size near 2^32 cannot wrap; 5 bases take 2 bytes.
uint64_t packedBytes(uint32_t size) { return (uint64_t{size} + 3) / 4; }

// The high 2 * count bits of a word of codes, count 0 to 16.
uint32_t firstCodes(uint32_t word, unsigned count) {
  // A count of 16 would shift by 32 bits, which is undefined, so it has its own branch. Count 3
  // gives the mask 0xFC000000.
  return count >= 16 ? word : count == 0 ? 0 : word & ~(~0u >> (2 * count));
}

// Record names go into set index lines and FASTA headers: no blank or
// control byte.
bool isNameByte(unsigned char c) { return c > 0x20 && c != 0x7F; }

// Checks that `blocks` lie inside a record of `size` positions, increasing,
// without overlapping.
bool blocksInOrder(const TwoBitBlocks& blocks, uint32_t size) {
  uint64_t end = 0;
  for (uint32_t i = 0; i < blocks.size(); ++i) {
    const TwoBitBlock b = blocks[i];
    // A block may start exactly where the previous one ended. The sum is taken in 64 bits, so a
    // large start plus size cannot wrap and pass as inside the record.
    if (b.start < end || uint64_t{b.start} + b.size > size) return false;
    end = uint64_t{b.start} + b.size;
  }
  return true;
}

}  // namespace

bool hasTwoBitSignature(const unsigned char* bytes, size_t size) {
  if (size < 4) return false;
  const uint32_t v = loadHost32(bytes);
  return v == twoBitSignature || __builtin_bswap32(v) == twoBitSignature;
}

TwoBitBlock TwoBitBlocks::operator[](uint32_t i) const {
  uint32_t start = loadHost32(starts_ + 4 * size_t{i});
  // All the starts come before all the sizes: with 3 blocks, block 1 has its start at byte 4 and
  // its size at byte 16.
  uint32_t size = loadHost32(starts_ + 4 * (size_t{count_} + i));
  if (swapped_) {
    start = __builtin_bswap32(start);
    size = __builtin_bswap32(size);
  }
  return {start, size};
}

// ---- Reading ---------------------------------------------------------------

uint32_t TwoBitView::field32(uint64_t at) const {
  // Does no bounds check of its own; callers must first establish that four bytes remain at this
  // offset.
  const uint32_t v = loadHost32(bytes_.data() + at);
  return swapped_ ? __builtin_bswap32(v) : v;
}

// The steps depend on each other: the signature sets swapped_, which field32 needs to read the
// version; the version sets the offset width for readIndex; and readIndex sets indexEnd_, which
// readRecord tests against. After a failure records_ may hold partly filled entries, so use the
// records only when this returned true.
bool TwoBitView::open(std::span<const unsigned char> bytes, std::string& why) {
  bytes_ = bytes;
  records_.clear();
  if (bytes.size() < headerSize) {
    why = "too short for a .2bit header";
    return false;
  }
  const uint32_t signature = loadHost32(bytes.data());
  if (signature != twoBitSignature && __builtin_bswap32(signature) != twoBitSignature) {
    why = "no .2bit signature";
    return false;
  }
  swapped_ = signature != twoBitSignature;
  version_ = field32(4);
  if (version_ > 1) {
    why = "unknown .2bit version " + std::to_string(version_);
    return false;
  }
  std::vector<uint64_t> offsets;
  if (!readIndex(offsets, why)) return false;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (!readRecord(records_[i], offsets[i], why)) return false;
  }
  return true;
}

bool TwoBitView::readIndex(std::vector<uint64_t>& offsets, std::string& why) {
  const uint64_t count = field32(8);
  const uint64_t offsetSize = version_ == 1 ? 8 : 4;
  const uint64_t size = bytes_.size();
  if (count > (size - headerSize) / (2 + offsetSize)) {
    why = "index runs past the end of the file";
    return false;
  }
  // The entry at `at`: its name and offset, and where the next one begins.
  // False for one that runs past the end or has a bad name.
  auto readEntry = [&](uint64_t& at, std::string_view& name, uint64_t& offset) {
    const uint64_t nameSize = at < size ? bytes_[at] : 0;
    if (at + 1 + nameSize + offsetSize > size) {
      why = "index runs past the end of the file";
      return false;
    }
    name = {reinterpret_cast<const char*>(bytes_.data() + at + 1), nameSize};
    if (name.empty() || !std::all_of(name.begin(), name.end(), isNameByte)) {
      why = "bad record name in the index";
      return false;
    }
    at += 1 + nameSize;
    offset = field32(at);
    if (version_ == 1) {
      const uint64_t second = field32(at + 4);
      offset = swapped_ ? (offset << 32 | second) : (second << 32 | offset);
    }
    at += offsetSize;
    return true;
  };
  // The whole index is checked before anything is allocated for it: a
  // record count is only a claim (a small sparse file may make any).
  uint64_t at = headerSize;
  std::string_view name;
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (!readEntry(at, name, offset)) return false;
  }
  records_.resize(count);
  offsets.reserve(count);
  at = headerSize;
  for (TwoBitRecord& record : records_) {
    readEntry(at, record.name, offset);
    offsets.push_back(offset);
  }
  indexEnd_ = at;
  return true;
}

bool TwoBitView::readRecord(TwoBitRecord& record, uint64_t offset, std::string& why) const {
  const uint64_t size = bytes_.size();
  const std::string name(record.name);
  auto damaged = [&](const char* what) {
    why = std::string(what);
    why += ' ';
    why += shownText(name);
    return false;
  };
  if (offset < indexEnd_ || offset > size) return damaged("index points outside the file for record");
  // Each bound below adds at most 2^36 to a value at most `size`: no overflow.
  uint64_t at = offset;
  if (size - at < 8) return damaged("truncated record");
  record.size = field32(at);
  const uint32_t nCount = field32(at + 4);
  at += 8;
  if ((size - at) / 8 < nCount || size - at - 8 * uint64_t{nCount} < 4) return damaged("truncated record");
  record.nBlocks = TwoBitBlocks(bytes_.data() + at, nCount, swapped_);
  at += 8 * uint64_t{nCount};
  const uint32_t maskCount = field32(at);
  at += 4;
  if ((size - at) / 8 < maskCount) return damaged("truncated record");
  record.maskBlocks = TwoBitBlocks(bytes_.data() + at, maskCount, swapped_);
  at += 8 * uint64_t{maskCount} + 4;  // the reserved field
  if (at > size || size - at < packedBytes(record.size)) return damaged("truncated record");
  record.packed = bytes_.data() + at;
  if (!blocksInOrder(record.nBlocks, record.size)) return damaged("bad N block in record");
  if (!blocksInOrder(record.maskBlocks, record.size)) return damaged("bad mask block in record");
  return true;
}

namespace {

// Four .2bit codes (a byte, first base in bits 7-6) to their letters.
constexpr std::array<std::array<char, 4>, 256> twoBitFourLetters = [] {
  constexpr char letters[] = "TCAG";
  std::array<std::array<char, 4>, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte)
    for (unsigned i = 0; i < 4; ++i) table[byte][i] = letters[(byte >> (6 - 2 * i)) & 3];
  return table;
}();

}  // namespace

void decodeTwoBitBases(const unsigned char* packed, uint64_t first, uint64_t count, char* out) {
  const uint64_t end = first + count;
  uint64_t at = first;
  for (; at < end && at % 4 != 0; ++at) *out++ = twoBitFourLetters[packed[at / 4]][at % 4];
  for (; at + 4 <= end; at += 4, out += 4) std::memcpy(out, twoBitFourLetters[packed[at / 4]].data(), 4);
  for (; at < end; ++at) *out++ = twoBitFourLetters[packed[at / 4]][at % 4];
}

// ---- Base translation ------------------------------------------------------

void packTwoBitBases(std::span<const uint32_t> words, uint64_t first, uint32_t count, unsigned char* out) {
  checkPrecondition(first + count <= 16 * uint64_t{words.size()}, "packTwoBitBases: positions inside the words");
  if (count == 0) return;
  const uint32_t* w = words.data() + first / 16;
  const unsigned shift = 2 * (first % 16);
  const size_t wholeWords = count / 16;
  const size_t available = words.size() - first / 16;  // words from w on
  // An aligned run needs its own loop, because the other one would shift by 32 - 0 = 32 bits,
  // which is undefined. With first = 20 the shift is 8, and each output word joins the last 12
  // codes of one word to the first 4 of the next.
  if (shift == 0) {
    for (size_t k = 0; k < wholeWords; ++k) storeBigEndian32(out + 4 * k, setCodesToTwoBit(w[k]));
  } else {
    for (size_t k = 0; k < wholeWords; ++k) {
      const uint32_t next = k + 1 < available ? w[k + 1] : 0;
      storeBigEndian32(out + 4 * k, setCodesToTwoBit(w[k] << shift | next >> (32 - shift)));
    }
  }
  const unsigned rest = count % 16;
  if (rest == 0) return;
  const size_t k = wholeWords;
  uint32_t word = w[k] << shift;
  // The remainder may end inside w[k], with no word after it: first = 20 and count = 10 in two
  // words uses only codes 4 to 13 of the second.
  if (shift != 0 && k + 1 < available) word |= w[k + 1] >> (32 - shift);
  unsigned char tail[4];
  // Cut after translating, not before: a set code of 0 becomes 2, so codes zeroed earlier would
  // leave nonzero padding.
  storeBigEndian32(tail, firstCodes(setCodesToTwoBit(word), rest));
  // Copies only the bytes in use, 2 for a rest of 5, so nothing is written past the caller's
  // ceil(count / 4) bytes.
  std::memcpy(out + 4 * k, tail, (rest + 3) / 4);
}

void unpackTwoBitBases(const unsigned char* packed, uint32_t count, uint64_t first, std::span<uint32_t> words) {
  checkPrecondition(first + count <= 16 * uint64_t{words.size()}, "unpackTwoBitBases: positions inside the words");
  if (count == 0) return;
  uint32_t* w = words.data() + first / 16;
  const unsigned shift = 2 * (first % 16);
  const size_t wholeWords = count / 16;
  auto add = [&](size_t k, uint32_t codes) {
    w[k] |= codes >> shift;
    // The next word is touched only when codes really spill into it, so a run that ends in the
    // last word stays inside the span. ORing is also why the target positions must start at 0.
    if (shift != 0 && (codes << (32 - shift)) != 0) w[k + 1] |= codes << (32 - shift);
  };
  if (shift == 0) {
    for (size_t k = 0; k < wholeWords; ++k) w[k] |= twoBitCodesToSet(loadBigEndian32(packed + 4 * k));
  } else {
    for (size_t k = 0; k < wholeWords; ++k) add(k, twoBitCodesToSet(loadBigEndian32(packed + 4 * k)));
  }
  const unsigned rest = count % 16;
  if (rest == 0) return;
  unsigned char tail[4] = {};
  // Going through a zeroed buffer avoids reading a full word past the end of the packed bytes.
  std::memcpy(tail, packed + 4 * wholeWords, (rest + 3) / 4);
  // Zero padding translates to 3, so without the cut it would OR ones into the positions after the
  // run.
  add(wholeWords, firstCodes(twoBitCodesToSet(loadBigEndian32(tail)), rest));
}

void clearTwoBitCodes(unsigned char* packed, uint32_t start, uint32_t size) {
  uint64_t p = start;
  const uint64_t end = uint64_t{start} + size;
  // Clears single codes up to a byte boundary, then whole bytes, then the leftover codes. Start 2
  // and size 9 clears positions 2 and 3, then the byte of 4 to 7, then 8 to 10.
  for (; p < end && p % 4 != 0; ++p) packed[p / 4] &= static_cast<unsigned char>(~(3u << (2 * (3 - p % 4))));
  const uint64_t wholeEnd = end / 4 * 4;
  if (p < wholeEnd) {
    std::memset(packed + p / 4, 0, (wholeEnd - p) / 4);
    p = wholeEnd;
  }
  for (; p < end; ++p) packed[p / 4] &= static_cast<unsigned char>(~(3u << (2 * (3 - p % 4))));
}

void clearSetCodes(std::span<uint32_t> words, uint64_t start, uint32_t size) {
  checkPrecondition(start + size <= 16 * uint64_t{words.size()}, "clearSetCodes: positions inside the words");
  uint64_t p = start;
  const uint64_t end = start + size;
  for (; p < end && p % 16 != 0; ++p) words[p / 16] &= ~(3u << (2 * (15 - p % 16)));
  const uint64_t wholeEnd = end / 16 * 16;
  // False when the run ends before the next word boundary; the first loop has then already cleared
  // it all.
  if (p < wholeEnd) {
    std::fill(words.begin() + static_cast<ptrdiff_t>(p / 16), words.begin() + static_cast<ptrdiff_t>(wholeEnd / 16), 0);
    p = wholeEnd;
  }
  for (; p < end; ++p) words[p / 16] &= ~(3u << (2 * (15 - p % 16)));
}

// ---- Writing ---------------------------------------------------------------

bool checkTwoBitRecords(std::span<const TwoBitRecordLayout> records, std::string& why) {
  std::unordered_set<std::string_view> names;
  names.reserve(records.size());
  for (const TwoBitRecordLayout& record : records) {
    if (record.name.empty()) {
      why = "empty record name";
      return false;
    }
    if (record.name.size() > twoBitLongestName) {
      why = "record name too long for .2bit: " + shownText(record.name);
      return false;
    }
    if (!names.insert(record.name).second) {
      why = "repeated record name " + shownText(record.name);
      return false;
    }
  }
  return true;
}

namespace {

uint64_t recordFieldsSize(const TwoBitRecordLayout& record) {
  // The 16 bytes are the size, the two block counts and the reserved field; each block adds a
  // start and a size.
  return 16 + 8 * uint64_t{record.nBlocks.size()} + 8 * uint64_t{record.maskBlocks.size()};
}

}  // namespace

TwoBitWriter::TwoBitWriter(std::span<const TwoBitRecordLayout> records) : records_(records) {
  // Version 0 is tried first. If a record would begin beyond 32 bits, everything is laid out again
  // as version 1, whose index entries are 4 bytes longer and so move every offset. Only beginnings
  // count: the last record may run past that limit in version 0.
  for (uint32_t version : {0u, 1u}) {
    version_ = version;
    uint64_t at = headerSize;
    for (const TwoBitRecordLayout& record : records) at += 1 + record.name.size() + (version == 1 ? 8 : 4);
    offsets_.clear();
    bool fits = true;
    for (const TwoBitRecordLayout& record : records) {
      offsets_.push_back(at);
      fits = fits && at <= UINT32_MAX;
      at += recordFieldsSize(record) + packedBytes(record.size);
    }
    fileSize_ = at;
    if (fits) break;
  }
}

std::string TwoBitWriter::headerAndIndex() const {
  std::string out;
  appendLittleEndian32(out, twoBitSignature);
  appendLittleEndian32(out, version_);
  appendLittleEndian32(out, static_cast<uint32_t>(records_.size()));
  appendLittleEndian32(out, 0);
  for (size_t i = 0; i < records_.size(); ++i) {
    // One byte holds the length, so a longer name would be cut to its low 8 bits;
    // checkTwoBitRecords must have passed before.
    out += static_cast<char>(records_[i].name.size());
    out += records_[i].name;
    if (version_ == 1) {
      appendLittleEndian64(out, offsets_[i]);
    } else {
      appendLittleEndian32(out, static_cast<uint32_t>(offsets_[i]));
    }
  }
  return out;
}

std::string TwoBitWriter::recordFields(const TwoBitRecordLayout& record) const {
  std::string out;
  out.reserve(recordFieldsSize(record));
  appendLittleEndian32(out, record.size);
  // Starts and sizes go out as two separate runs, the arrangement TwoBitBlocks::operator[] reads
  // back.
  for (const std::vector<TwoBitBlock>* blocks : {&record.nBlocks, &record.maskBlocks}) {
    appendLittleEndian32(out, static_cast<uint32_t>(blocks->size()));
    for (const TwoBitBlock& b : *blocks) appendLittleEndian32(out, b.start);
    for (const TwoBitBlock& b : *blocks) appendLittleEndian32(out, b.size);
  }
  appendLittleEndian32(out, 0);
  return out;
}

bool TwoBitWriter::write(const PackedBases& packedBases, const Sink& sink) const {
  const std::string index = headerAndIndex();
  if (!sink(index.data(), index.size())) return false;
  const auto packed = std::make_unique_for_overwrite<unsigned char[]>(piecePositions / 4);
  for (size_t i = 0; i < records_.size(); ++i) {
    const TwoBitRecordLayout& record = records_[i];
    const std::string fields = recordFields(record);
    if (!sink(fields.data(), fields.size())) return false;
    size_t block = 0;  // the first N block that does not end before the piece
    for (uint32_t first = 0; first < record.size;) {
      // The piece length is a multiple of 4, so each piece but a record's last fills its final
      // byte and the pieces join without a gap.
      const uint32_t count = std::min(piecePositions, record.size - first);
      const uint64_t end = uint64_t{first} + count;
      packedBases(i, first, count, packed.get());
      for (; block < record.nBlocks.size() && record.nBlocks[block].start < end; ++block) {
        const TwoBitBlock n = record.nBlocks[block];
        // Clips the block to this piece. A block at 4194300 of size 10 clears 4 positions in the
        // first piece and, since the break keeps `block` on it, the other 6 at the start of the
        // second.
        const uint64_t from = std::max<uint64_t>(n.start, first), to = std::min(uint64_t{n.start} + n.size, end);
        if (from < to) clearTwoBitCodes(packed.get(), static_cast<uint32_t>(from - first), static_cast<uint32_t>(to - from));
        if (uint64_t{n.start} + n.size > end) break;  // goes on into the next piece
      }
      if (!sink(packed.get(), packedBytes(count))) return false;
      first += count;
    }
  }
  return true;
}
