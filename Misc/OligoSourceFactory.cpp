#include <dirent.h>

#include <cstdio>
#include <string>

#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using namespace packutils::detail;


namespace {

void printLine(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

OligoSource* OligoSource::getOligoSource(const char* path) {
  if (!OpenDirectory(opendir(path))) return OligoSourceFile::getOligoSourceFile(path);
  std::fprintf(stderr, "getOligoSource: assuming %s is a directory of oligo files\n", path);
  return new OligoSourceDirectory(path);
}

OligoSourceFile* OligoSourceFile::getOligoSourceFile(const char* fileName) {
  constexpr const char* where = "Error in getOligoSourceFile: ";
  int first = EOF;
  {
    InputStream file = openReaderInput(fileName, "getOligoSourceFile");
    first = std::fgetc(file.get());
  }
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

