// Fuzzes the readers of a set on any .2bpb, .vld, .idx and .extra bytes:
// FileReader, the damage checks, SquashedSet (both ways of opening, quick and
// full check) and the base decoder, each checked against a plain reading of
// the same bytes. Any difference, crash, leak or out-of-bounds read is a
// finding.
//
// Input: a flags byte (bit 0: the set has an .idx; bit 1: it has an extra
// file; bit 2: the extra file's stamp stays as given, otherwise the harness
// stamps it with the files as written and sets its size field and hash), two
// little-endian 16-bit lengths of the .2bpb and .vld parts, with bit 1 a third
// of the extra file, then the parts, the rest being the .idx.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Misc/FileReader.h"
#include "Misc/SetExtras.h"
#include "Misc/SquashedSet.h"
#include "Misc/detail/BaseDecoder.h"
#include "Misc/detail/SetLayout.h"
#include "support/FuzzSupport.h"
#include "support/PlainSetWalk.h"

using namespace packutils::detail;

namespace {

struct Parts {
  std::string packed, regions, index, extras;
  bool hasIndex = false;
  bool hasExtras = false;
  bool stampAsGiven = false;
};

bool splitInput(const uint8_t* data, size_t size, Parts& parts) {
  if (size < 5) return false;
  parts.hasIndex = data[0] & 1;
  parts.hasExtras = data[0] & 2;
  parts.stampAsGiven = data[0] & 4;
  const size_t header = parts.hasExtras ? 7 : 5;
  if (size < header) return false;
  const size_t packedSize = data[1] | size_t{data[2]} << 8, regionSize = data[3] | size_t{data[4]} << 8;
  const size_t extrasSize = parts.hasExtras ? (data[5] | size_t{data[6]} << 8) : 0;
  const std::string rest(reinterpret_cast<const char*>(data + header), size - header);
  parts.packed = rest.substr(0, packedSize);
  parts.regions = rest.substr(std::min(rest.size(), packedSize), regionSize);
  parts.extras = rest.substr(std::min(rest.size(), packedSize + regionSize), extrasSize);
  parts.index = rest.substr(std::min(rest.size(), packedSize + regionSize + extrasSize));
  return true;
}

void put64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The extra-file bytes with the stamp of the files at `base` as they are on
// disk, the .idx flag to match, and the size field and hash made right.
std::string stampedExtras(std::string bytes, const std::string& base, bool hasIndex) {
  if (bytes.size() < 128) return bytes;
  const char* suffixes[] = {".2bpb", ".vld", ".idx"};
  for (int i = 0; i < 3; ++i) {
    struct stat info {};
    const std::string path = base + suffixes[i];
    const bool present = (i < 2 || hasIndex) && ::stat(path.c_str(), &info) == 0;
    std::ifstream in(path, std::ios::binary);
    const std::string content = present ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
    const uint64_t fields[] = {content.size(), present ? contentHash(content.data(), content.size()) : 0,
                               present ? static_cast<uint64_t>(info.st_dev) : 0,
                               present ? static_cast<uint64_t>(info.st_ino) : 0};
    for (int k = 0; k < 4; ++k) put64(bytes, 16 + 32 * i + 8 * k, fields[k]);
  }
  bytes[112] = static_cast<char>((bytes[112] & ~1) | (hasIndex ? 1 : 0));
  put64(bytes, 8, bytes.size());
  put64(bytes, bytes.size() - 8, contentHash(bytes.data(), bytes.size() - 8));
  return bytes;
}

// A folder of its own for the three files, removed when the process ends.
class WorkDirectory {
 public:
  WorkDirectory() {
    // In memory where it can be: every input writes three files.
    char name[] = "/dev/shm/squashed-set-fuzz-XXXXXX";
    char fallback[] = "/tmp/squashed-set-fuzz-XXXXXX";
    if (mkdtemp(name))
      path_ = name;
    else if (mkdtemp(fallback))
      path_ = fallback;
    else
      std::abort();
  }
  ~WorkDirectory() {
    for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"}) unlink((base() + suffix).c_str());
    rmdir(path_.c_str());
  }
  std::string base() const { return path_ + "/set"; }

