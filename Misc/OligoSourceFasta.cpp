#include "Misc/Fail.h"
#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using namespace packutils::detail;


OligoSourceFasta::OligoSourceFasta(const char* fileName) : OligoSourceFile(fileName, "OligoSourceFasta") {}

const char* OligoSourceFasta::getNextOligo() {
  LineReader::Result name = reader_.readToken(nameBuf_, bufferSize);
  // Input may end cleanly only here, between records; an end after the name is an error.
  if (name == LineReader::Result::end) return nullptr;
  // An oversized token is refused, not cut short.
  if (name == LineReader::Result::tooLong) reader_.failInput("OligoSourceFasta", longerThanBuffer("token"));
  LineReader::Result sequence = reader_.readToken(oligoBuf_, bufferSize);
  // Callers match this message as it stands: it names no file.
  if (sequence == LineReader::Result::end) fail("Error in OligoSourceFasta: found name but no sequence");
  if (sequence == LineReader::Result::tooLong) reader_.failInput("OligoSourceFasta", longerThanBuffer("token"));
  return oligoBuf_;
}
