// Every scan kernel this build has (and this processor runs), called directly,
// against the plain byte-at-a-time reference.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "Misc/detail/BaseDecoder.h"
#include "PackTool/SquashScan.h"
#include "support/PlainSetWalk.h"
#include "support/ReferenceSquash.h"
#include "support/ScanInPieces.h"

using namespace packutils::detail;

namespace {

// Inputs are copied so that they end right before an inaccessible page: a
// read past the end faults in every build.
class GuardedBuffer {
 public:
  static constexpr size_t pages = 4;
  GuardedBuffer() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, (pages + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<unsigned char*>(p);
    mprotect(base_ + pages * page_, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, (pages + 1) * page_); }
  size_t capacity() const { return pages * page_; }
  const unsigned char* place(const std::string& input) {
    unsigned char* start = base_ + capacity() - input.size();
    std::memcpy(start, input.data(), input.size());
    return start;
  }

 private:
  size_t page_;
  unsigned char* base_;
};

// The unsquasher's decoder over a scan's words and regions: the sequence
// lines that follow the comment line.
std::string decodedLines(const SquashScan& scan) {
  const std::string packed = littleEndianBytes(scan.words.data(), scan.words.size());
  const std::string records =
      littleEndianBytes(reinterpret_cast<const uint32_t*>(scan.regions.data()), 2 * scan.regions.size());
  const SquashedSetView set{reinterpret_cast<const unsigned char*>(packed.data()), scan.words.size(),
                            reinterpret_cast<const unsigned char*>(records.data()), scan.regions.size()};
  EXPECT_EQ(findDamage(set), SetDamage::none);
  SequenceLineDecoder decoder(set);
  std::string text, buffer(SequenceLineDecoder::maxLineBytes * 3, '\0');
  while (size_t n = decoder.fill(buffer.data(), buffer.size())) text.append(buffer, 0, n);
  return text;
}

// The plain unsquash walk: 'N' between the runs, a line break before every
// sixtieth position, one line break at the end.
std::string plainUnsquashLines(const SquashScan& scan) {
  if (scan.regions.empty()) return "";
  return unsquashWalk(scan.words.data(), scan.regions).substr(1);  // without the header's line break
}

class SquashKernels : public testing::Test {
 protected:
  // Runs every kernel on `input` and compares each with the reference; true
  // when all agree.
  bool allMatch(const std::string& input) {
    const size_t lf = input.find('\n');
    if (lf == std::string::npos) return true;  // nothing to scan
    EXPECT_LE(input.size(), buffer_.capacity());
    const unsigned char* data = buffer_.place(input);
    const SquashScan expected = referenceSquashScan(input);
    for (const SquashScanKernel& kernel : squashScanKernels()) {
      SquashScan got;
      scanSquashInput(data, input.size(), lf, got, kernel.run);
      const std::string what = std::string(kernel.name()) + " on " + testing::PrintToString(input);
      EXPECT_EQ(scanDifference(got, expected), "") << what;
    }
    return !HasFailure();
  }

  // Runs every kernel on `input` fed in pieces cut at `cuts`, and compares
  // each with the reference; true when all agree.
  bool allMatchInPieces(const std::string& input, const std::vector<size_t>& cuts) {
    if (input.find('\n') == std::string::npos) return true;
    const SquashScan expected = referenceSquashScan(input);
    for (const SquashScanKernel& kernel : squashScanKernels()) {
      const SquashScan got = scanInPieces(input, kernel.run, cuts);
      EXPECT_EQ(scanDifference(got, expected), "")
          << kernel.name() << " cut at " << testing::PrintToString(cuts) << " on " << testing::PrintToString(input);
    }
    return !HasFailure();
  }

  // Cuts every `length` bytes of a text of `size` bytes.
  static std::vector<size_t> evenCuts(size_t size, size_t length) {
    std::vector<size_t> cuts;
    for (size_t at = length; at < size; at += length) cuts.push_back(at);
    return cuts;
  }

  // 60-column FASTA lines of random bases from `letters`.
  std::string lines(size_t bases, const std::string& letters) {
    std::string text;
    for (size_t i = 0; i < bases; ++i) {
      text += letters[rng_() % letters.size()];
      if (i % 60 == 59) text += '\n';
    }
    return text;
  }

