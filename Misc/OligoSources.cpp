#include "Misc/OligoSources.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Misc/BaseTables.h"
#include "Misc/Fail.h"
#include "Misc/TextScan.h"

namespace {

constexpr const char* lineTooLong = "line longer than 8191 characters";

// A, C, G, T in either case, '.', 'n' or 'N'.
bool isSequenceChar(char c) {
  return whichBase[static_cast<unsigned char>(c)] != 255 || c == '.' || c == 'n' || c == 'N';
}

// Comment lines and blank lines carry no read.
bool isPipelineDataLine(const char* line) { return line[0] != '#' && !isBlankText(line); }

void printLine(const char* text) { std::fprintf(stderr, "%s\n", text); }

FILE* openOrFail(const char* fileName, const char* where) {
  FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) fail(std::string("Error in ") + where + ": could not open file " + fileName);
  return file;
}

// Room in the name buffer after a raw reader's file name: '-', up to 11
// characters of number and the NUL.
constexpr std::size_t rawNameReserve = 13;

const char* checkedRawFileName(const char* fileName) {
  if (std::strlen(fileName) + rawNameReserve > OligoSourceFile::bufferSize)
    fail(std::string("Error in OligoSourceRaw: file name too long for oligo names: ") + fileName);
  return fileName;
}

char* writeDecimal(char* p, int32_t value) {
  // 11 characters always suffice for a 32-bit value.
  return std::to_chars(p, p + 11, value).ptr;
}

}  // namespace

const char* OligoSource::getLastName() { return nullptr; }

// ---- OligoSourceFile

OligoSourceFile::OligoSourceFile(const char* fileName)
    : file_(openOrFail(fileName, "OligoSourceFile")), reader_(file_, fileName) {
  nameBuf_[0] = '\0';
  oligoBuf_[0] = '\0';
}

OligoSourceFile::~OligoSourceFile() { std::fclose(file_); }

void OligoSourceFile::rewind() { reader_.rewind(); }

// ---- OligoSourceRaw

OligoSourceRaw::OligoSourceRaw(const char* fileName)
    : OligoSourceFile(checkedRawFileName(fileName)), num_(0) {
  std::size_t length = std::strlen(fileName);
  std::memcpy(nameBuf_, fileName, length);
  pNum_ = nameBuf_ + length;
  *pNum_++ = '-';
  *pNum_ = '\0';
}

const char* OligoSourceRaw::getNextOligo() {
  ++num_;
  switch (reader_.readToken(oligoBuf_, bufferSize)) {
    case LineReader::Result::read: return oligoBuf_;
    case LineReader::Result::end: return nullptr;
    case LineReader::Result::tooLong: break;
  }
  reader_.failInput("OligoSourceRaw", "oligo longer than 8191 characters");
}

const char* OligoSourceRaw::getLastName() {
  *writeDecimal(pNum_, num_) = '\0';
  return nameBuf_;
}

void OligoSourceRaw::rewind() {
  num_ = 0;
  OligoSourceFile::rewind();
}

// ---- OligoSourceFasta

OligoSourceFasta::OligoSourceFasta(const char* fileName) : OligoSourceFile(fileName) {}

const char* OligoSourceFasta::getNextOligo() {
  constexpr const char* tooLong = "token longer than 8191 characters";
  LineReader::Result name = reader_.readToken(nameBuf_, bufferSize);
  if (name == LineReader::Result::end) return nullptr;
  if (name == LineReader::Result::tooLong) reader_.failInput("OligoSourceFasta", tooLong);
  LineReader::Result sequence = reader_.readToken(oligoBuf_, bufferSize);
  if (sequence == LineReader::Result::end) fail("Error in OligoSourceFasta: found name but no sequence");
  if (sequence == LineReader::Result::tooLong) reader_.failInput("OligoSourceFasta", tooLong);
  return oligoBuf_;
}

// ---- OligoSourceBrint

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
    bool dataLine = line[0] != '#' && *firstField != '\n' && *firstField != '\0';
    const char* lineEnd = dataLine ? parseLine(line, available) : findLineEnd(line, line, available);
    reader_.consume(static_cast<std::size_t>(lineEnd - line));
    if (dataLine) return oligoBuf_;
  }
}

