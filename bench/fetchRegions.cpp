// The C++ side of bench/python_fetch.py: times SquashedSet::fetch on the same
// regions the Python benchmark fetches, so that the module's own cost per call
// is the difference of the two.
//
//   fetchRegions SET NAME STARTS LENGTH ROUNDS [upper]
//
// STARTS holds the regions' starts as native 32-bit words. Prints two lines:
// "fetch NANOSECONDS" per fetch of LENGTH positions, and "record NANOSECONDS"
// for one fetch of the whole record; each the best of ROUNDS rounds. With
// "upper", SquashedSet::fetchUpper: the letters without the extra file's case.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Misc/SquashedSet.h"

namespace {

template <typename Work>
double bestSeconds(int rounds, Work work) {
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

std::vector<uint32_t> readStarts(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> starts(bytes.size() / sizeof(uint32_t));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(starts.size() * sizeof(uint32_t)),
            reinterpret_cast<char*>(starts.data()));
  return starts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "upper")) {
    std::fprintf(stderr, "usage: %s SET NAME STARTS LENGTH ROUNDS [upper]\n", argv[0]);
    return 1;
  }
  SquashedSet set(argv[1]);
  size_t index = set.findRecord(argv[2]);
  if (index == SquashedSet::npos || index == SquashedSet::ambiguous) {
    std::fprintf(stderr, "fetchRegions: %s\n",
                 index == SquashedSet::npos ? ("no record " + std::string(argv[2])).c_str()
                                            : set.ambiguityMessage(argv[2]).c_str());
    return 1;
  }
  std::vector<uint32_t> starts = readStarts(argv[3]);
  auto length = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  int rounds = std::atoi(argv[5]);
  uint32_t recordLength = set.record(index).length;
  for (uint32_t start : starts) {
    if (start > recordLength || recordLength - start < length) {
      std::fprintf(stderr, "fetchRegions: region at %u outside the record\n", start);
      return 1;
    }
  }
  std::string buffer(std::max(length, recordLength), '\0');
  const bool upper = argc == 7;
  auto fetch = [&](uint32_t begin, uint32_t end) {
    if (upper)
      set.fetchUpper(index, begin, end, buffer.data());
    else
      set.fetch(index, begin, end, buffer.data());
  };
  uint64_t checksum = 0;
  double regions = bestSeconds(rounds, [&] {
    for (uint32_t start : starts) {
      fetch(start, start + length);
      checksum += static_cast<unsigned char>(buffer[0]);
    }
  });
  double record = bestSeconds(rounds, [&] { fetch(0, recordLength); });
  std::printf("fetch %.1f\nrecord %.0f\n", regions / static_cast<double>(starts.size()) * 1e9, record * 1e9);
  return checksum == 0 ? 2 : 0;
}