  // Squash with every kernel, then unsquash, against the plain unsquash
  // walk over the reference's scan.
  bool roundTripsMatch(const std::string& input) {
    const size_t lf = input.find('\n');
    if (lf == std::string::npos) return true;
    const std::string expected = plainUnsquashLines(referenceSquashScan(input));
    for (const SquashScanKernel& kernel : squashScanKernels()) {
      SquashScan got;
      scanSquashInput(buffer_.place(input), input.size(), lf, got, kernel.run);
      EXPECT_EQ(decodedLines(got), expected) << kernel.name() << " on " << testing::PrintToString(input);
    }
    return !HasFailure();
  }

  GuardedBuffer buffer_;
  std::mt19937 rng_{20261222};
};

TEST_F(SquashKernels, TheBuildHasThePortableKernel) {
  ASSERT_FALSE(squashScanKernels().empty());
  EXPECT_STREQ(squashScanKernels().front().name(), "portable");
}

TEST_F(SquashKernels, MatchOnRandomInputsOfManyAlphabets) {
  const std::string alphabets[] = {
      "ACGTacgtN\n", "AC\n\n\n>N g", "ACGT>\n\r -", "ACGTN\n\n", "A\n>", "acgtRYKM\n",
  };
  for (int round = 0; round < 30000; ++round) {
    const size_t length = rng_() % 400;
    std::string input = round % 7 == 0 ? ">h\n\n" : ">h\n";
    for (size_t i = 0; i < length; ++i) {
      if (round % 5 == 4) {
        input += static_cast<char>(rng_() % 256);  // every byte value
      } else {
        const std::string& a = alphabets[round % 6];
        input += rng_() % 8 == 0 ? a[rng_() % a.size()] : "ACGTacgt"[rng_() % 8];
      }
    }
    if (round % 3 == 0) input.resize(rng_() % (input.size() + 1));  // any end offset
    ASSERT_TRUE(allMatch(input));
  }
}

TEST_F(SquashKernels, MatchOnEveryPrefixOfAFastaText) {
  // Records, soft-masked runs, N blocks and an empty line, cut at every offset.
  const std::string text = ">chr1 x\n" + lines(200, "ACGT") + lines(130, "acgtN") + "\n" + std::string(100, 'N') +
                           "\n>chr2\n" + lines(150, "ACGTacgt") + ">chr3 y z\n\n" + lines(70, "ACGTN") + "\n\n\n";
  for (size_t size = 0; size <= text.size(); ++size) ASSERT_TRUE(allMatch(text.substr(0, size)));
}

TEST_F(SquashKernels, MatchWithAnyByteOrLineBreakRunOrHeaderAtEveryOffset) {
  const std::string body = lines(300, "ACGTacgt");
  std::vector<std::string> inserts = {">", "\n>", ">h\n", "\n>h x\n", "\n>h\n>", "\n>h\n\n", ">h"};
  for (int k = 1; k <= 5; ++k) inserts.push_back(std::string(static_cast<size_t>(k), '\n'));
  for (int c = 0; c < 256; ++c) inserts.push_back(std::string(1, static_cast<char>(c)));
  for (const std::string& insert : inserts) {
    for (size_t at = 0; at <= body.size(); ++at) {
      std::string input = ">s\n" + body;
      input.insert(3 + at, insert);
      ASSERT_TRUE(allMatch(input));
    }
  }
}

TEST_F(SquashKernels, MatchOnEveryLineWidth) {
  // Narrow lines put several line feeds into one block; every width moves
  // the line feeds across block boundaries.
  for (size_t width = 1; width <= 70; ++width) {
    for (const char* letters : {"ACGTacgt", "ACGTN"}) {
      std::string input = ">w\n";
      for (size_t i = 0; i < 400; ++i) {
        input += letters[rng_() % std::strlen(letters)];
        if (i % width == width - 1) input += '\n';
      }
      ASSERT_TRUE(allMatch(input)) << "width " << width;
    }
  }
}

TEST_F(SquashKernels, MatchOnInputsFillingWholePages) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const char* tail : {"ACGT", "ACGT\n", "ACGT\n\n", ">last", ">last\n", "N"}) {
    for (size_t pages : {1, 2, 4}) {
      std::string input = ">s\n" + lines(page * pages, "ACGTacgtN");
      input.resize(page * pages - std::strlen(tail));
      ASSERT_TRUE(allMatch(input + tail));
    }
  }
}