const char* OligoSourceBrint::findLineEnd(const char* line, const char* from, std::size_t available) {
  const char* end = LineReader::findLineEnd(line, from, available, bufferSize);
  if (end == nullptr) reader_.failInput("OligoSourceBrint", lineTooLong);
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
  int32_t ids[count];
  const char* tokenEnd = read(line, ids, oligoBuf_, bufferSize);
  if (tokenEnd == nullptr) return nullptr;
  const char* lineEnd = findLineEnd(line, tokenEnd, available);
  std::memcpy(ids_, ids, sizeof ids);
  return lineEnd;
}

namespace {

template <int count>
const char* noPlainLine(const char*, int32_t (&)[count], char*, std::size_t) {
  return nullptr;
}

template <int count>
const char* readPlainLineSse2(const char* line, int32_t (&ids)[count], char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, ids, dst, capacity, byteMasks, walkNumbers<count>, copyToken);
}

}  // namespace

std::vector<OligoSourceBrint::LineKernel> OligoSourceBrint::lineKernels() {
  std::vector<LineKernel> kernels = {{"portable", noPlainLine<3>, noPlainLine<4>}};
  if (haveByteMasks) kernels.push_back({"sse2", readPlainLineSse2<3>, readPlainLineSse2<4>});
#ifdef PACKTOOL_HAS_AVX2_MASKS
  if (haveAvx2Masks()) kernels.push_back({"avx2", readPlainNumbersAndTokenAvx2, readPlainNumbersAndTokenAvx2});
#endif
  return kernels;
}

const char* OligoSourceBrint::scanLine(const char* line, std::size_t available, int idCount,
                                       const char* className) {
  if (const char* lineEnd = scanPlainLine(line, available, idCount)) return lineEnd;
  const char* p = line;
  int32_t ids[4];
  for (int i = 0; i < idCount; ++i) {
    p = skipLineSpace(p);
    if (!scanSignedDigits(p, ids[i])) failToParse(line, available, className);
  }
  p = skipLineSpace(p);
  const char* tokenEnd = findTokenEnd<true>(p, line + available);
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
  const char* p = line;
  int32_t ignored;
  for (int i = 0; i < 3; ++i)
    if (!scanDecimalInt(p, ignored)) return Generation::unknown;
  std::size_t length = findToken(p);
  if (length == 0) return Generation::unknown;
  std::size_t sequenceChars = 0;
  for (std::size_t i = 0; i < length; ++i) sequenceChars += isSequenceChar(p[i]);
  bool readsAsInt = isDecimalDigit(p[0]) || ((p[0] == '+' || p[0] == '-') && isDecimalDigit(p[1]));
  if (sequenceChars == 0 && readsAsInt) return Generation::newFormat;
  if (sequenceChars == length) return Generation::oldFormat;
  return Generation::unknown;
}

Generation detectGeneration(const char* fileName) {
  constexpr const char* where = "getOligoSourceBrint";
  FILE* file = openOrFail(fileName, where);
  LineReader reader(file, fileName);
  char line[OligoSourceFile::bufferSize];
  Generation generation = Generation::none;
  for (;;) {
    LineReader::Result result = reader.readLine(line, sizeof line);
    if (result == LineReader::Result::end) break;
    if (result == LineReader::Result::tooLong) reader.failInput(where, lineTooLong);
    if (!isPipelineDataLine(line)) continue;
    generation = generationOf(line);
    break;
  }
  std::fclose(file);
  return generation;
}

}  // namespace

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
  fail(std::string("error in getOligoSourceBrint: could not recognize format of file ") + fileName);
}

// ---- OligoSourceScore

// Lines are parsed where the reader holds them, as for the pipeline format;
// the line length limit is checked before any of the line is parsed.
const char* OligoSourceScore::getNextOligo() {
  ++num_;
  std::size_t available;
  const char* line = reader_.view(bufferSize, available);
  if (line == nullptr) return nullptr;
  const char* lineEnd = LineReader::findLineEnd(line, line, available, bufferSize);
  if (lineEnd == nullptr) reader_.failInput("OligoSourceScore", lineTooLong);
  callPositions(line);
  reader_.consume(static_cast<std::size_t>(lineEnd - line));
  return oligoBuf_;
}

