/*
 * Tests the raw and the fasta reader directly, without format detection. The raw reader gives each
 * run of non-white-space as an oligo and makes up a name from the path and a counter, while the
 * fasta reader takes such runs in pairs, first a name and then a sequence. Both are read through
 * getNextOligo until it returns null, with getLastOligo and getLastName describing the latest
 * step, and rewind must give the same stream again. Input they refuse ends the process with status
 * 1, which the death tests check together with the message.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "support/OligoTestSupport.h"
#include "support/RunTool.h"

using Items = std::vector<std::string>;

TEST(OligoSourceRaw, NamesCountCallsAndRewindStartsAgain) {
  std::string path = oligoFixture("r.txt");
  OligoSourceRaw raw(path.c_str());
  EXPECT_STREQ(raw.getLastOligo(), "");
  // The counter starts at 0 before anything is read, so the first oligo is named with -1.
  EXPECT_EQ(raw.getLastName(), path + "-0");
  EXPECT_EQ(drainOligos(raw), (Items{"ACGT|" + path + "-1", "GGTTA|" + path + "-2"}));
  // The counter goes up with each call, even the one that finds the end: two oligos and one null
  // result make -3. The oligo, in contrast, stays the last one read.
  EXPECT_EQ(raw.getLastName(), path + "-3");
  EXPECT_EQ(raw.getNextOligo(), nullptr);
  EXPECT_STREQ(raw.getLastOligo(), "GGTTA");
  EXPECT_TRUE(raw.useAssembleFormat());

  raw.rewind();
  EXPECT_EQ(raw.getLastName(), path + "-0");
  EXPECT_EQ(drainOligos(raw), (Items{"ACGT|" + path + "-1", "GGTTA|" + path + "-2"}));
}

TEST(OligoSourceRaw, EveryRunOfNonWhiteSpaceIsOneOligo) {
  struct Case { std::string text; std::vector<std::string> oligos; };
  // The carriage return counts as white space, so lines ending in CR LF leave no stray character
  // on the oligo. A last oligo needs no separator after it, and text of white space alone gives no
  // oligos.
  const std::vector<Case> cases = {
      {"AC GT\n", {"AC", "GT"}},
      {"\n\nACGT\n\n", {"ACGT"}},
      {"ACGT\nGG", {"ACGT", "GG"}},
      {" \t\v\f\r\n", {}},
      {"AC\r\nGT\r\n", {"AC", "GT"}},
      {"a.N\tx\xC3\xA9y", {"a.N", "x\xC3\xA9y"}},  // characters are never checked
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir / "r.txt", c.text);
    OligoSourceRaw raw((dir / "r.txt").c_str());
    std::vector<std::string> got;
    while (const char* oligo = raw.getNextOligo()) got.push_back(oligo);
    EXPECT_EQ(got, c.oligos) << c.text;
  }
}

// Tokens and separators of every length straddle the reader's block
// boundaries; a rewind in the middle must give the same stream again.
TEST(OligoSourceRaw, TokensAcrossBlockBoundariesAndRewindMidway) {
  std::vector<std::string> expected;
  std::string text;
  for (int i = 0; i < 30000; ++i) {
    // Lengths run from 1 to 23 letters, and the index at the end makes each token unique, so a
    // lost or repeated one shows. For i = 5 the token is 13 times C followed by 5, since 35 % 23
    // is 12.
    std::string token(1 + (i * 7) % 23, "ACGT"[i % 4]);
    token += std::to_string(i);
    expected.push_back(token);
    // One to five equal separators: line feeds, or spaces when i is a multiple of 3. For i = 3
    // that is four spaces.
    text += token + std::string(1 + i % 5, i % 3 ? '\n' : ' ');
  }
  text += std::string(8191, 'G');  // the longest oligo, unterminated at the end
  expected.push_back(std::string(8191, 'G'));
  TempDir dir;
  writeFile(dir / "big.txt", text);
  OligoSourceRaw raw((dir / "big.txt").c_str());
  for (int i = 0; i < 12345; ++i) ASSERT_STREQ(raw.getNextOligo(), expected[i].c_str());
  // 12345 of the 30001 oligos have been read here, so buffered text is left over that the rewind
  // must discard.
  raw.rewind();
  std::vector<std::string> got;
  while (const char* oligo = raw.getNextOligo()) got.push_back(oligo);
  EXPECT_EQ(got, expected);
}

TEST(OligoSourceRawDeath, RefusesWhatDoesNotFitItsBuffers) {
  TempDir dir;
  std::string path = dir / "long.txt";
  // 8192 letters is one more than the longest oligo accepted in the test above.
  writeFile(path, "ACGT\n" + std::string(8192, 'A') + "\n");
  EXPECT_EXIT(
      {
        OligoSourceRaw raw(path.c_str());
        raw.getNextOligo();
        raw.getNextOligo();
      },
      testing::ExitedWithCode(1),
      "^Error in OligoSourceRaw: oligo longer than 8191 characters in file " + path + "\n$");

  // The path leaves too little room for the suffix with the counter. No such file exists, so the
  // length has to be refused before a failed open is reported.
  std::string longName(8180, 'x');
  EXPECT_EXIT(OligoSourceRaw raw(longName.c_str()), testing::ExitedWithCode(1),
              "^Error in OligoSourceRaw: file name too long for oligo names: x+\n$");
}

TEST(OligoSourceFileDeath, UnopenableFileEndsTheProcess) {
  EXPECT_EXIT(OligoSourceRaw("/no/such/reads.txt"), testing::ExitedWithCode(1),
              "^Error in OligoSourceFile: could not open file /no/such/reads.txt\n$");
  EXPECT_EXIT(OligoSourceFasta("/no/such/reads.fa"), testing::ExitedWithCode(1),
              "^Error in OligoSourceFile: could not open file /no/such/reads.fa\n$");
}

TEST(OligoSourceFasta, PairsNameAndSequenceTokens) {
  // The names keep their '>', and unlike the raw reader this one reports false for
  // useAssembleFormat.
  OligoSourceFasta fasta(oligoFixture("pairs.fa").c_str());
  EXPECT_FALSE(fasta.useAssembleFormat());
  EXPECT_EQ(drainOligos(fasta), (Items{"ACGT|>a", "GG|>b"}));
  EXPECT_EQ(fasta.getNextOligo(), nullptr);
  EXPECT_STREQ(fasta.getLastOligo(), "GG");
  fasta.rewind();
  EXPECT_EQ(drainOligos(fasta), (Items{"ACGT|>a", "GG|>b"}));
}

// Descriptions and wrapped sequences shift the pairing until a name is left
// without a sequence.
TEST(OligoSourceFastaDeath, ShiftedPairingEndsAtANameWithoutSequence) {
  struct Case { std::string text; std::vector<std::string> before; };
  // An odd number of tokens leaves the last one as a name without a sequence. In the third row the
  // pairs are >a with AC and GT with >b, and then TT stands alone.
  const std::vector<Case> cases = {
      {">a\nACGT\n>b\n", {"ACGT|>a"}},
      {">a desc\nACGT\n", {"desc|>a"}},
      {">a\nAC\nGT\n>b\nTT\n", {"AC|>a", ">b|GT"}},
      {">a\n \n", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir / "f.fa";
    writeFile(path, c.text);
    EXPECT_EXIT(
        {
          OligoSourceFasta fasta(path.c_str());
          for (const std::string& item : c.before) {
            const char* oligo = fasta.getNextOligo();
            // A wrong pair leaves with status 2, so it cannot pass for the expected exit with
            // status 1. The null check comes first because a std::string cannot be built from a
            // null pointer.
            if (!oligo || item != std::string(oligo) + "|" + fasta.getLastName()) std::exit(2);
          }
          fasta.getNextOligo();
        },
        testing::ExitedWithCode(1), "^Error in OligoSourceFasta: found name but no sequence\n$")
        << c.text;
  }
}
