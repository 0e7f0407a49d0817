// --fetch: regions of the records of a set (or of the sets of a directory) as
// FASTA. Regions come from --regions and --bed files, in the order given, then
// from the operands. Each region is resolved whole before any of it is
// written, so a bad region leaves nothing of itself on standard output.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

constexpr uint64_t noEnd = std::numeric_limits<uint64_t>::max();
// Larger than any position, small enough that adding digits cannot overflow.
constexpr uint64_t numberCeiling = uint64_t{1} << 40;

struct Location {
  const SquashedSet* set = nullptr;
  size_t record = SquashedSet::npos;
};

// Where the records of the sets are: one set answers by itself; the records of
// a directory's sets go into one table, which remembers a name found twice.
class RecordFinder {
 public:
  explicit RecordFinder(const std::vector<std::unique_ptr<SquashedSet>>& sets) : sets_(sets) {
    if (sets_.size() == 1) return;
    for (const auto& set : sets_)
      for (size_t i = 0; i < set->recordCount(); ++i) {
        auto [entry, added] = table_.try_emplace(set->record(i).name, Entry{{set.get(), i}, nullptr});
        if (!added && entry->second.location.set != set.get() && !entry->second.otherSet)
          entry->second.otherSet = set.get();
      }
  }

  // The record called `name`; `otherSet` is set when a second set has one too.
  Location find(std::string_view name, const SquashedSet*& otherSet) const {
    otherSet = nullptr;
    if (sets_.size() == 1) return {sets_[0].get(), sets_[0]->findRecord(name)};
    auto entry = table_.find(name);
    if (entry == table_.end()) return {};
    otherSet = entry->second.otherSet;
    return entry->second.location;
  }

 private:
  struct Entry {
    Location location;
    const SquashedSet* otherSet;
  };
  const std::vector<std::unique_ptr<SquashedSet>>& sets_;
  std::unordered_map<std::string_view, Entry> table_;
};

// A number of a region: digits, commas allowed between them.
bool parseNumber(std::string_view text, uint64_t& value) {
  value = 0;
  bool digits = false;
  for (char c : text) {
    if (c == ',') continue;
    if (c < '0' || c > '9') return false;
    value = std::min(numberCeiling, value * 10 + static_cast<uint64_t>(c - '0'));
    digits = true;
  }
  return digits;
}

// "start", "start-" or "start-end" (1-based, inclusive) to [begin, end).
bool parseRange(std::string_view text, uint64_t& begin, uint64_t& end) {
  const size_t dash = text.find('-');
  uint64_t start = 0;
  if (!parseNumber(text.substr(0, dash), start) || start == 0) return false;
  begin = start - 1;
  end = noEnd;
  if (dash == std::string_view::npos || dash + 1 == text.size()) return true;
  return parseNumber(text.substr(dash + 1), end);
}

class Fetcher {
 public:
  Fetcher(const Options& options, const std::vector<std::unique_ptr<SquashedSet>>& sets)
      : options_(options), finder_(sets), out_("fetch") {}

  // A region in the usual notation: "name", "name:start" or "name:start-end";
  // a name that is a record's whole name wins over a split at its last ':'.
  void fetchText(std::string_view region) {
    const SquashedSet* otherSet = nullptr;
    Location whole = finder_.find(region, otherSet);
    const size_t colon = region.rfind(':');
    if (whole.record != SquashedSet::npos || colon == std::string_view::npos)
      return fetch(region, region, whole, otherSet, 0, noEnd);
    uint64_t begin = 0, end = noEnd;
    if (!parseRange(region.substr(colon + 1), begin, end))
      return reject("cannot parse region '" + std::string(region) + "'");
    if (begin >= end) return reject("region '" + std::string(region) + "': start is after end");
    const std::string_view name = region.substr(0, colon);
    fetch(region, name, finder_.find(name, otherSet), otherSet, begin, end);
  }

