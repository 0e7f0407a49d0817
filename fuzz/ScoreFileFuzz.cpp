// Fuzzes the score file reader (ScoreSourceCycle) on a file made of the
// input. Read twice, the file must give the same table, or the same failure;
// each table is read out for a read that shows each read symbol, and none,
// at cycles of every residue, and for a short read. A crash, a sanitizer report, a leak while a
// failure unwinds, or a difference is a finding.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Misc/OligoSources.h"
#include "Misc/ScoreSources.h"
#include "support/FuzzSupport.h"
#include "support/OligoTranscript.h"

namespace {

// A source whose last oligo is whatever the harness sets.
class FixedRead : public OligoSource {
 public:
  const char* getNextOligo() override { return nullptr; }
  const char* getLastOligo() const override { return read_.c_str(); }
  void rewind() override {}
  bool useAssembleFormat() const override { return true; }
  void set(std::string read) { read_ = std::move(read); }

 private:
  std::string read_;
};

struct Reading {
  std::string scores;
  std::optional<FuzzFailure> failure;
};

Reading readScores(const char* path) {
  FixedRead read;
  Reading reading;
  std::unique_ptr<ScoreSourceCycle> table;
  reading.failure = catchFailure([&] { table = std::make_unique<ScoreSourceCycle>(read, path); });
  if (!table) return reading;
  // Every read symbol and none, spread over the cycles; then a read that ends.
  std::string symbols;
  for (unsigned cycle = 0; cycle < maxSeqSize; ++cycle) symbols += "AcGt.NTgCa-"[cycle % 11];
  for (const std::string& shown : {symbols, std::string("A.")}) {
    read.set(shown);
    appendScores(reading.scores, *table);
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietStderr quiet;
  InputFile file(data, size);
  Reading first = readScores(file.path());
  Reading second = readScores(file.path());
  if (first.scores != second.scores || !sameFailure(first.failure, second.failure))
    fuzzFinding("the score file reads differently twice");
  return 0;
}
