#include <cstring>
#include <string>

#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"
#include "Misc/detail/TextScanKernels.h"
#include "Misc/detail/TextScanMasks.h"

using namespace packutils::detail;

namespace {

// White space that stays within a line.
const char* skipLineSpace(const char* p) {
  while (isCSpace(*p) && *p != '\n') ++p;
  return p;
}

}  // namespace

// Lines are parsed where the reader holds them; what a line-by-line read
// would see is kept exactly: a field never reaches past the line break, and
// the line length limit holds for every line, data or not.
const char* OligoSourceBrint::getNextOligo() {
  for (;;) {
    std::size_t available;
    const char* line = reader_.view(bufferSize, available);
    if (line == nullptr) return nullptr;
    const char* firstField = skipLineSpace(line);
    // Only a '#' in the very first column marks a comment; after leading space it counts as data
    // and has to parse.
    bool dataLine = line[0] != '#' && *firstField != '\n' && *firstField != '\0';
    const char* lineEnd = dataLine ? parseLine(line, available) : findLineEnd(line, line, available);
    // Consumed only after parsing, because the fields are read from the viewed memory. The caller
    // gets oligoBuf_, a copy that does not depend on the view.
    reader_.consume(static_cast<std::size_t>(lineEnd - line));
    if (dataLine) return oligoBuf_;
  }
}

// The search may begin at `from`, past fields already read, while `line` still marks where the
// line starts for the length limit.
const char* OligoSourceBrint::findLineEnd(const char* line, const char* from, std::size_t available) {
  const char* end = LineReader::findLineEnd(line, from, available, bufferSize);
  if (end == nullptr) reader_.failInput("OligoSourceBrint", longerThanBuffer("line"));
  return end;
}

// The usual data line, read by the kernel: such a line reads as by scanLine.
// Null, with ids_ untouched, for anything else.
const char* OligoSourceBrint::scanPlainLine(const char* line, std::size_t available, int idCount) {
  return idCount == 3 ? scanPlainLineWith(line, available, kernel_.readOld)
                      : scanPlainLineWith(line, available, kernel_.readNew);
}

template <int count>
const char* OligoSourceBrint::scanPlainLineWith(const char* line, std::size_t available,
                                                const char* (*read)(const char*, int32_t (&)[count], char*,
                                                                    std::size_t)) {
  // Read into a local array first, so that a line the kernel declines leaves ids_ as it was.
  int32_t ids[count];
  const char* tokenEnd = read(line, ids, oligoBuf_, bufferSize);
  if (tokenEnd == nullptr) return nullptr;
  const char* lineEnd = findLineEnd(line, tokenEnd, available);
  std::memcpy(ids_, ids, sizeof ids);
  return lineEnd;
}

OligoSourceBrint::LineReaders OligoSourceBrint::chosenLineReaders() {
  return kernels::chosen(pipelineLineKernels()).run;
}

const char* OligoSourceBrint::scanLine(const char* line, std::size_t available, int idCount,
                                       const char* className) {
  // Null here means only that the line is not plain, not that it is wrong; the loop below reads it
  // again from its start.
  if (const char* lineEnd = scanPlainLine(line, available, idCount)) return lineEnd;
  const char* p = line;
  // Room for the longer layout: idCount must not exceed 4.
  int32_t ids[4];
  for (int i = 0; i < idCount; ++i) {
    // The skip stops at a line break, so a field missing from this line is not looked for on the
    // next one.
    p = skipLineSpace(p);
    if (!scanSignedDigits(p, ids[i])) failToParse(line, available, className);
  }
  p = skipLineSpace(p);
  const char* tokenEnd = findTokenEnd<true>(p, line + available);
  // An empty token means the line ended after its numbers, with no sequence.
  if (tokenEnd == p) failToParse(line, available, className);
  const char* lineEnd = findLineEnd(line, tokenEnd, available);  // the token fits: the line does
  std::size_t length = static_cast<std::size_t>(tokenEnd - p);
  std::memcpy(ids_, ids, sizeof(int32_t) * idCount);
  std::memcpy(oligoBuf_, p, length);
  oligoBuf_[length] = '\0';
  return lineEnd;
}

// A line too long for the buffer is reported as that, whatever its fields.
void OligoSourceBrint::failToParse(const char* line, std::size_t available, const char* className) {
  findLineEnd(line, line, available);
  reader_.failInput(className, "could not parse line");
}

// Joins the first idCount ids with dashes: 12, 5 and 300 become ">12-5-300". The text lives in
// nameBuf_, so the next call replaces it.
const char* OligoSourceBrint::buildName(int idCount) {
  char* p = nameBuf_;
  *p++ = '>';
  for (int i = 0; i < idCount; ++i) {
    if (i > 0) *p++ = '-';
    p = writeDecimal(p, ids_[i]);
  }
  *p = '\0';
  return nameBuf_;
}

namespace {

enum class Generation { none, oldFormat, newFormat, unknown };

// The generation that the first data line's fourth field shows.
Generation generationOf(const char* line) {
  // Both layouts begin with three integers, so the fourth field decides: a fourth number means the
  // new format, a sequence the old one. A field that mixes sequence characters with others is
  // unknown.
  const char* p = line;
  int32_t ignored;
  for (int i = 0; i < 3; ++i)
    if (!scanDecimalInt(p, ignored)) return Generation::unknown;
  std::size_t length = findToken(p);
  if (length == 0) return Generation::unknown;
  std::size_t sequenceChars = 0;
  for (std::size_t i = 0; i < length; ++i) sequenceChars += isSequenceChar(p[i]);
  // Looks only at a sign and the first digit, not at the whole field.
  bool readsAsInt = isDecimalDigit(p[0]) || ((p[0] == '+' || p[0] == '-') && isDecimalDigit(p[1]));
  if (sequenceChars == 0 && readsAsInt) return Generation::newFormat;
  if (sequenceChars == length) return Generation::oldFormat;
  return Generation::unknown;
}

Generation detectGeneration(const char* fileName) {
  constexpr const char* where = "getOligoSourceBrint";
  // Detection reads through its own stream, and the source built afterwards gets the file name,
  // not this stream.
  InputStream file = openReaderInput(fileName, where);
  LineReader reader(file.get(), fileName, where);
  char line[OligoSourceFile::bufferSize];
  Generation generation = Generation::none;
  for (;;) {
    LineReader::Result result = reader.readLine(line, sizeof line);
    if (result == LineReader::Result::end) break;
    if (result == LineReader::Result::tooLong) reader.failInput(where, longerThanBuffer("line"));
    if (!isPipelineDataLine(line)) continue;
    // The first data line settles it; later lines are not checked here. A file with only comments
    // or blank lines keeps Generation::none.
    generation = generationOf(line);
    break;
  }
  return generation;
}

}  // namespace

// Returns a new object that the caller must delete, or null when the file has no data line. An
// unrecognized format ends in fail instead, so null does not stand for a bad file.
OligoSourceBrint* OligoSourceBrint::getOligoSourceBrint(const char* fileName) {
  switch (detectGeneration(fileName)) {
    case Generation::none:
      return nullptr;
    case Generation::newFormat:
      std::fputs("getOligoSourceBrint: detected new format Brint file\n", stderr);
      return new OligoSourceBrintNew(fileName);
    case Generation::oldFormat:
      std::fputs("getOligoSourceBrint: detected old format Brint file\n", stderr);
      return new OligoSourceBrintOld(fileName);
    case Generation::unknown:
      break;
  }
  // Reached only for Generation::unknown, as the other cases return.
  fail(std::string("error in getOligoSourceBrint: could not recognize format of file ") + fileName);
}

