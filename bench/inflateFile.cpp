// inflateFile FILE: the text of a gzip file inflated on one thread, as the
// squasher does it, and written to standard output (for /dev/null): what
// decompression alone costs, to set squashing compressed input against.

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "PackTool/GzipInflate.h"

int main(int argc, char** argv) {
  MappedFile input;
  if (argc != 2 || !input.open(argv[1]) || !input.map()) {
    std::fprintf(stderr, "usage: inflateFile FILE.gz > OUT\n");
    return 1;
  }
  GzipStream stream(input.begin(), input.mappedSize());
  std::vector<unsigned char> buffer(size_t{1} << 20);
  for (size_t produced = buffer.size(); produced == buffer.size();) {
    if (!stream.read(buffer.data(), buffer.size(), produced)) {
      std::fprintf(stderr, "inflateFile: damaged compressed file %s\n", argv[1]);
      return 1;
    }
    if (!writeFully(STDOUT_FILENO, buffer.data(), produced)) return 1;
  }
  return 0;
}
