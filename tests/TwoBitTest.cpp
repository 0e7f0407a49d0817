#include "Misc/TwoBit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Misc/Regions.h"
#include "support/TwoBitFiles.h"

namespace {

// The span does not own its bytes: the string must outlive whatever still reads through it.
std::span<const unsigned char> bytesOf(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Set codes (A0 C1 G2 T3) packed as set words.
std::vector<uint32_t> setWordsOf(const std::vector<unsigned>& codes) {
  // Rounds up to whole words, so 17 codes take two. The words start at zero, which the OR below
  // relies on, and unused low bits stay zero.
  std::vector<uint32_t> words((codes.size() + 15) / 16);
  for (size_t p = 0; p < codes.size(); ++p) words[p / 16] |= codes[p] << (2 * (15 - p % 16));
  return words;
}

// The first base sits in the highest two bits in both forms. Position 17 is word 1, shift 28 in a
// set, but byte 4, shift 4 in .2bit.
unsigned setCodeAt(const std::vector<uint32_t>& words, size_t p) { return (words[p / 16] >> (2 * (15 - p % 16))) & 3; }
unsigned twoBitCodeAt(const unsigned char* bytes, size_t p) { return (bytes[p / 4] >> (2 * (3 - p % 4))) & 3; }

constexpr unsigned twoBitOfSet[4] = {2, 1, 3, 0};  // A C G T as T0 C1 A2 G3

// A fixed seed gives the same codes on each run, so a failure can be repeated and sampleCodes
// returns equal data on each call.
std::vector<unsigned> randomCodes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned> codes(n);
  for (unsigned& c : codes) c = random() & 3;
  return codes;
}

// The writer asks for bases by record, first position and count, and sends finished bytes to the
// second callback. The first callback packs the codes as they are, even under N blocks, so
// clearing those is left to the writer.
std::string writeToString(const std::vector<TwoBitRecordLayout>& records, const std::vector<std::vector<unsigned>>& codes) {
  std::string out;
  TwoBitWriter writer(records);
  EXPECT_TRUE(writer.write(
      [&](size_t i, uint32_t first, uint32_t count, unsigned char* packed) {
        const std::vector<uint32_t> words = setWordsOf(codes[i]);
        packTwoBitBases(words, first, count, packed);
      },
      [&](const void* data, size_t size) {
        out.append(static_cast<const char*>(data), size);
        return true;
      }));
  // The size is computed from the layouts alone and must match the bytes that really came out.
  EXPECT_EQ(out.size(), writer.fileSize());
  return out;
}

// Covers a last byte holding a single base (37 = 9 * 4 + 1), blocks touching the first and last
// base, an N block overlapping a mask block at position 2, a record without bases and one masked
// from end to end. DamagedFilesAreRefused counts bytes from these names and block counts.
std::vector<TwoBitRecordLayout> sampleLayouts() {
  return {{"chr1", 37, {{0, 3}, {20, 5}}, {{2, 10}, {30, 7}}},
          {"empty", 0, {}, {}},
          {"x", 16, {}, {{0, 16}}},
          {"tail", 5, {{4, 1}}, {}}};
}

std::vector<std::vector<unsigned>> sampleCodes() {
  std::vector<std::vector<unsigned>> codes;
  unsigned seed = 1;
  for (const TwoBitRecordLayout& r : sampleLayouts()) codes.push_back(randomCodes(r.size, seed++));
  return codes;
}

}  // namespace

TEST(TwoBit, CodesTranslateBothWaysForEveryBase) {
  for (unsigned code = 0; code < 4; ++code) {
    // Multiplying by 0x55555555 repeats a two-bit code in all sixteen places: A is 0 in a set and
    // 2 in .2bit, so the word 0 must become 0xAAAAAAAA.
    const uint32_t word = code * 0x55555555u;  // sixteen times the base
    EXPECT_EQ(setCodesToTwoBit(word), twoBitOfSet[code] * 0x55555555u) << code;
    EXPECT_EQ(twoBitCodesToSet(setCodesToTwoBit(word)), word) << code;
  }
  // Words of mixed bases show that no base's translation leaks into its neighbours.
  std::mt19937 random(7);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t w = random();
    EXPECT_EQ(twoBitCodesToSet(setCodesToTwoBit(w)), w);
  }
}

