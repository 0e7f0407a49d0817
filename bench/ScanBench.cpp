// Each squash scan kernel alone on the mapped benchmark files ($BENCH_DATA:
// chrom250.fa, assembly250.fa, page-cached); bytes/s counts the input. The
// tool always uses the dispatcher's kernel; this is where the others are
// timed.
//
//   BM_Scan/<kernel>/<file>            the scan alone: every iteration writes
//                                      into the same words, faulted in before
//                                      the timing starts
//   BM_ScanFreshOutput/<kernel>/<file> the scan into fresh words each
//                                      iteration, as one squash pays for it:
//                                      first-touching the ~62 MB of packed
//                                      words (page faults) is included

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "Misc/MappedFile.h"
#include "PackTool/SquashScan.h"

namespace {

// An empty scan output that keeps the memory of `used`'s words and regions,
// so that a scan into it touches no new page.
SquashScan reused(SquashScan& used) {
  SquashScan scan;
  scan.words = std::move(used.words);
  scan.words.clear();
  scan.regions = std::move(used.regions);
  scan.regions.clear();
  return scan;
}

void scanFile(benchmark::State& state, const std::string& path, SquashScanKernel kernel, bool freshOutput) {
  MappedFile file;
  if (!file.open(path) || !file.map()) {
    state.SkipWithError(("cannot map " + path).c_str());
    return;
  }
  const unsigned char* data = file.begin();
  const size_t size = file.mappedSize();
  const void* firstLf = std::memchr(data, '\n', size);
  if (!firstLf) {
    state.SkipWithError("no line feed");
    return;
  }
  const size_t firstLineEnd = static_cast<size_t>(static_cast<const unsigned char*>(firstLf) - data);
  SquashScan scan;
  if (!freshOutput) scanSquashInput(data, size, firstLineEnd, scan, kernel.run);  // faults the output in
  for (auto _ : state) {
    scan = freshOutput ? SquashScan() : reused(scan);
    scanSquashInput(data, size, firstLineEnd, scan, kernel.run);
    benchmark::DoNotOptimize(scan.words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void registerKernels() {
  const char* dir = std::getenv("BENCH_DATA");
  const std::string data = dir ? dir : "build/bench/data";
  for (const bool fresh : {false, true})
    for (const char* file : {"chrom250.fa", "assembly250.fa"})
      for (const SquashScanKernel& kernel : squashScanKernels())
        benchmark::RegisterBenchmark(
            (std::string(fresh ? "BM_ScanFreshOutput/" : "BM_Scan/") + kernel.name() + "/" + file).c_str(), scanFile,
            data + "/" + file, kernel, fresh)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
}

}  // namespace

int main(int argc, char** argv) {
  registerKernels();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
