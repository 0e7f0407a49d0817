// The readers judged by the tools that read FASTA files as everyone does, on
// the files people have: empty lines between and inside records, CR LF line
// ends after the first line, blanks after the '>', records without sequence,
// IUPAC letters, no final line break. --list's names and lengths equal
// samtools' .fai, --fetch (plain, -i, -n 7, --regions) equals samtools faidx
// byte for byte where samtools takes the file, and the plain model (each
// record its bytes with every line break removed, shownRecords) where it
// refuses one; py2bit reads the same names, lengths and letters from --2bit;
// --records gives every input back byte for byte. Each text is squashed on
// 1, 2, 3 and 8 threads, and one is large enough to be scanned in chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/RealFasta.h"
#include "support/RunTool.h"

namespace {

const std::string samtools = "/usr/bin/samtools";
const std::string python = "/usr/bin/python3";

bool haveSamtools() { return std::filesystem::exists(samtools); }
bool havePy2bit() { return runProgram(python, {"-c", "import py2bit"}).status == 0; }

// Each record as py2bit reads it: name, length and letters (soft-masked ones
// in lower case), one line per record.
const char* py2bitDump = R"(import sys, py2bit
f = py2bit.open(sys.argv[1], True)
for name, length in f.chroms().items():
    print("%s\t%d\t%s" % (name, length, f.sequence(name) if length else ""))
)";

struct Case {
  std::string what;
  std::string text;
};

// A record of `lines` lines of `width` letters drawn from `alphabet`, its
// line ends chosen by `crLf`, with an empty line after every `emptyEvery`-th
// line (0: none).
std::string generatedRecord(std::mt19937& rng, const std::string& header, int lines, int width,
                            const std::string& alphabet, bool crLf, int emptyEvery) {
  std::uniform_int_distribution<size_t> letter(0, alphabet.size() - 1);
  const std::string lineEnd = crLf ? "\r\n" : "\n";
  std::string text = header + lineEnd;
  for (int line = 1; line <= lines; ++line) {
    // Each stretch between empty lines may end short, as FASTA lines do.
    const bool stretchEnds = emptyEvery > 0 && line % emptyEvery == 0;
    const int length = stretchEnds || line == lines ? std::uniform_int_distribution<int>(1, width)(rng) : width;
    for (int k = 0; k < length; ++k) text += alphabet[letter(rng)];
    text += lineEnd;
    if (stretchEnds) text += lineEnd;
  }
  return text;
}

std::vector<Case> messyCases() {
  std::mt19937 rng(2707);
  std::string generated;
  for (int i = 0; i < 40; ++i) {
    const std::string header = std::string(">") + (i % 3 == 0 ? "  " : i % 3 == 1 ? "\t" : "") + "g" +
                               std::to_string(i) + (i % 2 ? " some description" : "");
    generated += generatedRecord(rng, header, 1 + i % 9, 5 + i % 11, "ACGTacgtNNRYKMSWBDHVn", i > 0 && i % 4 == 1,
                                 i % 5 == 2 ? 3 : 0);
    if (i % 6 == 5) generated += "\n";  // an empty line between records
    if (i % 7 == 3) generated += ">empty" + std::to_string(i) + "\n";
  }
  // Large enough to be scanned in chunks on several threads: its cuts fall
  // among empty lines and CR LF line ends.
  std::string large;
  for (int i = 0; i < 6; ++i)
    large += generatedRecord(rng, ">big" + std::to_string(i), 30000, 60, "ACGTACGTacgtN", i % 2 == 1, 7 + i);
  return {
      {"an empty line between records", ">a\nACGT\n\n>b\nGGGG\n"},
      {"empty lines after the last record", ">a\nACGTAC\nGT\n\n\n"},
      {"an empty line inside a record", ">a\nACGT\n\nACGT\nAC\n>b\nTT\n"},
      {"two and three empty lines inside a record", ">a\nACG\n\n\nTTA\n\n\n\nC\n>b\nC\n"},
      {"empty lines right after a header", ">a\n\nACGT\n>b\n\n\nGG\n"},
      {"CR LF after the first line", ">a\nACGT\r\nACGT\r\nAC\r\n>b x\r\nGGGG\r\n\r\n>c\nAC\n"},
      {"a last line full, then an empty line", ">a\nACGT\nACGT\n\n>b\nAC\n"},
      {"blanks after the '>'", ">  foo bar\nTGCATG\nCA\n> \tbar desc\nAAAA\n>baz\tx\nCC\n"},
      {"records without sequence", ">A\nAC\n>B\n>C\nGG\n>D\n"},
      {"IUPAC letters and case", ">i\nACGTRYKMSWBDHVNacgtrykmswbdhvn\nNNNNAC\n"},
      {"no final line break", ">a\nACGT\nAC"},
      {"generated records", generated},
      {"large generated records", large},
  };
}

