// Fuzzes --fetch's reading of region and BED files against a plain model of
// the rules the help and the documentation give, on a set and on a directory
// of two sets that share names, with and without -i, at several widths.
//
// Input: a byte of flags, then the file's bytes. Flags: bit 0, the directory
// (else the one set); bit 1, -i; bit 2, a BED file (else a region file); bits
// 3-4, the width (0, 1, 7 or 60). The fetch runs with --continue, so every
// line is answered or refused: standard output must be the model's byte for
// byte, and standard error must hold one line per line the model refuses.

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/SquashedSet.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "support/FuzzSupport.h"
#include "support/SquashedSetBuilder.h"

namespace {

struct FixtureRecord {
  std::string header;  // without '>'
  std::string sequence;
};

// Names that hold ':', braces, names that begin like BED comment words, a
// name that is a prefix of another, an empty record, and (across the two
// sets) the shared names "s" and "a:b".
const std::vector<FixtureRecord> setOne = {
    {"a x", "ACGTNNACGTACGGTTAACC"}, {"a:b", "GGCCAATTNN"}, {"s", "ACGTACGTAC"}, {"{x}", "TTTTGGGG"},
    {"a:b:3", "CCCA"},              {"track1", "ACGGT"},    {"e", ""},            {"last", "ACGTTTGCA"},
};
const std::vector<FixtureRecord> setTwo = {{"b", "AACCGGTT"}, {"s", "TTTT"}, {"a:b", "GG"}, {"z", "NNNNACGT"}};

// Writes the set at `base` from `records`, its runs cut at every record.
void writeSet(const std::string& base, const std::vector<FixtureRecord>& records) {
  std::string sequence, index;
  RegionList runs;
  for (const FixtureRecord& r : records) {
    index += std::to_string(sequence.size()) + "\t>" + r.header.substr(0, r.header.find(' ')) + "\n";
    for (auto [first, last] : validRunsOf(r.sequence))
      runs.push_back({first + static_cast<uint32_t>(sequence.size()), last + static_cast<uint32_t>(sequence.size())});
    sequence += r.sequence;
  }
  auto put = [](const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) std::abort();
  };
  put(base + ".2bpb", packedBytesFor(sequence));
  put(base + ".vld", regionFileBytes(">" + records[0].header, runs));
  put(base + ".idx", index);
}

struct ModelRecord {
  std::string letters;
  int sets = 0;  // how many sets of the target hold the name
};

struct Fixture {
  std::string directory, oneSet;
  std::map<std::string, ModelRecord> inOne, inDirectory;
};

// The records' letters as the library's reader decodes them.
void addRecords(const std::string& base, std::map<std::string, ModelRecord>& model) {
  const SquashedSet set(base);
  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& r = set.record(i);
    std::string letters(r.length, '?');
    set.fetch(i, 0, r.length, letters.data());
    ModelRecord& m = model[std::string(r.name)];
    if (m.sets == 0) m.letters = letters;
    ++m.sets;
  }
}

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    char pattern[] = "/tmp/regionfetchfuzz.XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    f.directory = pattern;
    f.oneSet = f.directory + "/one";
    writeSet(f.oneSet, setOne);
    writeSet(f.directory + "/two", setTwo);
    addRecords(f.oneSet, f.inOne);
    addRecords(f.oneSet, f.inDirectory);
    addRecords(f.directory + "/two", f.inDirectory);
    return f;
  }();
  return made;
}

// ---- the model --------------------------------------------------------------

constexpr uint64_t largestNumber = INT64_MAX;

// Digits (commas allowed where `commas`), at least one; nullopt when not a
// number; `tooLarge` when above largestNumber.
std::optional<uint64_t> number(std::string_view text, bool commas, bool& tooLarge) {
  std::string digits;
  for (char c : text) {
    if (c == ',' && commas) continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  if (digits.empty()) return std::nullopt;
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  const std::string largest = std::to_string(largestNumber);
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) {
    tooLarge = true;
    return 0;
  }
  return std::stoull(digits);
}

struct Wanted {
  std::string header, name;
  uint64_t begin = 0, end = UINT64_MAX;
  bool mayBeEmptyAtEnd = false;  // a whole record ("name", "name:1-") cannot start past its end
};

// A range "S", "S-", "S-E" or "-E".
bool range(std::string_view text, Wanted& w) {
  bool tooLarge = false;
  const size_t dash = text.find('-');
  std::optional<uint64_t> start = uint64_t{1}, end;
  if (dash != 0) start = number(text.substr(0, dash), true, tooLarge);
  if (!start || *start == 0 || text == "-") return false;
  w.begin = *start - 1;
  if (dash != std::string_view::npos && dash + 1 < text.size()) {
    end = number(text.substr(dash + 1), true, tooLarge);
    if (!end) return false;
    w.end = *end;
  }
  if (tooLarge) return false;
  if (w.begin >= w.end) return false;
  w.mayBeEmptyAtEnd = w.begin == 0 && w.end == UINT64_MAX;
  return true;
}

