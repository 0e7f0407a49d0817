// Each squash scan kernel alone on the mapped benchmark files ($BENCH_DATA:
// chrom250.fa, assembly250.fa, page-cached); bytes/s counts the input. The
// tool always uses the fastest kernel; this is where the others are timed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Misc/MappedFile.h"
#include "Misc/detail/SquashScan.h"

namespace {

void scanFile(benchmark::State& state, const std::string& path, SquashScanKernel kernel) {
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
  for (auto _ : state) {
    SquashScan scan;
    scanSquashInput(data, size, firstLineEnd, scan, kernel.run);
    benchmark::DoNotOptimize(scan.words.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void registerKernels() {
  const char* dir = std::getenv("BENCH_DATA");
  const std::string data = dir ? dir : "build/bench/data";
  for (const char* file : {"chrom250.fa", "assembly250.fa"})
    for (const SquashScanKernel& kernel : squashScanKernels())
      benchmark::RegisterBenchmark((std::string("BM_Scan/") + kernel.name() + "/" + file).c_str(), scanFile,
                                   data + "/" + file, kernel)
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