  // A BED line: name, begin and end (0-based, half-open), tab-separated,
  // further columns ignored.
  void fetchBedLine(const std::string_view wholeLine) {
    std::string_view line = wholeLine, fields[3];
    for (size_t i = 0; i < 3; ++i) {
      const size_t tab = line.find('\t');
      if (i < 2 && tab == std::string_view::npos) return rejectBedLine(wholeLine);
      fields[i] = line.substr(0, tab);
      line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    }
    uint64_t begin = 0, end = 0;
    if (fields[0].empty() || !parsePlain(fields[1], begin) || !parsePlain(fields[2], end))
      return rejectBedLine(wholeLine);
    const std::string header =
        std::string(fields[0]) + ":" + std::to_string(begin + 1) + "-" + std::to_string(end);
    if (begin > end) return reject("region '" + header + "': start is after end");
    const SquashedSet* otherSet = nullptr;
    fetch(header, fields[0], finder_.find(fields[0], otherSet), otherSet, begin, end);
  }

  void finish() { out_.flush(); }
  int status() const { return status_; }

 private:
  static bool parsePlain(std::string_view text, uint64_t& value) {
    return !text.empty() && text.find(',') == std::string_view::npos && parseNumber(text, value);
  }

  void fetch(std::string_view header, std::string_view name, Location at, const SquashedSet* otherSet,
             uint64_t begin, uint64_t end) {
    const std::string region(header);
    if (at.record == SquashedSet::npos) return reject("region '" + region + "': no record named '" + std::string(name) + "'");
    if (otherSet)
      return reject("region '" + region + "': record '" + std::string(name) + "' is in both " + at.set->basePath() +
                    " and " + otherSet->basePath());
    const SetRecord& record = at.set->record(at.record);
    const bool wholeRecord = begin == 0 && end == noEnd;
    if (!wholeRecord && begin >= record.length)
      return reject("region '" + region + "': start " + std::to_string(begin + 1) + " is past the end of '" +
                    std::string(name) + "' (" + std::to_string(record.length) + " positions)");
    end = std::min<uint64_t>(end, record.length);  // an end past the record is clipped
    out_.write('>');
    out_.write(header);
    if (options_.reverseComplement) out_.write("/rc");
    out_.write('\n');
    out_.writeSequence(*at.set, at.record, static_cast<uint32_t>(begin), static_cast<uint32_t>(end), options_.width,
                       options_.reverseComplement);
  }

  void rejectBedLine(std::string_view line) { reject("cannot parse BED line '" + std::string(line) + "'"); }

  void reject(const std::string& what) {
    const std::string message = "Error in fetch: " + what;
    out_.flush();  // the regions before this one are written whole
    if (!options_.continueOnError) fail(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    status_ = 1;
  }

  const Options& options_;
  RecordFinder finder_;
  FastaOutput out_;
  int status_ = 0;
};

// Notes nest: the last one made must go first, however the fetch is left.
struct SetNotes {
  std::vector<std::unique_ptr<SetReadNotes>> notes;
  ~SetNotes() {
    while (!notes.empty()) notes.pop_back();
  }
};

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("Error in fetch: could not open file " + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("Error in fetch: could not read file " + path);
  return text;
}

bool isBedComment(std::string_view line) {
  return line.starts_with('#') || line.starts_with("track") || line.starts_with("browser");
}

void fetchRegionFile(Fetcher& fetcher, const RegionFile& file) {
  const std::string text = readWholeFile(file.path);
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t lineFeed = rest.find('\n');
    std::string_view line = rest.substr(0, lineFeed);
    rest.remove_prefix(lineFeed == std::string_view::npos ? rest.size() : lineFeed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!file.bed)
      fetcher.fetchText(line);
    else if (!isBedComment(line))
      fetcher.fetchBedLine(line);
  }
}

}  // namespace

int fetchRegions(const Options& options) {
  const std::vector<std::unique_ptr<SquashedSet>> sets = openSets("fetch", options.operands[0]);
  SetNotes setNotes;  // a set shrinking under us is a clear error
  for (const auto& set : sets) setNotes.notes.push_back(std::make_unique<SetReadNotes>("fetch", *set));
  Fetcher fetcher(options, sets);
  for (const RegionFile& file : options.regionFiles) fetchRegionFile(fetcher, file);
  for (size_t i = 1; i < options.operands.size(); ++i) fetcher.fetchText(options.operands[i]);
  fetcher.finish();
  return fetcher.status();
}
