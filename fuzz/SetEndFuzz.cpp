// Fuzzes the size report's reading of a region file (its first line and last
// record only, in chunks) against the plain reading of the whole file.
//
// Input: a byte k, then the file's bytes; k % 8 times 1000 bytes of 'x' go
// before them, so that comment lines cross the reader's chunk bounds.

#include <cstdint>
#include <string>

#include "Misc/detail/SetLayout.h"
#include "support/FuzzSupport.h"
#include "support/PlainSetWalk.h"

using namespace packutils::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string file = std::string(size_t{data[0]} % 8 * 1000, 'x') +
                           std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  const InputFile input(reinterpret_cast<const uint8_t*>(file.data()), file.size());

  SetEndRead expected = SetEndRead::damaged;
  uint32_t expectedEnd = 0;
  const size_t lineFeed = file.find('\n');
  if (lineFeed != std::string::npos && (file.size() - lineFeed - 1) % 8 == 0) {
    expected = SetEndRead::ok;
    if (file.size() - lineFeed - 1 >= 8) expectedEnd = wordsOfPackedBytes(file.substr(file.size() - 4)).at(0) + 1;
  }
  uint32_t end = 0;
  const SetEndRead got = readSetEnd(input.path(), end);
  if (got != expected || (got == SetEndRead::ok && end != expectedEnd)) fuzzFinding("set end differs");
  return 0;
}
