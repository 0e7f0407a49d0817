// fetchFloor SET BEGIN END: the least a process that fetches one region of a
// set must do, the floor for a one-region fetch: map the set's .2bpb, decode
// positions [BEGIN, END) (0-based) into letters and write them with a line
// feed. No checks, no case, no names: what is left of a fetch's time beyond
// it is the tool's own (start-up, the open's checks, the record lookup).

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string path = std::string(argv[1]) + ".2bpb";
  const uint64_t begin = std::strtoull(argv[2], nullptr, 10), end = std::strtoull(argv[3], nullptr, 10);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || end < begin || (end + 15) / 16 * 4 > static_cast<uint64_t>(st.st_size)) return 1;
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return 1;
  const auto* words = static_cast<const unsigned char*>(map);
  std::string out;
  out.reserve(end - begin + 1);
  for (uint64_t p = begin; p < end; ++p) {
    const unsigned char* w = words + p / 16 * 4;
    const uint32_t word = w[0] | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16 | uint32_t{w[3]} << 24;
    out += "ACGT"[(word >> (2 * (15 - p % 16))) & 3];
  }
  out += '\n';
  return ::write(1, out.data(), out.size()) == static_cast<ssize_t>(out.size()) ? 0 : 1;
}
