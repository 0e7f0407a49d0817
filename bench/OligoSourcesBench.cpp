// Oligos per second of the raw, FASTA, pipeline-format and quality-value
// readers, each against a plain fgets loop over the same file in the same run.
// The pipeline and quality-value readers run on fixed-width fields (numbers
// padded to a column width) and on free-width ones (single separators), each
// with the kernel the dispatcher chooses ("OligoSource/<format>") and with
// every kernel this processor runs ("OligoSource/<format>/<kernel>").
//
// The input files (36-base reads) are generated at run time into $BENCH_DATA
// (or the temporary directory) and reused while present. Read counts:
// BENCH_OLIGO_READS (default 10 000 000) for the raw, FASTA and pipeline
// files, BENCH_QV_READS (default 1 000 000) for the quality-value files, whose
// lines hold 36 positions of four numbers each (about 720 bytes a read with
// fixed widths, 400 with free ones).

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Misc/GlobalUtilities.h"
#include "Misc/detail/TextScanKernels.h"

namespace kernels = packutils::detail::kernels;

namespace {

constexpr int readLength = 36;

long envCount(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atol(value) : fallback;
}

std::string dataDir() {
  if (const char* dir = std::getenv("BENCH_DATA"); dir && *dir) return dir;
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
  return "/tmp";
}

// A small deterministic generator: the files are the same on every run.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

using LineWriter = std::function<void(FILE*, long, Random&)>;

void writeBases(FILE* out, Random& random) {
  char bases[readLength];
  for (char& base : bases) base = "ACGT"[random.next() & 3];
  std::fwrite(bases, 1, readLength, out);
}

// Generates `reads` records into `name` unless a complete file is there.
std::string generate(const std::string& name, long reads, const LineWriter& writeRecord) {
  std::string path = dataDir() + "/" + name + "-" + std::to_string(reads);
  std::string done = path + ".done";
  struct stat info;
  if (stat(done.c_str(), &info) == 0) return path;
  FILE* out = std::fopen(path.c_str(), "w");
  if (!out) fail("OligoSourcesBench: could not create " + path);
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  Random random;
  for (long i = 0; i < reads; ++i) writeRecord(out, i, random);
  std::fclose(out);
  std::fclose(std::fopen(done.c_str(), "w"));
  return path;
}

void rawRecord(FILE* out, long, Random& random) {
  writeBases(out, random);
  std::fputc('\n', out);
}

void fastaRecord(FILE* out, long i, Random& random) {
  std::fprintf(out, ">read%ld\n", i);
  rawRecord(out, i, random);
}

// Lane, tile, x and y, as the pipeline writes them: tab-separated numbers of
// 1 to 4 digits.
void pipelineFreeRecord(FILE* out, long i, Random& random) {
  std::fprintf(out, "%ld\t%ld\t%ld\t%ld\t", 1 + i % 8, 1 + i % 120, i % 2000, i % 1999);
  rawRecord(out, i, random);
}

void pipelineFixedRecord(FILE* out, long i, Random& random) {
  std::fprintf(out, "%5ld%5ld%5ld%5ld\t", 1 + i % 8, 1 + i % 120, i % 2000, i % 1999);
  rawRecord(out, i, random);
}

// The called base from 30 to 39, the others from -40 to -31.
void qualityFixedRecord(FILE* out, long, Random& random) {
  for (int p = 0; p < readLength; ++p) {
    int v[numDifferentBases];
    int best = random.next() & 3;
    for (int b = 0; b < numDifferentBases; ++b) v[b] = (b == best ? 30 : -40) + static_cast<int>(random.next() % 10);
    std::fprintf(out, "%5d%5d%5d%5d", v[0], v[1], v[2], v[3]);
    std::fputc(p + 1 < readLength ? '\t' : '\n', out);
  }
}

// Values from -40 to 40 with one space between them: each field's layout
// varies with the widths and signs of its numbers.
void qualityFreeRecord(FILE* out, long, Random& random) {
  for (int p = 0; p < readLength; ++p) {
    int v[numDifferentBases];
    for (int& value : v) value = -40 + static_cast<int>(random.next() % 81);
    std::fprintf(out, " %d %d %d %d", v[0], v[1], v[2], v[3]);
    std::fputc(p + 1 < readLength ? '\t' : '\n', out);
  }
}

struct Input {
  std::string path;
  long reads;
  int linesPerRead;
};

void report(benchmark::State& state, const Input& input) {
  state.SetItemsProcessed(state.iterations() * input.reads);
  struct stat info;
  if (stat(input.path.c_str(), &info) == 0) state.SetBytesProcessed(state.iterations() * info.st_size);
  state.counters["reads"] = double(input.reads);
}

void fgetsLoop(benchmark::State& state, const Input& input) {
  for (auto _ : state) {
    FILE* file = std::fopen(input.path.c_str(), "r");
    char line[8192];
    long lines = 0;
    while (std::fgets(line, sizeof line, file)) ++lines;
    std::fclose(file);
    if (lines != input.reads * input.linesPerRead) state.SkipWithError("unexpected line count");
    benchmark::DoNotOptimize(lines);
  }
  report(state, input);
}

template <typename Source, typename Setup>
void readSourceWith(benchmark::State& state, const Input& input, Setup setup) {
  for (auto _ : state) {
    Source source(input.path.c_str());
    setup(source);
    long reads = 0;
    while (const char* oligo = source.getNextOligo()) {
      benchmark::DoNotOptimize(oligo);
      ++reads;
    }
    if (reads != input.reads) state.SkipWithError("unexpected read count");
  }
  report(state, input);
}

template <typename Source>
void readSource(benchmark::State& state, const Input& input) {
  readSourceWith<Source>(state, input, [](Source&) {});
}

void registerPair(const std::string& format, const Input& input,
                  void (*reader)(benchmark::State&, const Input&)) {
  benchmark::RegisterBenchmark(("fgets/" + format).c_str(), fgetsLoop, input)
      ->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark(("OligoSource/" + format).c_str(), reader, input)
      ->Unit(benchmark::kMillisecond)->Iterations(3);
}

// The plain loop, the dispatcher's choice, then each kernel forced.
template <typename Source, typename Entry>
void registerKernels(const std::string& format, const Input& input, const kernels::Kernels<Entry>& all) {
  registerPair(format, input, readSource<Source>);
  for (const kernels::Kernel<Entry>& kernel : all)
    benchmark::RegisterBenchmark(("OligoSource/" + format + "/" + kernel.name()).c_str(),
                                 [kernel](benchmark::State& state, const Input& in) {
                                   readSourceWith<Source>(state, in, [&](Source& s) { s.useKernel(kernel.run); });
                                 },
                                 input)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  long reads = envCount("BENCH_OLIGO_READS", 10'000'000);
  long qualityReads = envCount("BENCH_QV_READS", 1'000'000);
  registerPair("raw", {generate("oligos-raw.txt", reads, rawRecord), reads, 1},
               readSource<OligoSourceRaw>);
  registerPair("fasta", {generate("oligos-fasta.fa", reads, fastaRecord), reads, 2},
               readSource<OligoSourceFasta>);
  registerKernels<OligoSourceBrintNew>("pipeline-free",
                                       {generate("oligos-pipeline.txt", reads, pipelineFreeRecord), reads, 1},
                                       packutils::detail::pipelineLineKernels());
  registerKernels<OligoSourceBrintNew>("pipeline-fixed",
                                       {generate("oligos-pipeline-fixed.txt", reads, pipelineFixedRecord), reads, 1},
                                       packutils::detail::pipelineLineKernels());
  registerKernels<OligoSourceScore>("quality-fixed",
                                    {generate("oligos-quality.txt", qualityReads, qualityFixedRecord), qualityReads, 1},
                                    packutils::detail::qualityPositionKernels());
  registerKernels<OligoSourceScore>("quality-free",
                                    {generate("oligos-quality-free.txt", qualityReads, qualityFreeRecord), qualityReads, 1},
                                    packutils::detail::qualityPositionKernels());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
