#include "PackTool/CompressedInput.h"

#include "Misc/Fail.h"
#include "PackTool/Inflate.h"

void failDamagedCompressedFile(const std::string& path) {
  fail("Error in squash: damaged compressed file " + path);
}

void inflateWholeInput(const unsigned char* data, size_t size, size_t limit, const std::string& path,
                       InflatedText& text) {
  // Reserved whole but only touched as it fills (the allocator does not
  // initialise), so a small text costs what it holds.
  text.resize(limit + 1);
  GzipStream stream(data, size);
  size_t produced = 0;
  if (!stream.read(text.data(), text.size(), produced)) failDamagedCompressedFile(path);
  if (produced > limit) fail("Error in squash: file too large " + path);
  text.resize(produced);
}