std::vector<Case> realCases() {
  std::vector<Case> cases;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    if (entry.path().extension() == ".md" || entry.path().extension() == ".fai") continue;
    const std::string text = readFile(entry.path());
    if (text.substr(0, text.find('\n')).ends_with('\r')) continue;  // refused as a DOS text file
    cases.push_back({entry.path().filename(), text});
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.what < b.what; });
  return cases;
}

// Where line ends stood among a record's letters: the letter counts before
// each run of empty lines or CR LF line ends, past the first line.
std::vector<size_t> lineEndPlaces(const std::string& text, const std::string& recordName) {
  std::vector<size_t> places;
  bool inRecord = false, first = true;
  size_t letters = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    const bool crLf = end < text.size() && line.ends_with('\r');
    if (crLf) line.pop_back();
    at = end + 1;
    if (first || line.starts_with('>')) {
      first = false;
      if (inRecord) break;
      std::string name = line.substr(line.starts_with('>') ? 1 : 0);
      name.erase(0, std::min(name.find_first_not_of(" \t"), name.size()));
      inRecord = name.substr(0, name.find_first_of(" \t")) == recordName;
      continue;
    }
    if (!inRecord) continue;
    letters += line.size();
    if (line.empty() || crLf) places.push_back(letters);
  }
  places.erase(std::unique(places.begin(), places.end()), places.end());
  return places;
}

// Regions of every record whose name no other record holds: the whole
// record, and 1-based ranges that start or end right next to each line end.
std::vector<std::string> regionsOf(const std::string& text, const std::vector<ShownRecord>& records) {
  std::vector<std::string> regions;
  for (const ShownRecord& r : records) {
    const auto sameName = [&r](const ShownRecord& other) { return other.name == r.name; };
    if (r.name.empty() || r.letters.empty() || std::count_if(records.begin(), records.end(), sameName) > 1) continue;
    const std::string name = "{" + r.name + "}";
    regions.push_back(name);
    const size_t length = r.letters.size();
    regions.push_back(name + ":" + std::to_string(length / 3 + 1) + "-" + std::to_string(length - length / 4));
    std::vector<size_t> places = lineEndPlaces(text, r.name);
    if (places.size() > 20) places.resize(20);  // a CR LF record has one per line
    for (const size_t at : places) {
      // Letters `at` and `at + 1` (1-based) stand on either side of the line end.
      if (at >= 1) regions.push_back(name + ":" + std::to_string(at) + "-" + std::to_string(std::min(at + 1, length)));
      if (at >= 1) regions.push_back(name + ":1-" + std::to_string(at));
      if (at < length) regions.push_back(name + ":" + std::to_string(at + 1) + "-" + std::to_string(length));
      if (at >= 2 && at + 2 <= length)
        regions.push_back(name + ":" + std::to_string(at - 1) + "-" + std::to_string(at + 2));
    }
  }
  return regions;
}

// What --fetch writes for `regions` (as regionsOf makes them) by the model.
std::string modelFetch(const std::vector<ShownRecord>& records, const std::vector<std::string>& regions,
                       bool reverse, size_t width) {
  std::string out;
  for (const std::string& region : regions) {
    const size_t close = region.find('}');
    const std::string name = region.substr(1, close - 1);
    const ShownRecord& r = *std::find_if(records.begin(), records.end(), [&](const ShownRecord& x) { return x.name == name; });
    size_t begin = 0, end = r.letters.size();
    if (close + 1 < region.size()) {
      const size_t dash = region.find('-', close);
      begin = std::stoul(region.substr(close + 2, dash - close - 2)) - 1;
      end = std::stoul(region.substr(dash + 1));
    }
    const std::string letters = r.letters.substr(begin, end - begin);
    out += fastaLines(region + (reverse ? "/rc" : ""), reverse ? reverseComplement(letters) : letters, width);
  }
  return out;
}

std::string firstTwoColumns(const std::string& lines) {
  std::string out;
  for (const std::string& line : splitLines(lines)) out += line.substr(0, line.find('\t', line.find('\t') + 1)) + "\n";
  return out;
}