namespace {

// The letter of each pattern of bases that hold the highest value (bit b for
// base b): that base alone, else '.'.
constexpr std::array<char, 16> makeCallTable() {
  std::array<char, 16> table{};
  for (unsigned pattern = 0; pattern < 16; ++pattern)
    table[pattern] = std::popcount(pattern) == 1 ? baseNames[std::countr_zero(pattern)] : '.';
  return table;
}
constexpr std::array<char, 16> callTable = makeCallTable();

// The base with the highest value; '.' when the highest value is shared.
// Without branches: which base wins is as good as random. The portable form
// of callPositionsOf.
[[maybe_unused]] char callBase(const BaseScore (&values)[numDifferentBases]) {
  BaseScore max = std::max(std::max(values[0], values[1]), std::max(values[2], values[3]));
  unsigned pattern = unsigned{values[0] == max} | unsigned{values[1] == max} << 1 |
                     unsigned{values[2] == max} << 2 | unsigned{values[3] == max} << 3;
  return callTable[pattern];
}

// Calls positions 0 to count - 1 of the table into `letters` (without a
// NUL). Eight positions at a time where SSE2 is there; a last group of eight
// may read table entries past `count` (rows hold maxSeqSize entries) and
// write as many letters past them, which the caller's NUL then ends.
void callPositionsOf(const BaseScore (&table)[numDifferentBases][maxSeqSize], unsigned count, char* letters) {
#if defined(__SSE2__)
  static_assert(maxSeqSize % 8 == 0);
  auto row = [&](int base, unsigned p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[base][p])); };
  auto letter = [](char c) { return _mm_set1_epi16(c); };
  for (unsigned p = 0; p < count; p += 8) {
    __m128i a = row(0, p), c = row(1, p), g = row(2, p), t = row(3, p);
    __m128i max = _mm_max_epi16(_mm_max_epi16(a, c), _mm_max_epi16(g, t));
    __m128i atMax[4] = {_mm_cmpeq_epi16(a, max), _mm_cmpeq_epi16(c, max), _mm_cmpeq_epi16(g, max),
                        _mm_cmpeq_epi16(t, max)};
    // Each base at the maximum adds -1: one base alone gives -1.
    __m128i sharers = _mm_add_epi16(_mm_add_epi16(atMax[0], atMax[1]), _mm_add_epi16(atMax[2], atMax[3]));
    __m128i alone = _mm_cmpeq_epi16(sharers, _mm_set1_epi16(-1));
    __m128i named = _mm_setzero_si128();
    for (int b = 0; b < numDifferentBases; ++b) named = _mm_or_si128(named, _mm_and_si128(atMax[b], letter(baseNames[b])));
    __m128i called = _mm_or_si128(_mm_and_si128(alone, named), _mm_andnot_si128(alone, letter('.')));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(letters + p), _mm_packus_epi16(called, called));
  }
#else
  for (unsigned p = 0; p < count; ++p) {
    BaseScore values[numDifferentBases];
    for (int b = 0; b < numDifferentBases; ++b) values[b] = table[b][p];
    letters[p] = callBase(values);
  }
#endif
}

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
    if (!scanSignedDigits(p, value)) reader_.failInput("OligoSourceScore", "position without four numbers");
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
    if (positions == maxSeqSize) reader_.failInput("OligoSourceScore", "more than 256 positions on a line");
    for (int b = 0; b < numDifferentBases; ++b) table_[b][positions] = values[b];
    ++positions;
    if (next == nullptr) break;
    place = next;
  }
  callPositionsOf(table_, positions, oligoBuf_);
  oligoBuf_[positions] = '\0';
}

