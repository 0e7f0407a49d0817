// Fuzzes the score file reader (ScoreSourceCycle) on a file made of the
// input, against a reference that scans each '>' line with sscanf and the
// format the file is defined by (">%i\t%c\t%i\t%i\t%i\t%i"): the table must
// hold what the reference fills in (every entry, for every read symbol at
// every cycle), or the reading must fail where and as the reference says. A
// crash, a sanitizer report, a leak while a failure unwinds, or a
// difference is a finding.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Misc/OligoSources.h"
#include "Misc/ScoreSources.h"
#include "support/FuzzSupport.h"

namespace {

constexpr int readSymbols = 5;  // A, C, G, T, '.'
using Table = std::vector<BaseScore>;  // [cycle][symbol][base]

size_t entry(unsigned cycle, int symbol, unsigned base) {
  return (cycle * readSymbols + static_cast<unsigned>(symbol)) * numDifferentBases + base;
}

// The table, or the failure's message (without the path), as the reference reads `text`.
std::pair<Table, std::string> referenceRead(const std::string& text) {
  Table table(maxSeqSize * readSymbols * numDifferentBases, ScoreSourceCycle::unsetScore);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    if (line.size() > OligoSourceFile::bufferSize - 1) return {table, "line longer than 8191 characters"};
    if (line[0] != '>') continue;
    long cycle, scores[numDifferentBases];
    char symbol;
    int fields = std::sscanf(line.c_str(), ">%li\t%c\t%li\t%li\t%li\t%li", &cycle, &symbol, &scores[0], &scores[1],
                             &scores[2], &scores[3]);
    int code = fields >= 2 ? baseCodes[static_cast<unsigned char>(symbol)] : nc;
    if (fields != 6 || cycle < 1 || cycle > long{maxSeqSize} || code == nc) return {table, "bad line"};
    for (long score : scores)
      if (!std::in_range<BaseScore>(score)) return {table, "value out of range"};
    for (unsigned b = 0; b < numDifferentBases; ++b)
      table[entry(static_cast<unsigned>(cycle - 1), code, b)] = static_cast<BaseScore>(scores[b]);
  }
  return {table, ""};
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietStderr quiet;
  InputFile file(data, size);
  auto [expected, expectedFailure] = referenceRead(std::string(reinterpret_cast<const char*>(data), size));
  FixedRead read;
  std::unique_ptr<ScoreSourceCycle> scores;
  std::optional<FuzzFailure> failure =
      catchFailure([&] { scores = std::make_unique<ScoreSourceCycle>(read, file.path()); });
  if (failure || !expectedFailure.empty()) {
    std::string message = "Error in ScoreSourceCycle: " + expectedFailure + " in file " + file.path();
    if (!failure || expectedFailure.empty() || failure->message != message || failure->status != 1) {
      std::string what = "the score file fails otherwise than the reference: \"" +
                         (failure ? failure->message : std::string("no failure")) + "\", expected \"" + message + "\"";
      fuzzFinding(what.c_str());
    }
    return 0;
  }
  for (char symbol : {'A', 'c', 'G', 't', '.'}) {
    read.set(std::string(maxSeqSize, symbol));
    for (unsigned cycle = 0; cycle < maxSeqSize; ++cycle)
      for (unsigned base = 0; base < numDifferentBases; ++base)
        if (scores->getScore(base, cycle) != expected[entry(cycle, baseCodes[static_cast<unsigned char>(symbol)], base)])
          fuzzFinding("a score differs from the reference");
  }
  read.set("AN");  // no read symbol: N, and past the read's end
  for (unsigned cycle : {1u, 2u, 255u})
    if (scores->getScore(0u, cycle) != ScoreSourceCycle::unsetScore) fuzzFinding("a score without a read symbol");
  return 0;
}
