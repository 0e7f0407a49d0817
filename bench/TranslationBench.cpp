// Oligo packing through the expanded translation table against a plain
// per-character loop with its own reverse complement, and the cost of opening
// a squashed set with FileReader as the set grows.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Misc/GlobalUtilities.h"

namespace {

constexpr int numOligos = 4096;

// Random upper- and lower-case bases, long enough for numOligos overlapping
// windows of up to 32 characters, each starting one character after the last.
const std::string& randomBases() {
  static const std::string text = [] {
    std::mt19937 rng(42);
    const char alphabet[] = "ACGTacgt";
    std::string t(numOligos + 32, 'A');
    for (char& c : t) c = alphabet[rng() % 8];
    return t;
  }();
  return text;
}

// The straightforward alternative: one table lookup and two shifts per base.
void translateByCharacter(const char* text, int k, Oligo& forward, Oligo& reverse) {
  uint64_t fwd = 0;
  uint64_t rev = 0;
  const int topShift = 2 * (k - 1);
  for (int i = 0; i < k; ++i) {
    uint64_t code = static_cast<uint64_t>(whichBase[static_cast<unsigned char>(text[i])]) & 3;
    fwd = (fwd << 2) | code;
    rev = (rev >> 2) | ((3 - code) << topShift);
  }
  forward = {static_cast<uint32_t>(fwd), static_cast<uint32_t>(fwd >> 32)};
  reverse = {static_cast<uint32_t>(rev), static_cast<uint32_t>(rev >> 32)};
}

template <class Translate>
void runTranslations(benchmark::State& state, Translate translate) {
  const char* text = randomBases().data();
  for (auto _ : state) {
    uint32_t mix = 0;
    for (int i = 0; i < numOligos; ++i) {
      Oligo forward, reverse;
      translate(text + i, forward, reverse);
      mix ^= forward.lowWord ^ forward.highWord ^ reverse.lowWord ^ reverse.highWord;
    }
    benchmark::DoNotOptimize(mix);
  }
  state.SetItemsProcessed(state.iterations() * numOligos);
}

void BM_ExpandedTable(benchmark::State& state) {
  auto table = std::make_unique<ExpandedTranslationTable>(static_cast<int>(state.range(0)));
  runTranslations(state, [&](const char* text, Oligo& f, Oligo& r) { table->translate(text, f, r); });
}

void BM_PerCharacterLoop(benchmark::State& state) {
  const int k = static_cast<int>(state.range(0));
  runTranslations(state, [k](const char* text, Oligo& f, Oligo& r) { translateByCharacter(text, k, f, r); });
}

// Creates the set files, of `wordBytes` packed bytes and one region record
// per 64 bases of zeros after the comment line, without writing the data.
bool makeSparseSet(const std::string& base, off_t wordBytes) {
  const std::string comment = ">bench set\n";
  std::FILE* regions = std::fopen((base + ".vld").c_str(), "w");
  if (!regions) return false;
  std::fputs(comment.c_str(), regions);
  std::fclose(regions);
  std::FILE* words = std::fopen((base + ".2bpb").c_str(), "w");
  if (!words) return false;
  std::fclose(words);
  return truncate((base + ".2bpb").c_str(), wordBytes) == 0 &&
         truncate((base + ".vld").c_str(), static_cast<off_t>(comment.size()) + wordBytes / 16 * 8) == 0;
}

// A set whose packed-base file holds 2^range(0) bytes (sparse: mapping does
// not touch the data) and whose region file is a comment line plus records.
void BM_FileReaderOpenAndClose(benchmark::State& state) {
  const char* dataDir = std::getenv("BENCH_DATA");
  std::string base = std::string(dataDir ? dataDir : "/tmp") + "/reader-bench-" + std::to_string(getpid());
  const off_t wordBytes = off_t{1} << state.range(0);
  if (!makeSparseSet(base, wordBytes)) state.SkipWithError("cannot create the set");

  // The reader reports on standard error at every construction: silence it.
  std::fflush(stderr);
  int savedStderr = dup(2);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 2);
  for (auto _ : state) {
    FileReader reader(base.c_str());
    benchmark::DoNotOptimize(reader.pRegionsBegin_());
  }
  dup2(savedStderr, 2);
  close(devNull);
  close(savedStderr);
  std::filesystem::remove(base + ".2bpb");
  std::filesystem::remove(base + ".vld");
  state.counters["set_bytes"] = static_cast<double>(wordBytes);
}

}  // namespace

BENCHMARK(BM_ExpandedTable)->Arg(16)->Arg(25)->Arg(32);
BENCHMARK(BM_PerCharacterLoop)->Arg(16)->Arg(25)->Arg(32);
BENCHMARK(BM_FileReaderOpenAndClose)->Arg(12)->Arg(20)->Arg(26)->Arg(30);

BENCHMARK_MAIN();