TEST_F(SquashKernels, MatchWhenFedInPiecesCutAnywhere) {
  // Records, soft-masked runs, N blocks, runs of line feeds and a header
  // split over many pieces, with one cut at every offset and with pieces of
  // every small length (shorter than a kernel's lookahead, so that the
  // untaken bytes pile up).
  const std::string text = ">chr1 x\n\n" + lines(300, "ACGT") + lines(130, "acgtN") + "\n\n\n" + std::string(100, 'N') +
                           "\n>chr2\n>" + lines(150, "ACGTacgt") + ">chr3 " + std::string(700, 'y') + "\n\n" +
                           lines(330, "ACGTN") + "\n>end";
  for (size_t cut = 0; cut <= text.size(); ++cut) ASSERT_TRUE(allMatchInPieces(text, {cut}));
  for (size_t length = 1; length <= 300; ++length) ASSERT_TRUE(allMatchInPieces(text, evenCuts(text.size(), length)));
}

TEST_F(SquashKernels, MatchWhenFedRandomInputsInRandomPieces) {
  for (int round = 0; round < 20000; ++round) {
    std::string input = ">h\n";
    const std::string alphabet = round % 2 ? "ACGTacgtN\n\n>" : "AC\n\n>N g";
    for (size_t i = 0, length = rng_() % 1500; i < length; ++i) {
      input += rng_() % 6 == 0 ? alphabet[rng_() % alphabet.size()] : "ACGTacgt"[rng_() % 8];
    }
    std::vector<size_t> cuts;
    for (size_t at = 0; input.size() > 0 && at < input.size();) cuts.push_back(at += 1 + rng_() % 400);
    ASSERT_TRUE(allMatchInPieces(input, cuts));
  }
}

TEST_F(SquashKernels, MatchOnRunsOfCaseNAndOtherLettersOfEveryLength) {
  // Soft-masked runs, N and n blocks and IUPAC letters, each run of one kind
  // and any length: blocks that go on with the run before, and every place a
  // run can start or end in a block, whole and fed in pieces.
  const std::string kinds[] = {"ACGT", "acgt", "N", "n", "RYKM", "ryk", "-"};
  for (int round = 0; round < 3000; ++round) {
    std::string input = ">r" + std::to_string(round) + "\n";
    const size_t width = 1 + rng_() % 90;
    size_t column = 0;
    while (input.size() < 1500) {
      const std::string& kind = kinds[rng_() % std::size(kinds)];
      for (size_t i = 0, length = 1 + rng_() % (rng_() % 4 == 0 ? 400 : 40); i < length; ++i) {
        input += kind[rng_() % kind.size()];
        if (++column == width) {
          input += '\n';
          column = 0;
        }
      }
      if (rng_() % 50 == 0) input += "\n>next record\n";
    }
    ASSERT_TRUE(allMatch(input));
    ASSERT_TRUE(allMatchInPieces(input, evenCuts(input.size(), 1 + rng_() % 300)));
  }
}