TEST(TwoBit, PackAndUnpackAgreeWithThePositionsAtEveryAlignment) {
  const std::vector<unsigned> codes = randomCodes(200, 3);
  const std::vector<uint32_t> words = setWordsOf(codes);
  for (uint64_t first = 0; first < 40; ++first) {
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, static_cast<uint32_t>(200 - first)}) {
      if (first + count > codes.size()) continue;
      // One byte more than the bases need, filled with 0xEE, shows a write past the end. For count
      // 5 the bases take two bytes and the third is the guard.
      std::vector<unsigned char> packed((count + 3) / 4 + 1, 0xEE);
      packTwoBitBases(words, first, count, packed.data());
      for (uint32_t p = 0; p < count; ++p) ASSERT_EQ(twoBitCodeAt(packed.data(), p), twoBitOfSet[codes[first + p]]) << first << " " << count << " " << p;
      // The unused places of the last byte must be zero although the buffer began as 0xEE, so
      // packing has to write whole bytes and not just merge its bases in.
      for (uint32_t p = count; p < (count + 3) / 4 * 4; ++p) ASSERT_EQ(twoBitCodeAt(packed.data(), p), 0u) << "padding";
      EXPECT_EQ(packed[(count + 3) / 4], 0xEE) << "wrote past the record";

      for (uint64_t at : {uint64_t{0}, uint64_t{5}, uint64_t{16}, uint64_t{27}}) {
        // Unpacking starts at position `at` of zeroed words. With at = 5 and count = 17 there are
        // two words, positions 5 to 21 get bases and the other places must stay zero.
        std::vector<uint32_t> out((at + count + 15) / 16, 0);
        unpackTwoBitBases(packed.data(), count, at, out);
        for (size_t p = 0; p < 16 * out.size(); ++p) {
          const bool inside = p >= at && p < at + count;
          ASSERT_EQ(setCodeAt(out, p), inside ? codes[first + p - at] : 0u) << first << " " << count << " " << at << " " << p;
        }
      }
    }
  }
}

TEST(TwoBit, ClearingCodesTouchesOnlyTheRange) {
  const std::vector<unsigned> codes = randomCodes(100, 4);
  // The ranges include an empty one, one that crosses a byte edge (3 and 4), a whole set word (16
  // to 31) and the full 100 bases.
  for (auto [start, size] : {std::pair{0u, 0u}, {0u, 1u}, {3u, 2u}, {5u, 40u}, {16u, 16u}, {1u, 99u}, {0u, 100u}}) {
    std::vector<uint32_t> words = setWordsOf(codes);
    std::vector<unsigned char> packed(25);
    packTwoBitBases(words, 0, 100, packed.data());
    clearSetCodes(words, start, size);
    clearTwoBitCodes(packed.data(), start, size);
    for (uint32_t p = 0; p < 100; ++p) {
      // Zero is the cleared value in both forms, though it stands for A in a set and for T in
      // .2bit.
      const bool cleared = p >= start && p < start + size;
      EXPECT_EQ(setCodeAt(words, p), cleared ? 0u : codes[p]) << start << " " << size << " " << p;
      EXPECT_EQ(twoBitCodeAt(packed.data(), p), cleared ? 0u : twoBitOfSet[codes[p]]) << start << " " << size << " " << p;
    }
  }
}

TEST(TwoBit, WrittenFilesReadBackInEitherByteOrder) {
  const std::vector<TwoBitRecordLayout> layouts = sampleLayouts();
  const std::vector<std::vector<unsigned>> codes = sampleCodes();
  const std::string file = writeToString(layouts, codes);
  EXPECT_TRUE(hasTwoBitSignature(bytesOf(file).data(), file.size()));
  // The packed bases are single bytes, so both byte orders must yield the same codes, while
  // counts, offsets and blocks have to be turned round by the reader.
  for (const std::string& bytes : {file, swappedTwoBit(file)}) {
    TwoBitView view;
    std::string why;
    ASSERT_TRUE(view.open(bytesOf(bytes), why)) << why;
    EXPECT_EQ(view.version(), 0u);
    EXPECT_TRUE(hasTwoBitSignature(bytesOf(bytes).data(), bytes.size()));
    ASSERT_EQ(view.recordCount(), layouts.size());
    for (size_t i = 0; i < layouts.size(); ++i) {
      const TwoBitRecord& r = view.record(i);
      EXPECT_EQ(r.name, layouts[i].name);
      EXPECT_EQ(r.size, layouts[i].size);
      std::vector<TwoBitBlock> n, mask;
      for (uint32_t b = 0; b < r.nBlocks.size(); ++b) n.push_back(r.nBlocks[b]);
      for (uint32_t b = 0; b < r.maskBlocks.size(); ++b) mask.push_back(r.maskBlocks[b]);
      EXPECT_EQ(n, layouts[i].nBlocks) << i;
      EXPECT_EQ(mask, layouts[i].maskBlocks) << i;
      for (uint32_t p = 0; p < r.size; ++p) {
        bool inN = false;
        for (const TwoBitBlock& b : n) inN = inN || (p >= b.start && p < b.start + b.size);
        // Bases under N blocks read back as 0, whatever code the callback supplied; masked bases
        // keep theirs.
        ASSERT_EQ(twoBitCodeAt(r.packed, p), inN ? 0u : twoBitOfSet[codes[i][p]]) << i << " " << p;
      }
    }
  }
}

