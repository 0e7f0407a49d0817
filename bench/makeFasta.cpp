// Writes a chromosome-like FASTA file for benchmarks: 60-column lines, about
// half of the bases soft-masked (lower case) in runs, blocks of N, and
// optionally many records (an assembly of scaffolds).
//
//   makeFasta [--soft-masked] OUTPUT MEGABYTES [RECORDS] [SEED]
//
// The default case runs are long (50 to 3,050 bases, about 80,000 lower-case
// runs in 250 MB). --soft-masked gives the runs of a repeat-masked genome:
// about half the bases lower case in runs of mostly a few hundred bases (short
// interspersed repeats) with some of thousands (long ones), about 1,600
// lower-case runs per MB.

#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Rng {
  uint64_t state;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  uint64_t below(uint64_t n) { return next() % n; }
  // About exponentially distributed, of mean `mean`.
  uint64_t exponential(double mean) { return static_cast<uint64_t>(-mean * std::log((static_cast<double>(next() >> 11) + 1) * 0x1p-53)); }
};

// The length of the next case run of a repeat-masked genome: most a few
// hundred bases, one in 25 thousands.
uint64_t maskedRunLength(Rng& rng) { return rng.below(25) == 0 ? 1000 + rng.below(4000) : 10 + rng.exponential(180); }

// Sequence characters for one record of `length` bases.
std::string makeSequence(Rng& rng, uint64_t length, bool softMasked) {
  static const char upper[] = "ACGT";
  static const char lower[] = "acgt";
  std::string seq;
  seq.reserve(length);
  bool lowerNext = false;  // soft-masked runs alternate between the cases
  while (seq.size() < length) {
    uint64_t roll = rng.below(1000);
    uint64_t run = roll < 3 ? 1000 + rng.below(50000) : softMasked ? maskedRunLength(rng) : 50 + rng.below(3000);
    run = std::min<uint64_t>(run, length - seq.size());
    if (roll < 3) {
      seq.append(run, 'N');
    } else {
      const bool inLower = softMasked ? lowerNext : roll < 500;
      lowerNext = !lowerNext;
      const char* letters = inLower ? lower : upper;
      for (uint64_t i = 0; i < run; ++i) seq.push_back(letters[rng.next() >> 62]);
    }
  }
  return seq;
}

}  // namespace

int main(int argc, char** argv) {
  const bool softMasked = argc > 1 && std::strcmp(argv[1], "--soft-masked") == 0;
  if (softMasked) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s [--soft-masked] OUTPUT MEGABYTES [RECORDS] [SEED]\n", argv[0]);
    return 1;
  }
  uint64_t totalBytes = std::strtoull(argv[2], nullptr, 10) * 1000000ull;
  uint64_t records = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  Rng rng{argc > 4 ? std::strtoull(argv[4], nullptr, 10) | 1 : 0x9E3779B97F4A7C15ull};
  if (records == 0) records = 1;
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  // 61 bytes of file per 60 bases; split the bases over the records unevenly.
  uint64_t totalBases = totalBytes / 61 * 60;
  uint64_t left = totalBases;
  std::string text;
  for (uint64_t r = 0; r < records && left > 0; ++r) {
    uint64_t share = r + 1 == records ? left : std::min(left, totalBases / records / 2 + rng.below(totalBases / records + 1));
    left -= share;
    std::string seq = makeSequence(rng, share, softMasked);
    text.clear();
    text += ">scaffold_" + std::to_string(r + 1) + " generated length=" + std::to_string(share) + "\n";
    for (size_t i = 0; i < seq.size(); i += 60) {
      text.append(seq, i, 60);
      text.push_back('\n');
    }
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return 1;
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
