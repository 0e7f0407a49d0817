#include <cstring>
#include <string>

#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using namespace packutils::detail;

namespace {

// Room in the name buffer after a raw reader's file name: '-', up to 11
// characters of number and the NUL.
constexpr std::size_t rawNameReserve = 13;

// Called from the initializer list, so an overlong name fails before the file is opened and before
// the unchecked memcpy.
const char* checkedRawFileName(const char* fileName) {
  if (std::strlen(fileName) + rawNameReserve > OligoSourceFile::bufferSize)
    fail(std::string("Error in OligoSourceRaw: file name too long for oligo names: ") + fileName);
  return fileName;
}

}  // namespace

OligoSourceRaw::OligoSourceRaw(const char* fileName, const char* readerName)
    : OligoSourceFile(checkedRawFileName(fileName), readerName), num_(0) {
  std::size_t length = std::strlen(fileName);
  std::memcpy(nameBuf_, fileName, length);
  // Stays just past the '-', so each number overwrites the last: "a.txt-9", then "a.txt-10".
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
  reader_.failInput("OligoSourceRaw", longerThanBuffer("oligo"));
}

const char* OligoSourceRaw::getLastName() {
  *writeDecimal(pNum_, num_) = '\0';
  return nameBuf_;
}

void OligoSourceRaw::rewind() {
  // Restarted with the input, so an oligo gets the same name on every pass.
  num_ = 0;
  OligoSourceFile::rewind();
}