std::vector<OligoSourceScore::PositionKernel> OligoSourceScore::positionKernels() {
  std::vector<PositionKernel> kernels = {{"portable", [](const char*&, Table&, unsigned first) { return first; }}};
  if (haveByteMasks)
    kernels.push_back({"sse2", [](const char*& place, Table& table, unsigned first) {
                         return readPlainFields(place, table, first, byteMasks, walkNumbers<numDifferentBases>);
                       }});
#ifdef PACKTOOL_HAS_AVX2_MASKS
  if (haveAvx2Masks()) kernels.push_back({"avx2", readPlainFieldsAvx2});
#endif
  return kernels;
}

BaseScore OligoSourceScore::getScore(unsigned int baseNum, unsigned int cycle) const {
  checkPrecondition(baseNum < unsigned{numDifferentBases}, "baseNum<numDifferentBases");
  checkPrecondition(cycle < maxSeqSize, "cycle < maxSeqSize");
  return table_[baseNum][cycle];
}

BaseScore OligoSourceScore::getScore(char base, unsigned int cycle) const {
  return getScore(static_cast<unsigned int>(baseCodes[static_cast<unsigned char>(base)]), cycle);
}

// ---- Factories

OligoSource* OligoSource::getOligoSource(const char* path) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return OligoSourceFile::getOligoSourceFile(path);
  closedir(directory);
  std::fprintf(stderr, "getOligoSource: assuming %s is a directory of oligo files\n", path);
  return new OligoSourceDirectory(path);
}

OligoSourceFile* OligoSourceFile::getOligoSourceFile(const char* fileName) {
  constexpr const char* where = "Error in getOligoSourceFile: ";
  FILE* file = std::fopen(fileName, "r");
  if (file == nullptr) fail(std::string(where) + "could not open file " + fileName);
  int first = std::fgetc(file);
  std::fclose(file);
  if (first == EOF) fail(std::string(where) + "could not read first char from file " + fileName);
  char c = static_cast<char>(first);
  if (c == '>') {
    printLine("getOligoSourceFile: detected fasta format oligo file");
    return new OligoSourceFasta(fileName);
  }
  if (isSequenceChar(c)) {
    printLine("getOligoSourceFile: detected raw sequence format oligo file");
    return new OligoSourceRaw(fileName);
  }
  if (c == ' ' || c == '-') {
    printLine("getOligoSourceFile: detected quality value format oligo file");
    return new OligoSourceScore(fileName);
  }
  if (c == '#' || isDecimalDigit(c)) {
    printLine("getOligoSourceFile: detected Brint format oligo file");
    return OligoSourceBrint::getOligoSourceBrint(fileName);
  }
  fail(std::string(where) + "could not recognize format of file " + fileName);
}

// ---- OligoSourceDirectory

OligoSourceDirectory::OligoSourceDirectory(const char* path) {
  DIR* directory = opendir(path);
  if (directory == nullptr) fail(std::string("Error: failed to open directory ") + path);
  while (const dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    paths_.push_back(std::string(path) + "/" + entry->d_name);
  }
  closedir(directory);
  if (paths_.empty()) fail(std::string("Error: directory ") + path + " is empty");
  if (openFirstUsableFromCurrent()) assembleFormat_ = source_->useAssembleFormat();
}

// From current_ on, opens entries until one yields a source, which replaces
// source_ (an exhausted source stays open until then). False at the end.
bool OligoSourceDirectory::openFirstUsableFromCurrent() {
  for (; current_ < paths_.size(); ++current_) {
    if (OligoSource* next = getOligoSource(paths_[current_].c_str())) {
      source_.reset(next);
      return true;
    }
  }
  return false;
}

const char* OligoSourceDirectory::getNextOligo() {
  while (current_ < paths_.size()) {
    if (const char* oligo = source_->getNextOligo()) return oligo;
    ++current_;
    if (!openFirstUsableFromCurrent()) return nullptr;
  }
  return nullptr;
}

const char* OligoSourceDirectory::getLastOligo() const {
  return source_ ? source_->getLastOligo() : "";
}

const char* OligoSourceDirectory::getLastName() {
  return current_ < paths_.size() ? source_->getLastName() : nullptr;
}

void OligoSourceDirectory::rewind() {
  source_.reset();
  current_ = 0;
  openFirstUsableFromCurrent();
}
