#include "Misc/Fail.h"
#include "Misc/OligoSources.h"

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
