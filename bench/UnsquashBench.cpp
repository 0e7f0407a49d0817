// The unsquasher's decoder alone, in memory: 64 MB of positions in long valid
// runs split by short gaps (chromosome-like) or in short runs (gap-heavy),
// decoded into a 1 MB buffer; bytes/s counts the FASTA text produced.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "Misc/detail/BaseDecoder.h"
#include "support/PlainSetWalk.h"

using namespace packutils::detail;

namespace {

struct SyntheticSet {
  // Sixteen positions to a 32-bit word in `packed`; eight bytes to a region in `records`, its
  // first and last position, both inclusive.
  std::string packed, records;
  size_t recordCount = 0;
};

SyntheticSet makeSet(uint32_t positions, uint32_t meanRun, uint32_t meanGap) {
  std::mt19937 rng(7);
  SyntheticSet set;
  // Rounds down, so `positions` must be a multiple of 16 for the last ones to have packed bases.
  for (uint32_t k = 0; k < positions / 16; ++k) appendLittleEndian32(set.packed, static_cast<uint32_t>(rng()));
  std::uniform_int_distribution<uint32_t> run(1, 2 * meanRun), gap(1, 2 * meanGap);
  for (uint32_t p = 0; p < positions;) {
    // With p = 0, a draw of 5 gives the region 0 to 5, six positions; a gap of 2 then skips 6 and
    // 7 and starts the next at 8, so regions stay sorted and never touch.
    uint32_t last = std::min(positions - 1, p + run(rng));
    appendLittleEndian32(set.records, p);
    appendLittleEndian32(set.records, last);
    ++set.recordCount;
    p = last + 1 + gap(rng);
  }
  return set;
}

void decodeSet(benchmark::State& state, const SyntheticSet& set) {
  const SquashedSetView view{reinterpret_cast<const unsigned char*>(set.packed.data()), set.packed.size() / 4,
                             reinterpret_cast<const unsigned char*>(set.records.data()), set.recordCount};
  std::vector<char> buffer(size_t{1} << 20);
  size_t bytes = 0;
  for (auto _ : state) {
    // A decoder is used up once fill returns 0, so each iteration needs a new one.
    SequenceLineDecoder decoder(view);
    while (size_t n = decoder.fill(buffer.data(), buffer.size())) {
      benchmark::DoNotOptimize(buffer.data());
      bytes += n;
    }
  }
  // Already summed over all iterations, hence no factor for them.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_DecodeChromosomeLike(benchmark::State& state) {
  // Static, because the library may call this function several times while settling the iteration
  // count.
  static const SyntheticSet set = makeSet(64u << 20, 100000, 1000);
  decodeSet(state, set);
}
void BM_DecodeGapHeavy(benchmark::State& state) {
  // About 42 positions per region and gap, so some 1.6 million records.
  static const SyntheticSet set = makeSet(64u << 20, 30, 10);
  decodeSet(state, set);
}

}  // namespace

BENCHMARK(BM_DecodeChromosomeLike)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeGapHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
