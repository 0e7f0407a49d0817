#include <utility>

#include "Misc/OligoSources.h"
#include "Misc/detail/BaseCalling.h"
#include "Misc/detail/OligoSourceHelpers.h"
#include "Misc/detail/TextScanKernels.h"
#include "Misc/detail/TextScanMasks.h"

using namespace packutils::detail;

// Lines are parsed where the reader holds them, as for the pipeline format;
// the line length limit is checked before any of the line is parsed.
const char* OligoSourceScore::getNextOligo() {
  ++num_;
  std::size_t available;
  const char* line = reader_.view(bufferSize, available);
  if (line == nullptr) return nullptr;
  const char* lineEnd = LineReader::findLineEnd(line, line, available, bufferSize);
  if (lineEnd == nullptr) reader_.failInput("OligoSourceScore", longerThanBuffer("line"));
  callPositions(line);
  reader_.consume(static_cast<std::size_t>(lineEnd - line));
  return oligoBuf_;
}

namespace {

// Ends of the text a line's positions are scanned from: its line break, or
// the NUL after the view (or one within the line, where a line-by-line read
// would see the text end).
bool endsLineText(char c) { return c == '\n' || c == '\0'; }

// Skips white space within the line as a "%d" conversion does, keeping the
// first tab seen; stops at the line's end.
const char* skipSpaceNotingTab(const char* p, const char*& firstTab) {
  for (;; ++p) {
    p = skipBlanksPadded(p);  // the usual padding, first
    char c = *p;
    if (c < '\t' || c > '\r' || c == '\n') return p;
    if (c == '\t' && firstTab == nullptr) firstTab = p;
  }
}

// The first tab at or after `p` within the line's text, or null.
const char* findTabInLine(const char* p) {
  for (; !endsLineText(*p); ++p)
    if (*p == '\t') return p;
  return nullptr;
}

using PositionValues = BaseScore[numDifferentBases];

// The start of the position after the one whose first tab is `firstTab`
// (null: none seen yet) and whose numbers end at `p`; null when the line
// holds no further position.
const char* nextPosition(const char* firstTab, const char* p) {
  if (firstTab == nullptr) firstTab = *p == '\t' ? p : findTabInLine(p);
  return firstTab == nullptr ? nullptr : firstTab + 1;
}

}  // namespace

// The position at `place` as "%d%d%d%d" scans it, into `values`; `next`
// receives the start of the next position (null if none). False when only
// white space is left on the line.
bool OligoSourceScore::scanPosition(const char* place, PositionValues& values, const char*& next) {
  const char* firstTab = nullptr;
  const char* p = skipSpaceNotingTab(place, firstTab);
  if (endsLineText(*p)) return false;
  for (int b = 0; b < numDifferentBases; ++b) {
    if (b > 0) p = skipSpaceNotingTab(p, firstTab);
    int32_t value;
    // A number beyond 32 bits is refused by the scan, as one beyond 16 bits here.
    bool number = isDecimalDigit(*p) || ((*p == '-' || *p == '+') && isDecimalDigit(p[1]));
    if (!scanSignedDigits(p, value) || !std::in_range<BaseScore>(value))
      reader_.failInput("OligoSourceScore", number ? "value out of range" : "position without four numbers");
    values[b] = static_cast<BaseScore>(value);
  }
  next = nextPosition(firstTab, p);
  return true;
}

// Each position is scanned from its start as "%d%d%d%d" scans it; the next
// one begins after the first tab at or after that start. The kernel takes
// the positions of the usual layout, the exact scan each other one. Scans
// may load past the line: the view's padding makes that safe, and no byte
// past the line's end decides anything.
void OligoSourceScore::callPositions(const char* line) {
  unsigned int positions = 0;
  const char* place = line;
  for (;;) {
    positions = kernel_(place, table_, positions);
    if (place == nullptr) break;
    PositionValues values;
    const char* next;
    if (!scanPosition(place, values, next)) break;
    if (positions == maxSeqSize) reader_.failInput("OligoSourceScore", "more than " + std::to_string(maxSeqSize) + " positions on a line");
    for (int b = 0; b < numDifferentBases; ++b) table_[b][positions] = values[b];
    ++positions;
    if (next == nullptr) break;
    place = next;
  }
  callPositionsOf(table_, positions, oligoBuf_);
  oligoBuf_[positions] = '\0';
}

OligoSourceScore::PositionReader OligoSourceScore::chosenPositionReader() {
  return kernels::chosen(qualityPositionKernels()).run;
}

BaseScore OligoSourceScore::getScore(unsigned int baseNum, unsigned int cycle) const {
  checkPrecondition(baseNum < unsigned{numDifferentBases}, "baseNum<numDifferentBases");
  checkPrecondition(cycle < maxSeqSize, "cycle < maxSeqSize");
  return table_[baseNum][cycle];
}

BaseScore OligoSourceScore::getScore(char base, unsigned int cycle) const {
  return getScore(static_cast<unsigned int>(baseCodes[static_cast<unsigned char>(base)]), cycle);
}