bool regionText(std::string_view text, const std::map<std::string, ModelRecord>& records, Wanted& w) {
  w.header = std::string(text);
  w.name = std::string(text);
  w.mayBeEmptyAtEnd = true;
  if (records.count(w.name)) return true;
  if (text.starts_with('{')) {
    const size_t close = text.rfind('}');
    if (close == std::string_view::npos || close < 2) return false;
    w.name = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (rest.empty()) return true;
    return rest[0] == ':' && range(rest.substr(1), w);
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return true;
  w.name = std::string(text.substr(0, colon));
  return range(text.substr(colon + 1), w);
}

bool bedLine(std::string_view line, Wanted& w) {
  std::vector<std::string_view> fields;
  for (size_t from = 0;;) {
    const size_t tab = line.find('\t', from);
    fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  if (fields.size() < 3 || fields[0].empty()) return false;
  bool tooLarge = false;
  const std::optional<uint64_t> begin = number(fields[1], false, tooLarge), end = number(fields[2], false, tooLarge);
  if (!begin || !end || tooLarge || *begin > *end) return false;
  w.name = std::string(fields[0]);
  w.begin = *begin;
  w.end = *end;
  w.header = w.name + ":" + std::to_string(*begin + 1) + "-" + std::to_string(*end);
  return true;
}

bool bedComment(std::string_view line) {
  for (std::string_view word : {"track", "browser"})
    if (line.size() > word.size() && line.starts_with(word) && (line[word.size()] == ' ' || line[word.size()] == '\t'))
      return true;
  return line.starts_with('#');
}

std::string complemented(std::string letters) {
  std::string out(letters.rbegin(), letters.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
  return out;
}

// Appends the answer to `w`, or returns false for a refusal.
bool answer(const Wanted& w, const std::map<std::string, ModelRecord>& records, bool reverse, unsigned width,
            std::string& out) {
  auto found = records.find(w.name);
  if (found == records.end() || found->second.sets > 1) return false;
  const std::string& letters = found->second.letters;
  if (!w.mayBeEmptyAtEnd && w.begin >= letters.size()) return false;
  const size_t end = static_cast<size_t>(std::min<uint64_t>(w.end, letters.size()));
  std::string part = letters.substr(static_cast<size_t>(w.begin), end - static_cast<size_t>(w.begin));
  if (reverse) part = complemented(part);
  out += ">" + w.header + (reverse ? "/rc" : "") + "\n";
  if (width == 0) {
    if (!part.empty()) out += part + "\n";
  } else {
    for (size_t i = 0; i < part.size(); i += width) out += part.substr(i, width) + "\n";
  }
  return true;
}

// ---- running the fetch in process --------------------------------------------

struct Captured {
  std::string out, err;
  int status = -1;
};

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  return text;
}

Captured runFetch(const Options& options) {
  Captured captured;
  const int outFile = memfd_create("fetch-out", 0), errFile = memfd_create("fetch-err", 0);
  if (outFile < 0 || errFile < 0) std::abort();
  const int savedOut = dup(1);
  dup2(outFile, 1);
  FILE* savedErr = stderr;
  stderr = fdopen(errFile, "w");
  const std::optional<FuzzFailure> failure = catchFailure([&] { captured.status = fetchRegions(options); });
  std::fflush(stderr);
  captured.err = readAll(errFile);
  std::fclose(stderr);  // closes errFile
  stderr = savedErr;
  dup2(savedOut, 1);
  close(savedOut);
  if (failure) fuzzFinding(("the fetch ended the run: " + failure->message).c_str());
  captured.out = readAll(outFile);
  close(outFile);
  return captured;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const Fixture& f = fixture();
  const bool directory = data[0] & 1, reverse = data[0] & 2, bed = data[0] & 4;
  const unsigned widths[] = {0, 1, 7, 60};
  const unsigned width = widths[(data[0] >> 3) & 3];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const InputFile file(reinterpret_cast<const uint8_t*>(text.data()), text.size());

  Options options;
  options.form = Form::fetch;
  options.regionFiles.push_back({file.path(), bed});
  options.width = width;
  options.reverseComplement = reverse;
  options.continueOnError = true;
  options.operands = {directory ? f.directory : f.oneSet};

  const std::map<std::string, ModelRecord>& records = directory ? f.inDirectory : f.inOne;
  std::string expectedOut;
  size_t refusals = 0;
  for (size_t from = 0; from < text.size();) {
    const size_t lineFeed = std::min(text.find('\n', from), text.size());
    std::string_view line(text.data() + from, lineFeed - from);
    from = lineFeed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || (bed && bedComment(line))) continue;
    Wanted w;
    const bool parsed = bed ? bedLine(line, w) : regionText(line, records, w);
    if (!parsed || !answer(w, records, reverse, width, expectedOut)) ++refusals;
  }

  const Captured got = runFetch(options);
  if (got.out != expectedOut) fuzzFinding("standard output differs from the model");
  size_t errorLines = 0;
  for (char c : got.err) errorLines += c == '\n';
  if (errorLines != refusals) fuzzFinding("refusals differ from the model");
  if (got.status != (refusals > 0 ? 1 : 0)) fuzzFinding("exit status differs from the model");
  return 0;
}