// Every reader of the set made from `text`, squashed on each thread count,
// against the model and the peers.
void expectPeersAgree(const Case& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  const std::string input = dir / "in.fa";
  writeFile(input, c.text);
  const std::vector<ShownRecord> records = shownRecords(c.text);
  std::string modelList;
  for (const ShownRecord& r : records) {
    const size_t valid = r.upper.size() - static_cast<size_t>(std::count(r.upper.begin(), r.upper.end(), 'N'));
    modelList += r.name + "\t" + std::to_string(r.letters.size()) + "\t" + std::to_string(valid) + "\n";
  }
  std::string set, listed;
  for (const char* threads : {"1", "2", "3", "8"}) {
    const std::string sets = dir / (std::string("sets") + threads);
    std::filesystem::create_directory(sets);
    const RunResult squashed = runPacktool({"-q", "--threads", threads, sets, input});
    ASSERT_EQ(squashed.status, 0) << squashed.err;
    const std::string thisSet = sets + "/in.fa";
    const RunResult list = runPacktool({"--list", thisSet});
    EXPECT_EQ(list.out, modelList) << threads << " threads";
    EXPECT_EQ(runPacktool({"--records", thisSet}).out, c.text) << threads << " threads";
    if (set.empty()) set = thisSet, listed = list.out;
  }
  const std::vector<std::string> regions = regionsOf(c.text, records);
  std::string regionLines;
  for (const std::string& region : regions) regionLines += region + "\n";
  writeFile(dir / "regions.txt", regionLines);
  // samtools refuses a record with an empty line inside (its lines are not of one width).
  const bool samtoolsTakes = haveSamtools() && runProgram(samtools, {"faidx", input}).status == 0;
  if (samtoolsTakes) {
    // samtools leaves records without letters, and the later records of a
    // name, out of its index.
    std::string indexed;
    std::vector<std::string> names;
    for (const std::string& line : splitLines(firstTwoColumns(listed))) {
      const std::string name = line.substr(0, line.find('\t'));
      if (line.ends_with("\t0") || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(name);
      indexed += line + "\n";
    }
    EXPECT_EQ(indexed, firstTwoColumns(readFile(input + ".fai")));
  }
  struct Form {
    std::vector<std::string> theirs, ours;
    bool reverse;
    size_t width;
  };
  const std::vector<Form> forms = {
      {{"faidx", input}, {"--fetch", set}, false, 60},
      {{"faidx", "-i", input}, {"--fetch", "-i", set}, true, 60},
      {{"faidx", "-n", "7", input}, {"--fetch", "-n", "7", set}, false, 7},
  };
  for (const Form& form : forms) {
    std::vector<std::string> ours = form.ours, theirs = form.theirs;
    ours.insert(ours.end(), regions.begin(), regions.end());
    theirs.insert(theirs.end(), regions.begin(), regions.end());
    const RunResult got = runPacktool(ours);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, modelFetch(records, regions, form.reverse, form.width)) << ours[1];
    if (samtoolsTakes) {
      EXPECT_EQ(got.out, runProgram(samtools, theirs).out) << "samtools " << theirs[1];
    }
  }
  const RunResult fromFile = runPacktool({"--fetch", "--regions", dir / "regions.txt", set});
  EXPECT_EQ(fromFile.out, modelFetch(records, regions, false, 60));
  if (samtoolsTakes) {
    EXPECT_EQ(fromFile.out, runProgram(samtools, {"faidx", "-r", dir / "regions.txt", input}).out);
  }
  // A .2bit file holds each name once, and no empty one.
  std::vector<std::string> names;
  for (const ShownRecord& r : records) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  if (!havePy2bit() || names.front().empty() || std::adjacent_find(names.begin(), names.end()) != names.end()) return;
  // py2bit, of the .2bit made from the text and from its set.
  std::string expected;
  for (const ShownRecord& r : records) {
    std::string letters = r.letters;
    for (char& l : letters)
      if (std::string_view("ACGTacgt").find(l) == std::string_view::npos) l = 'N';
    expected += r.name + "\t" + std::to_string(letters.size()) + "\t" + letters + "\n";
  }
  for (const std::string& from : {input, set}) {
    const std::string twoBit = dir / "out.2bit";
    const RunResult written = runPacktool({"--2bit", twoBit, "-q", from});
    ASSERT_EQ(written.status, 0) << written.err;
    const RunResult read = runProgram(python, {"-c", py2bitDump, twoBit});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, expected) << "py2bit of the .2bit from " << from;
  }
}

}  // namespace

TEST(FastaPeers, GeneratedTextsReadAsThePeersReadThem) {
  for (const Case& c : messyCases()) expectPeersAgree(c);
  if (!haveSamtools()) GTEST_SKIP() << "samtools is not installed (Debian package samtools)";
  if (!havePy2bit()) GTEST_SKIP() << "py2bit is not installed (Debian package python3-py2bit)";
}

TEST(FastaPeers, RealFilesReadAsThePeersReadThem) {
  SKIP_WITHOUT_REAL_FASTA();
  for (const Case& c : realCases()) expectPeersAgree(c);
  if (!haveSamtools()) GTEST_SKIP() << "samtools is not installed (Debian package samtools)";
  if (!havePy2bit()) GTEST_SKIP() << "py2bit is not installed (Debian package python3-py2bit)";
}
