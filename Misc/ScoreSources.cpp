#include "Misc/ScoreSources.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "Misc/Fail.h"
#include "Misc/detail/InputStream.h"
#include "Misc/detail/LineReader.h"
#include "Misc/OligoSources.h"
#include "Misc/detail/TextScan.h"

using namespace packutils::detail;

namespace {

// The read's character at `cycle`, or NUL at or past its end. Never looks
// beyond the read's terminating NUL.
char readCharAt(const OligoSource& source, unsigned int cycle) {
  const char* read = source.getLastOligo();
  if (read == nullptr) return '\0';
  for (unsigned int i = 0; i < cycle; ++i)
    if (read[i] == '\0') return '\0';
  return read[cycle];
}

bool isNoCall(char c) { return c == '.' || c == 'n' || c == 'N'; }

char lowerCase(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// One "%i" field: white space, sign, and a decimal, 0x-hex or 0-octal number.
// A number beyond the range of long reads as the nearest bound, which no
// score or cycle allows. A "0x" without hex digits is 0, its x taken as well,
// as the C library's "%i" takes it (strtol leaves the x).
bool scanAnyBaseInt(const char*& p, long& value) {
  char* end = nullptr;
  value = std::strtol(p, &end, 0);
  if (end == p) return false;
  char beforeZero = end - 1 == p ? ' ' : end[-2];  // white space or a sign when the number is "0"
  bool loneZero = end[-1] == '0' && (isCSpace(beforeZero) || beforeZero == '+' || beforeZero == '-');
  if (loneZero && (*end == 'x' || *end == 'X')) ++end;
  p = end;
  return true;
}

}  // namespace

ScoreSourceBasic::ScoreSourceBasic(const OligoSource& source, BaseScore matchScore,
                                   BaseScore noCallScore, BaseScore mismatchScore)
    : source_(source), matchScore_(matchScore), noCallScore_(noCallScore),
      mismatchScore_(mismatchScore) {}

BaseScore ScoreSourceBasic::getScore(char base, unsigned int cycle) const {
  checkPrecondition(cycle < maxSeqSize, "cycle<maxSeqSize");
  char shown = readCharAt(source_, cycle);
  if (isNoCall(shown)) return noCallScore_;
  if (shown != '\0' && lowerCase(base) == lowerCase(shown)) return matchScore_;
  return mismatchScore_;
}

BaseScore ScoreSourceBasic::getScore(unsigned int baseNum, unsigned int cycle) const {
  checkPrecondition(baseNum < unsigned{numDifferentBases}, "baseNum<numDifferentBases");
  return ScoreSourceBasic::getScore(baseChars[baseNum], cycle);
}

ScoreSourceCycle::ScoreSourceCycle(const OligoSource& source, const char* path) : source_(source) {
  std::fprintf(stderr, "Reading score information from file %s\n", path);
  for (auto& cycle : table_)
    for (auto& symbol : cycle)
      for (BaseScore& score : symbol) score = unsetScore;
  readScoreFile(path);
}

void ScoreSourceCycle::readScoreFile(const char* path) {
  constexpr const char* where = "ScoreSourceCycle";
  InputStream file = openInputStream(path);
  if (!file) fail(std::string("Error: could not open file ") + path);
  LineReader reader(file.get(), path, where);
  char line[8192];
  for (;;) {
    LineReader::Result result = reader.readLine(line, sizeof line);
    if (result == LineReader::Result::end) break;
    if (result == LineReader::Result::tooLong)
      reader.failInput(where, "line longer than 8191 characters");
    if (line[0] != '>') continue;
    // ">%i\t%c\t%i\t%i\t%i\t%i": a tab in the format skips any white space.
    const char* p = line + 1;
    long cycle = 0;
    long scores[numDifferentBases];
    bool parsed = scanAnyBaseInt(p, cycle);
    p = skipCSpace(p);
    char symbol = *p;
    parsed = parsed && symbol != '\0';
    if (parsed) ++p;
    for (long& score : scores) parsed = parsed && scanAnyBaseInt(p, score);
    int symbolCode = baseCodes[static_cast<unsigned char>(symbol)];
    if (!parsed || cycle < 1 || cycle > long{maxSeqSize} || symbolCode == nc)
      reader.failInput(where, "bad line");
    for (long score : scores)
      if (!std::in_range<BaseScore>(score)) reader.failInput(where, "value out of range");
    for (int k = 0; k < numDifferentBases; ++k)
      table_[cycle - 1][symbolCode][k] = static_cast<BaseScore>(scores[k]);
  }
}

BaseScore ScoreSourceCycle::getScore(unsigned int baseNum, unsigned int cycle) const {
  checkPrecondition(baseNum < unsigned{numDifferentBases}, "baseNum<numDifferentBases");
  checkPrecondition(cycle < maxSeqSize, "cycle<maxSeqSize");
  int symbolCode = baseCodes[static_cast<unsigned char>(readCharAt(source_, cycle))];
  if (symbolCode == nc) return unsetScore;
  return table_[cycle][symbolCode][baseNum];
}

BaseScore ScoreSourceCycle::getScore(char base, unsigned int cycle) const {
  return getScore(static_cast<unsigned int>(baseCodes[static_cast<unsigned char>(base)]), cycle);
}