 private:
  std::string path_;
};

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct PlainRun {
  uint64_t first, last;
};

// The plain reading of the region bytes: the comment line, then whole
// records that increase, do not overlap and end inside the words. False when
// the set is damaged.
bool plainRuns(const Parts& parts, std::vector<PlainRun>& runs, size_t& commentLength) {
  const size_t lineFeed = parts.regions.find('\n');
  if (lineFeed == std::string::npos) return false;
  commentLength = lineFeed;
  const std::string records = parts.regions.substr(lineFeed + 1);
  if (records.size() % 8 != 0) return false;
  const std::vector<uint32_t> values = wordsOfPackedBytes(records);
  for (size_t k = 0; k + 1 < values.size(); k += 2) {
    if (values[k] > values[k + 1] || (!runs.empty() && values[k] <= runs.back().last)) return false;
    runs.push_back({values[k], values[k + 1]});
  }
  return runs.empty() || runs.back().last < uint64_t{parts.packed.size() / 4} * 16;
}

// The plain reading of the .idx text: positions (at most 10 digits), a tab, a
// name, a line feed; the first position 0, never decreasing, inside the words.
bool plainIndex(const std::string& text, uint64_t limit, std::vector<std::pair<uint64_t, std::string>>& entries) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t tab = text.find('\t', start), lineFeed = text.find('\n', start);
    if (tab == std::string::npos || lineFeed == std::string::npos || tab > lineFeed) return false;
    const std::string digits = text.substr(start, tab - start);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint64_t position = std::stoull(digits);
    if (position > limit || (entries.empty() ? position != 0 : position < entries.back().first)) return false;
    std::string name = text.substr(tab + 1, lineFeed - tab - 1);
    if (!name.empty() && name[0] == '>') name.erase(0, 1);
    entries.push_back({position, name.substr(0, name.find_first_of(" \t"))});
    start = lineFeed + 1;
  }
  return !entries.empty();
}

void checkFileReader(const std::string& base, const Parts& parts) {
  std::optional<FuzzFailure> failure = catchFailure([&] {
    const FileReader reader(base.c_str());
    if (static_cast<size_t>(reader.wordFileSize_()) != parts.packed.size() ||
        static_cast<size_t>(reader.pRegionsEnd_() - reader.pRegionsBegin_()) !=
            parts.regions.size() - parts.regions.find('\n') - 1)
      fuzzFinding("FileReader ranges differ from the files");
  });
  if (failure.has_value() != (parts.regions.find('\n') == std::string::npos)) fuzzFinding("FileReader failure");
}

void checkOpenSet(const SquashedSet& set, const Parts& parts, const std::vector<PlainRun>& runs,
                  const std::vector<std::pair<uint64_t, std::string>>& index) {
  const std::vector<uint32_t> words = wordsOfPackedBytes(parts.packed);
  const uint64_t end = runs.empty() ? 0 : runs.back().last + 1;
  if (set.size() != end || set.recordCount() != (parts.hasIndex ? index.size() : 1)) fuzzFinding("set size");

  // The unsquash decoder against the plain walk.
  RegionFileParts split;
  if (!splitRegionFile(reinterpret_cast<const unsigned char*>(parts.regions.data()), parts.regions.size(), split))
    fuzzFinding("split");
  const SquashedSetView view{reinterpret_cast<const unsigned char*>(parts.packed.data()), words.size(), split.records,
                             split.recordCount};
  SequenceLineDecoder decoder(view);
  std::string decoded = "\n", buffer(SequenceLineDecoder::maxLineBytes * 2, '\0');
  while (size_t n = decoder.fill(buffer.data(), buffer.size())) decoded.append(buffer, 0, n);
  std::vector<ValidRegion> plainRegions;
  for (const PlainRun& r : runs) plainRegions.push_back({static_cast<uint32_t>(r.first), static_cast<uint32_t>(r.last)});
  if (decoded != unsquashWalk(words.data(), plainRegions)) fuzzFinding("unsquash decoder");

  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& r = set.record(i);
    if (parts.hasIndex && (r.name != index[i].second || r.first != index[i].first)) fuzzFinding("record name");
    const uint64_t recordEnd = parts.hasIndex && i + 1 < index.size() ? std::min(index[i + 1].first, end) : end;
    if (r.length != (r.first < recordEnd ? recordEnd - r.first : 0)) fuzzFinding("record length");
    const std::string expected = lettersPerBase(words, plainRegions, r.first, uint64_t{r.first} + r.length);
    std::unique_ptr<char[]> out(new char[r.length + 1]);
    set.fetch(i, 0, r.length, out.get());
    if (std::string(out.get(), r.length) != expected) fuzzFinding("fetch");
    const size_t valid = r.length - static_cast<size_t>(std::count(expected.begin(), expected.end(), 'N'));
    if (r.validBases != valid || set.validBases(i, 0, r.length) != valid) fuzzFinding("valid bases");
    size_t fromRuns = 0;
    for (PositionRange run : set.validRuns(i)) {
      if (run.begin >= run.end || run.end > r.length || expected.substr(run.begin, run.end - run.begin).find('N') !=
                                                            std::string::npos)
        fuzzFinding("valid runs");
      fromRuns += run.end - run.begin;
    }
    if (fromRuns != valid) fuzzFinding("valid runs cover");
    if (r.length > 2) {  // an inner range, reverse-complemented
      set.fetch(i, 1, r.length - 1, out.get(), true);
      for (uint32_t k = 1; k + 1 < r.length; ++k) {
        const char c = expected[r.length - 1 - k];
        const char complement = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
        if (out[k - 1] != complement) fuzzFinding("reverse complement");
      }
    }
  }
}