TEST_F(SquashKernels, MatchOnSteadyRunsOfEveryAlignment) {
  // A long run of one kind (blocks that go on with the run and case before
  // them) started and ended at every offset of a 64-byte block and of a
  // packed word, long enough for every count of codes a kernel may hold
  // between blocks; whole, cut short (0 to 300 bases) and fed in pieces that
  // end at every offset inside it. The width sets 0, 1 or 2 line feeds per
  // block and where in the block they fall.
  struct Case {
    size_t width;
    const char* run;    // its letters
    const char* lead;   // the letter before it
    const char* after;  // what ends it ("": the end of the text)
  };
  const Case cases[] = {
      {60, "ACGT", "a", ""},          {60, "acgt", "A", "ACGT\nACGT"}, {60, "N", "A", "ACGTACGT"},
      {60, "n", "a", "NNNNNNNN"},     {61, "ACGT", "n", "R\nACGT"},    {31, "acgt", "A", "\r\nacgt"},
      {32, "ACGT", "a", "\n\nACGT"}, {64, "acgt", "N", "\n>next\nAC"}, {63, "ACGT", "N", "ACGTa"},
      {1000, "ACGT", "n", "NN"},      {1000, "N", "G", ""},
  };
  auto text = [&](const Case& c, size_t leadLength, size_t runLength) {
    std::string bases(leadLength, c.lead[0]);
    for (size_t i = 0; i < runLength; ++i) bases += c.run[rng_() % std::strlen(c.run)];
    std::string input = ">s\n";
    for (size_t at = 0; at < bases.size(); at += c.width) input += bases.substr(at, c.width) + "\n";
    if (std::strlen(c.after) > 0 && !bases.empty()) input.pop_back();  // the end goes on the run's last line
    return input + c.after;
  };
  constexpr size_t longRun = 4500;  // 70 blocks and more
  for (const Case& c : cases) {
    const std::string what = std::string("width ") + std::to_string(c.width) + " run " + c.run + " after " + c.after;
    for (size_t offset = 0; offset < 64; ++offset) {
      ASSERT_TRUE(allMatch(text(c, offset, longRun))) << what;
      ASSERT_TRUE(allMatch(text(c, 1, longRun + offset))) << what;
      const std::string input = text(c, 5, longRun);
      ASSERT_TRUE(allMatchInPieces(input, {2000 + offset})) << what;
    }
    for (size_t length = 0; length <= 300; ++length) ASSERT_TRUE(allMatch(text(c, 0, length))) << what;
  }
}

// A header line longer than the scan's limit stops the scan at its '>',
// whole or held across pieces, whatever the kernel and wherever the header
// falls in a block, with nothing of it kept; one of the limit is taken.
TEST_F(SquashKernels, AHeaderLineOverTheLimitStopsTheScanAtIt) {
  ScanLimits limits;
  limits.headerBytes = 40;
  for (size_t before : {0, 1, 31, 32, 63, 64, 100, 200}) {
    for (const char* lineStart : {"", "\n"}) {
      for (size_t length : {40, 41, 300}) {
        const std::string input =
            ">c\n" + std::string(before, 'A') + lineStart + ">" + std::string(length - 1, 'h') + "\nACGT\n";
        const unsigned char* data = buffer_.place(input);
        const SquashScan reference = referenceSquashScan(input);
        for (const SquashScanKernel& kernel : squashScanKernels()) {
          SquashScan whole;
          whole.limits = limits;
          scanSquashInput(data, input.size(), input.find('\n'), whole, kernel.run);
          const SquashScan pieces = scanInPieces(input, kernel.run, evenCuts(input.size(), 16), limits);
          for (const SquashScan* got : {static_cast<const SquashScan*>(&whole), &pieces}) {
            const std::string what = std::string(kernel.name()) + (got == &whole ? " whole" : " in pieces") +
                                     " on " + testing::PrintToString(input);
            if (length <= limits.headerBytes) {
              EXPECT_EQ(got->stopped, ScanStop::none) << what;
              EXPECT_EQ(scanDifference(*got, reference), "") << what;
              continue;
            }
            EXPECT_EQ(got->stopped, ScanStop::header) << what;
            EXPECT_EQ(got->records.size(), 1u) << what;
            EXPECT_EQ(got->index, "") << what;
          }
        }
      }
    }
  }
}

TEST_F(SquashKernels, SquashThenUnsquashGivesThePlainWalkOfTheReference) {
  for (int round = 0; round < 3000; ++round) {
    std::string input = ">r\n" + lines(rng_() % 700, round % 2 ? "ACGTacgtNNNN" : "ACGTN-");
    const size_t cut = rng_() % (input.size() + 1);
    if (round % 3 == 0) input.insert(cut, round % 2 ? "\n>next\n" : "\n\n");
    ASSERT_TRUE(roundTripsMatch(input));
  }
}

}  // namespace