TEST(TwoBit, ARecordLongerThanAPieceHasItsNBlocksClearedAcrossPieces) {
  const uint32_t piece = TwoBitWriter::piecePositions;
  const uint32_t size = 2 * piece + 7;
  // The second block covers piece - 3 to piece + 6 and the fourth 2 * piece - 5 to 2 * piece + 3,
  // so each is cleared partly in one piece and partly in the next. The others lie within a piece,
  // and the last ends the record inside the seven-base third piece.
  const std::vector<TwoBitBlock> n = {{5, 3}, {piece - 3, 10}, {piece + 100, piece - 200}, {2 * piece - 5, 9}, {size - 2, 2}};
  const std::vector<TwoBitRecordLayout> layouts = {{"long", size, n, {{piece - 1, 2}}}};
  const std::vector<std::vector<unsigned>> codes = {randomCodes(size, 21)};
  const std::string file = writeToString(layouts, codes);
  TwoBitView view;
  std::string why;
  ASSERT_TRUE(view.open(bytesOf(file), why)) << why;
  const TwoBitRecord& r = view.record(0);
  ASSERT_EQ(r.size, size);
  for (uint32_t p = 0; p < size; ++p) {
    bool inN = false;
    for (const TwoBitBlock& b : n) inN = inN || (p >= b.start && p < b.start + b.size);
    ASSERT_EQ(twoBitCodeAt(r.packed, p), inN ? 0u : twoBitOfSet[codes[0][p]]) << p;
  }
}

TEST(TwoBit, VersionOneOffsetsAreReadAndChosenBeyondFourGiB) {
  // A version-1 file by hand: one record "a" of 5 bases ACGTA, no blocks.
  std::string file;
  auto put32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) file += static_cast<char>(v >> (8 * i)); };
  put32(twoBitSignature), put32(1), put32(1), put32(0);
  file += '\1', file += 'a';
  // The record follows a 16-byte header and an index entry of one length byte, one name byte and
  // an 8-byte offset, hence 26. The low half comes first.
  put32(16 + 2 + 8), put32(0);  // 64-bit offset
  put32(5), put32(0), put32(0), put32(0);
  // ACGT is 2, 1, 3, 0, so 10 01 11 00; the final A is 10 followed by zero padding.
  file += static_cast<char>(0b10011100), file += static_cast<char>(0b10000000);
  for (const std::string& bytes : {file, swappedTwoBit(file)}) {
    TwoBitView view;
    std::string why;
    ASSERT_TRUE(view.open(bytesOf(bytes), why)) << why;
    EXPECT_EQ(view.version(), 1u);
    ASSERT_EQ(view.recordCount(), 1u);
    EXPECT_EQ(view.record(0).size, 5u);
    EXPECT_EQ(view.record(0).packed[0], 0b10011100);
  }
  // The offsets decide the version: the seventh record of 3 Gi bases each starts past 4 GiB.
  const std::vector<TwoBitRecordLayout> small = {{"a", 3u << 30, {}, {}}};
  // Each record holds 768 MiB of bases. The sixth starts near 3.75 GiB, so 32-bit offsets suffice
  // even though the file ends past 4 GiB; a seventh starts near 4.5 GiB. Only layouts are needed,
  // no bases are made.
  const std::vector<TwoBitRecordLayout> large = {{"a", 3u << 30, {}, {}}, {"b", 3u << 30, {}, {}}, {"c", 3u << 30, {}, {}},
                                                 {"d", 3u << 30, {}, {}}, {"e", 3u << 30, {}, {}}, {"f", 3u << 30, {}, {}}};
  std::vector<TwoBitRecordLayout> larger = large;
  larger.push_back({"g", 3u << 30, {}, {}});
  EXPECT_EQ(TwoBitWriter(small).version(), 0u);
  EXPECT_EQ(TwoBitWriter(large).version(), 0u);
  EXPECT_EQ(TwoBitWriter(larger).version(), 1u);
  EXPECT_EQ(TwoBitWriter(larger).fileSize(), 16 + 7 * (2 + 8) + 7 * (16 + (uint64_t{3} << 28)));
}

