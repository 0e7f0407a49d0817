#pragma once
// Score sources: how well each base fits each position (cycle, counted from
// 0) of the read that an oligo source produced last. A score source holds a
// read-only reference to its oligo source, which must outlive it, and asks it
// for its last oligo at every call.

#include <cstdint>

#include "Misc/BaseTables.h"

class OligoSource;

using BaseScore = int16_t;

// Number of cycles a score source covers: valid cycles are 0 to 255.
inline constexpr unsigned int maxSeqSize = 256;

class ScoreSource {
 public:
  virtual ~ScoreSource() {}
  // The score of the base given as a letter at `cycle`.
  virtual BaseScore getScore(char base, unsigned int cycle) const = 0;
  // The score of base code `baseNum` (0 to 3) at `cycle`. Both operations
  // require cycle < maxSeqSize and this one baseNum < numDifferentBases; a
  // violation prints the check's text and aborts.
  virtual BaseScore getScore(unsigned int baseNum, unsigned int cycle) const = 0;
};

// One of three fixed scores, by comparing the base with the read's letter at
// the cycle: the no-call score where the read shows '.', 'n' or 'N'; else the
// match score where the letters agree ignoring case; else the mismatch score.
// A cycle at or past the end of the read scores as a mismatch.
class ScoreSourceBasic : public ScoreSource {
 public:
  ScoreSourceBasic(const OligoSource& source, BaseScore matchScore, BaseScore noCallScore,
                   BaseScore mismatchScore);
  BaseScore getScore(char base, unsigned int cycle) const override;
  BaseScore getScore(unsigned int baseNum, unsigned int cycle) const override;

 private:
  const OligoSource& source_;
  BaseScore matchScore_;
  BaseScore noCallScore_;
  BaseScore mismatchScore_;
};

// Scores looked up in a per-cycle table read from a score file at
// construction. Each line beginning with '>' holds, tab-separated, the cycle
// (from 1), the read symbol (A, C, G, T in either case, or '.') and the
// scores of A, C, G and T; the numbers are read as "%i" reads them. Other
// lines are skipped; a later line for the same cycle and symbol wins.
class ScoreSourceCycle : public ScoreSource {
 public:
  // The value of every entry that the file does not give, and the score at a
  // cycle where the read shows no read symbol ('N', or past the read's end).
  static constexpr BaseScore unsetScore = -20000;

  // Prints "Reading score information from file <path>" on standard error.
  // Ends the process (status 1) when the file cannot be opened, or on a '>'
  // line without all six fields, with a cycle outside 1..256 or a symbol
  // outside A, C, G, T, '.' ("Error in ScoreSourceCycle: bad line in file
  // <path>"), a score outside -32768..32767 ("... value out of range in file
  // <path>"), or a read error ("... read error in file <path>"). `source` is
  // only stored here.
  ScoreSourceCycle(const OligoSource& source, const char* path);
  BaseScore getScore(char base, unsigned int cycle) const override;
  BaseScore getScore(unsigned int baseNum, unsigned int cycle) const override;

 private:
  static constexpr int numReadSymbols = 5;  // A, C, G, T and '.'
  void readScoreFile(const char* path);

  const OligoSource& source_;
  BaseScore table_[maxSeqSize][numReadSymbols][numDifferentBases];
};
