/*
 * Pins the base lookup tables and the word helpers to exact values. Chosen rows are fixed at
 * compile time, loops then check all 256 entries against a second table or a freshly computed
 * result, and the helper tests use words whose bases can be read off their bits. A base takes two
 * bits, A, C, G, T being 0 to 3, and the last base of a word sits in the lowest bits.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Misc/GlobalUtilities.h"

// The rows the tables are defined by, checked at compile time.
static_assert(whichBase['A'] == 0 && whichBase['a'] == 0 && whichBase['C'] == 1 && whichBase['c'] == 1);
static_assert(whichBase['G'] == 2 && whichBase['g'] == 2 && whichBase['T'] == 3 && whichBase['t'] == 3);
static_assert(whichBase['N'] == 255 && whichBase['.'] == 255 && whichBase[0] == 255 && whichBase[0xC1] == 255);
static_assert(baseCodes['N'] == nc && baseCodes['.'] == 4 && baseCodes['g'] == 2 && baseCodes[0xE1] == nc);
// Each byte is four bases: 0x01 is AAAC, whose reverse complement GTTT is 10 11 11 11, or 0xBF.
// Likewise 0x06 is AACG and becomes CGTT, 0x6F.
static_assert(reverseChar[0x00] == 0xFF && reverseChar[0x01] == 0xBF && reverseChar[0x06] == 0x6F);
static_assert(reverseChar[0x1B] == 0x1B && reverseChar[0xFF] == 0x00);
static_assert(numDifferentBases == 4 && nc == 63);

TEST(BaseTables, CodeTablesAgreeExceptForDotAndTheNoCodeMark) {
  int coded = 0;
  for (int c = 0; c < 256; ++c) {
    if (whichBase[c] != 255) {
      ++coded;
      EXPECT_EQ(baseCodes[c], whichBase[c]) << c;
      EXPECT_EQ(baseNames[whichBase[c]], std::toupper(c)) << c;
    } else {
      EXPECT_EQ(baseCodes[c], c == '.' ? 4 : nc) << c;
    }
  }
  EXPECT_EQ(coded, 8);
  EXPECT_STREQ(baseNames, "ACGT");
  EXPECT_STREQ(baseChars, "ACGT.");
}

TEST(BaseTables, ReverseCharIsReverseComplementAndAnInvolution) {
  for (unsigned x = 0; x < 256; ++x) {
    unsigned expected = 0;
    // Takes base i from the top, complements it as 3 minus its code and puts it i places from the
    // bottom. For x = 0x06, i = 3 reads G (2) and sets C (1) in the top two bits, adding 0x40.
    for (int i = 0; i < 4; ++i) expected |= (3 - ((x >> (6 - 2 * i)) & 3)) << (2 * i);
    EXPECT_EQ(reverseChar[x], expected) << x;
    EXPECT_EQ(reverseChar[reverseChar[x]], x) << x;
  }
}

namespace {
// Collects what `body` writes through the C `stdout` pointer by pointing it at a temporary file.
// `body` is a plain function pointer, so the lambdas passed in cannot capture, and it has to
// return normally for `stdout` to be restored.
std::string captureStdout(void (*body)()) {
  std::fflush(stdout);
  char name[] = "/tmp/printword-XXXXXX";
  int fd = mkstemp(name);
  FILE* saved = stdout;
  FILE* capture = fdopen(fd, "w+");
  stdout = capture;
  body();
  std::fflush(capture);
  stdout = saved;
  // The stream was just written, so it must be repositioned before it can be read from the start.
  std::rewind(capture);
  std::string text;
  // An int, so that EOF stays distinct from every byte value.
  int c;
  while ((c = std::fgetc(capture)) != EOF) text += static_cast<char>(c);
  std::fclose(capture);
  std::remove(name);
  return text;
}
}  // namespace

TEST(WordHelpers, PrintWordWritesTheLastCountBases) {
  EXPECT_EQ(captureStdout([] { printWord(0x1B, 4); }), "ACGT");
  EXPECT_EQ(captureStdout([] { printWord(0x1B000000u, 16); }), "ACGTAAAAAAAAAAAA");
  EXPECT_EQ(captureStdout([] { printWord(0x1B, 0); }), "");
  EXPECT_EQ(captureStdout([] { printWord(0x1B, -3); }), "");
  // Counts above 16 are clamped: a word holds 16 bases.
  EXPECT_EQ(captureStdout([] { printWord(0xFFFFFFFFu, 40); }), std::string(16, 'T'));
}

TEST(WordHelpers, ReverseCompOnlyKnowsUpperCaseBases) {
  EXPECT_EQ(reverseComp('A'), 'T');
  EXPECT_EQ(reverseComp('T'), 'A');
  EXPECT_EQ(reverseComp('C'), 'G');
  EXPECT_EQ(reverseComp('G'), 'C');
  EXPECT_EQ(reverseComp('a'), '!');
  EXPECT_EQ(reverseComp('N'), '!');
}

TEST(WordHelpers, GetPrefixStringSharesOneClampedBuffer) {
  const char* first = getPrefixString(0x1B, 4);
  EXPECT_STREQ(first, "ACGT");
  EXPECT_STREQ(getPrefixString(0x1B, 2), "GT");
  EXPECT_STREQ(getPrefixString(6, 3), "ACG");
  // EXPECT_EQ on two char pointers compares addresses, not text, which is what shows that the
  // buffer is shared.
  EXPECT_EQ(getPrefixString(6, 3), first);  // the same buffer, overwritten
  EXPECT_STREQ(getPrefixString(0x1B, 0), "T");           // clamped to 1
  EXPECT_STREQ(getPrefixString(0xFFFFFFFFu, 50), "TTTTTTTTT");  // clamped to 9
}