TEST(TwoBit, DamagedFilesAreRefused) {
  const std::string file = writeToString(sampleLayouts(), sampleCodes());
  TwoBitView view;
  std::string why;
  // Every cut: the last record's bases end the file.
  for (size_t size = 0; size < file.size(); ++size) {
    // The cut string lives only until the end of this statement, so the view must not be read
    // afterwards.
    EXPECT_FALSE(view.open(bytesOf(file.substr(0, size)), why)) << size;
  }
  auto patched = [&](size_t at, uint32_t v) {
    std::string s = file;
    std::memcpy(s.data() + at, &v, 4);
    return s;
  };
  const size_t firstOffsetAt = 16 + 1 + 4;
  // The index entries take one length byte, the name and a 4-byte offset: 9, 10, 6 and 9 bytes,
  // which puts chr1 at 50. From there come its size, the N count at 4, two N starts at 8, two N
  // sizes at 16, the mask count at 24, mask starts at 28 and mask sizes at 36.
  const uint32_t chr1 = 16 + 9 + 10 + 6 + 9;  // after the index
  struct Case {
    std::string bytes;
    const char* why;
  };
  // The N count 0x20000000 times 8 bytes a block is 2^32, which would wrap to 0 in 32 bits and
  // seem to fit. The mask size 29 gives 2 + 29 = 31, one past the second block's start at 30.
  const Case cases[] = {
      {patched(0, 0x12345678), "no .2bit signature"},
      {patched(4, 2), "unknown .2bit version 2"},
      {patched(8, 0xFFFFFFFF), "index runs past the end of the file"},
      {patched(firstOffsetAt, 8), "index points outside the file for record chr1"},
      {patched(firstOffsetAt, static_cast<uint32_t>(file.size() + 1)), "index points outside the file for record chr1"},
      {patched(chr1, 1000), "truncated record chr1"},
      {patched(chr1 + 4, 0x20000000), "truncated record chr1"},
      {patched(chr1 + 8, 36), "bad N block in record chr1"},           // first N block 36..39 past 37
      {patched(chr1 + 12, 2), "bad N block in record chr1"},           // second starts inside the first
      {patched(chr1 + 36, 29), "bad mask block in record chr1"},  // first mask block 2..31 reaches the second
      {patched(16, 0), "bad record name in the index"},                // name size 0
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(view.open(bytesOf(c.bytes), why)) << c.why;
    EXPECT_EQ(why, c.why);
  }
}

TEST(TwoBit, RecordsThatCannotBeWrittenAreNamed) {
  std::string why;
  const std::string longName(256, 'n');
  EXPECT_TRUE(checkTwoBitRecords(sampleLayouts(), why)) << why;
  EXPECT_TRUE(checkTwoBitRecords(std::vector<TwoBitRecordLayout>{{std::string(255, 'n'), 1, {}, {}}}, why));
  EXPECT_FALSE(checkTwoBitRecords(std::vector<TwoBitRecordLayout>{{longName, 1, {}, {}}}, why));
  EXPECT_EQ(why, "record name too long for .2bit: " + shownText(longName));
  EXPECT_FALSE(checkTwoBitRecords(std::vector<TwoBitRecordLayout>{{"a", 1, {}, {}}, {"b", 1, {}, {}}, {"a", 2, {}, {}}}, why));
  EXPECT_EQ(why, "repeated record name a");
  EXPECT_FALSE(checkTwoBitRecords(std::vector<TwoBitRecordLayout>{{"", 1, {}, {}}}, why));
  EXPECT_EQ(why, "empty record name");
}