// The letters a set with an extra file gives for record `i`: the plain walk's,
// lower case where its runs say, its letters where they say.
std::string plainStoredLetters(const std::vector<uint32_t>& words, const std::vector<ValidRegion>& regions,
                               uint64_t first, const ExtraRecord& record) {
  std::string letters = lettersPerBase(words, regions, first, first + record.length);
  for (const CaseRun& run : record.lowerCase)
    for (uint32_t k = run.first; k < run.first + run.count; ++k)
      letters[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(letters[k])));
  for (const LetterRun& run : record.letters) letters.replace(run.first, run.count, run.count, static_cast<char>(run.letter));
  return letters;
}

// Every query of a set with an extra file. Damage found after a quick open
// may end any of them through fail(); a set opened with the full check must
// answer all of them, as the plain reading of its files says.
void checkSetWithExtras(const std::string& base, const Parts& parts, const std::string& extras) {
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> quick = SquashedSet::tryOpen(base, failure, {.changeRetries = 0});
  std::unique_ptr<SquashedSet> full = SquashedSet::tryOpen(base, failure, {.verify = true, .changeRetries = 0});
  if (full && !quick) fuzzFinding("the quick check refuses what the full check accepts");
  const std::vector<uint32_t> words = wordsOfPackedBytes(parts.packed);
  std::vector<ValidRegion> regions;
  if (full) {
    RegionFileParts split;
    splitRegionFile(reinterpret_cast<const unsigned char*>(parts.regions.data()), parts.regions.size(), split);
    for (size_t k = 0; k < split.recordCount; ++k) regions.push_back(readRegionRecord(split.records + 8 * k));
  }
  SetExtrasView view;
  std::string why;
  const bool viewed = view.open({reinterpret_cast<const unsigned char*>(extras.data()), extras.size()}, why);
  if (full && (!viewed || view.recordCount() != full->recordCount())) fuzzFinding("full check of the extra file");
  for (const SquashedSet* set : {quick.get(), full.get()}) {
    if (!set) continue;
    std::optional<FuzzFailure> lazy = catchFailure([&] {
      for (size_t i = 0; i < set->recordCount(); ++i) {
        const SetRecord& r = set->record(i);
        std::string stored(r.length, '\0'), upper(r.length, '\0');
        set->fetch(i, 0, r.length, stored.data());
        set->fetchUpper(i, 0, r.length, upper.data());
        if (r.length > 2) set->fetch(i, 1, r.length - 1, stored.data(), true);
        set->fetch(i, 0, r.length, stored.data());
        if (set != full.get()) continue;
        ExtraRecord expected;
        if (!view.decodeRecord(i, expected)) fuzzFinding("a record the full check passed does not decode");
        if (r.length != expected.length || set->headerLine(i) != expected.header || set->lineWidth(i) != expected.lineWidth)
          fuzzFinding("record length, header or line width");
        if (upper != lettersPerBase(words, regions, r.first, uint64_t{r.first} + r.length)) fuzzFinding("fetchUpper");
        if (stored != plainStoredLetters(words, regions, r.first, expected)) fuzzFinding("fetch as stored");
      }
    });
    if (lazy && set == full.get()) fuzzFinding("a set the full check opened fails later");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Parts parts;
  if (!splitInput(data, size, parts)) return 0;
  static const WorkDirectory directory;
  const std::string base = directory.base();
  writeBytes(base + ".2bpb", parts.packed);
  writeBytes(base + ".vld", parts.regions);
  if (parts.hasIndex)
    writeBytes(base + ".idx", parts.index);
  else
    unlink((base + ".idx").c_str());
  unlink((base + ".extra").c_str());

  QuietStderr quiet;
  checkFileReader(base, parts);
  if (parts.hasExtras) {
    const std::string extras = parts.stampAsGiven ? parts.extras : stampedExtras(parts.extras, base, parts.hasIndex);
    writeBytes(base + ".extra", extras);
    checkSetWithExtras(base, parts, extras);
    return 0;
  }

  std::vector<PlainRun> runs;
  size_t commentLength = 0;
  std::vector<std::pair<uint64_t, std::string>> index;
  const bool sound = plainRuns(parts, runs, commentLength) &&
                     (!parts.hasIndex || plainIndex(parts.index, uint64_t{parts.packed.size() / 4} * 16, index));

  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(base, failure);
  if ((set != nullptr) != sound) fuzzFinding("SquashedSet accepts what the plain reading refuses, or the reverse");
  std::optional<FuzzFailure> thrown = catchFailure([&] { SquashedSet again(base); });
  if (thrown.has_value() == sound || (thrown && thrown->message != failure.message)) fuzzFinding("constructor");
  if (!set) return 0;
  if (set->commentLine() != std::string_view(parts.regions).substr(0, commentLength)) fuzzFinding("comment line");
  checkOpenSet(*set, parts, runs, index);
  return 0;
}
