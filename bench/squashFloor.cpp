// squashFloor INPUT OUTPUT [huge|replace]: what any squash of INPUT must at
// least do on one core: map the input and read every byte of it, fill an
// array the size of the packed bases (a quarter of the input, in 4 KiB pages
// or, with "huge", in transparent huge pages) and write it to OUTPUT in one
// call. The floor squash is set against.
//
// "replace" is the floor with squash's own advantages and its own output
// protocol, the one to quote: the array on huge pages, written into a new
// file beside OUTPUT whose blocks are reserved first (fallocate, size kept),
// which is then renamed over OUTPUT, as squash replaces a set's .2bpb.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "PackTool/HugePageAllocator.h"

namespace {

enum class Mode { smallPages, hugePages, replace };

// The packed words, on the pages the mode asks for.
uint32_t* allocateWords(size_t bytes, Mode mode) {
  if (mode != Mode::smallPages) return static_cast<uint32_t*>(hugepages::allocate(bytes));
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  madvise(memory, bytes, MADV_NOHUGEPAGE);
  return static_cast<uint32_t*>(memory);
}

bool writeNew(const std::string& path, const uint32_t* words, size_t bytes, bool reserve) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (reserve) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  const bool written = writeFully(fd, words, bytes);
  return ::close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  MappedFile input;
  const Mode mode = argc < 4                              ? Mode::smallPages
                    : std::strcmp(argv[3], "huge") == 0    ? Mode::hugePages
                    : std::strcmp(argv[3], "replace") == 0 ? Mode::replace
                                                           : Mode::smallPages;
  if (argc < 3 || argc > 4 || (argc == 4 && mode == Mode::smallPages) || !input.open(argv[1]) || !input.map()) {
    std::fprintf(stderr, "usage: squashFloor INPUT OUTPUT [huge|replace]\n");
    return 1;
  }
  const unsigned char* data = input.begin();
  const size_t size = input.mappedSize(), words = size / 16 + 1;
  uint32_t* out = allocateWords(hugepages::mappedLength(words * 4), mode);
  if (!out) return 1;
  // Each word from the 16 bytes it stands for, so that every byte is read.
  for (size_t w = 0; w + 1 < words; ++w) {
    uint64_t a, b;
    std::memcpy(&a, data + 16 * w, 8);
    std::memcpy(&b, data + 16 * w + 8, 8);
    out[w] = static_cast<uint32_t>(a ^ (a >> 32) ^ b ^ (b >> 32));
  }
  out[words - 1] = 0;
  if (mode != Mode::replace) return writeNew(argv[2], out, words * 4, false) ? 0 : 1;
  const std::string temporary = std::string(argv[2]) + ".floor-new";
  if (!writeNew(temporary, out, words * 4, true) || ::rename(temporary.c_str(), argv[2]) != 0) return 1;
  return 0;
}
