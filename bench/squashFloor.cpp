// squashFloor INPUT OUTPUT [huge]: what any squash of INPUT must at least do
// on one core: map the input and read every byte of it, fill an array the
// size of the packed bases (a quarter of the input, in 4 KiB pages or, with
// "huge", in transparent huge pages) and write it to OUTPUT in one call. The
// floor squash is set against.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"

int main(int argc, char** argv) {
  MappedFile input;
  if (argc < 3 || argc > 4 || !input.open(argv[1]) || !input.map()) {
    std::fprintf(stderr, "usage: squashFloor INPUT OUTPUT [huge]\n");
    return 1;
  }
  const bool huge = argc == 4 && std::strcmp(argv[3], "huge") == 0;
  const unsigned char* data = input.begin();
  const size_t size = input.mappedSize(), words = size / 16 + 1;
  constexpr size_t hugePage = size_t{2} << 20;
  const size_t bytes = (words * 4 + hugePage - 1) / hugePage * hugePage;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  madvise(memory, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  auto* out = static_cast<uint32_t*>(memory);
  // Each word from the 16 bytes it stands for, so that every byte is read.
  for (size_t w = 0; w + 1 < words; ++w) {
    uint64_t a, b;
    std::memcpy(&a, data + 16 * w, 8);
    std::memcpy(&b, data + 16 * w + 8, 8);
    out[w] = static_cast<uint32_t>(a ^ (a >> 32) ^ b ^ (b >> 32));
  }
  out[words - 1] = 0;
  const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || !writeFully(fd, out, words * 4) || ::close(fd) != 0) return 1;
  return 0;
}
