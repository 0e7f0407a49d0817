// --fetch: regions of the records of a set (or of the sets of a directory) as
// FASTA. Regions come from --regions and --bed files (or standard input, "-"),
// in the order given, then from the operands. Each region is resolved whole
// before any of it is written, so a bad region leaves nothing of itself on
// standard output. Region files are read a line at a time.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/RegionFileLines.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "Misc/Regions.h"
#include "PackTool/SetDirectory.h"

namespace {

class Fetcher {
 public:
  Fetcher(const Options& options, SetCatalog& catalog) : options_(options), catalog_(catalog), out_("fetch", threadsToUse(options.threads)) {}

  void fetchText(std::string_view text, bool cut = false) {
    if (cut) return reject("region '" + shownText(text, true) + "': line too long");
    Region region;
    const RegionError error =
        parseRegionText(text, [this](std::string_view name) { return catalog_.holds(name); }, region);
    if (error == RegionError::unparsable) return reject("cannot parse region '" + shownText(text) + "'");
    if (error != RegionError::none) return rejectRegion(text, error);
    fetch(text, text, region, options_.reverseComplement, markOf(options_.reverseComplement));
  }

  void fetchBedLine(std::string_view line, bool cut) {
    Region region;
    BedColumns columns;
    const RegionError error = cut ? RegionError::unparsable : parseBedLine(line, region, &columns);
    if (error == RegionError::unparsable) return reject("cannot parse BED line '" + shownText(line, cut) + "'");
    // A number too large has no exact value to make the header of.
    if (error == RegionError::numberTooLarge) return reject("BED line '" + shownText(line) + "': number too large");
    const std::string rangeHeader = bedRegionHeader(region);
    if (error != RegionError::none) return rejectRegion(rangeHeader, error);
    // -i turns every region round, and a '-' line with --strand once more.
    const bool reverse = options_.reverseComplement != (options_.bedStrand && columns.reverse());
    if (options_.bedHeaders)
      return fetch(bedToolHeader(region, columns, options_.bedName, options_.bedStrand), rangeHeader, region, reverse, "");
    const bool named = options_.bedName && !columns.name.empty();
    fetch(named ? std::string(columns.name) : rangeHeader, rangeHeader, region, reverse, markOf(reverse));
  }

  void finish() { out_.flush(); }
  int status() const { return status_; }

 private:
  void rejectRegion(std::string_view header, RegionError error) {
    const std::string what = error == RegionError::startAfterEnd ? "start is after end" : "number too large";
    reject("region '" + shownText(header) + "': " + what);
  }

  const std::string& markOf(bool reverse) const { return reverse ? options_.reverseMark : options_.forwardMark; }

  // `region` under ">" + header + mark, reverse complemented with `reverse`;
  // messages name it `asWritten`.
  void fetch(std::string_view header, std::string_view asWritten, const Region& region, bool reverse,
             std::string_view mark) {
    const std::string shownRegion = shownText(asWritten), shownName = shownText(region.name);
    const SetCatalog::Found found = catalog_.find(region.name);
    if (found.record == SetCatalog::npos) return reject("region '" + shownRegion + "': no record named '" + shownName + "'");
    if (found.otherSet != SetCatalog::npos)
      return reject("region '" + shownRegion + "': record '" + shownName + "' is in both " +
                    catalog_.basePath(found.set) + " and " + catalog_.basePath(found.otherSet));
    const RecordReader& set = catalog_.open(found.set);
    if (found.record == SquashedSet::ambiguous)
      return reject("region '" + shownRegion + "': " + set.ambiguityMessage(region.name));
    if (found.record >= set.recordCount() || set.record(found.record).name != region.name)
      fail("Error in fetch: file changed while reading " + set.basePath());
    const SetRecord& record = set.record(found.record);
    if (!region.wholeRecord() && region.begin >= record.length)
      return reject("region '" + shownRegion + "': start " + std::to_string(region.begin + 1) + " is past the end of '" +
                    shownName + "' (" + std::to_string(record.length) + " positions)");
    const uint64_t end = std::min<uint64_t>(region.end, record.length);  // an end past the record is clipped
    out_.reserve(1 + header.size() + mark.size() + 1 + FastaOutput::sequenceBytes(end - region.begin, options_.width));
    out_.write('>');
    out_.write(header);
    out_.write(mark);
    out_.write('\n');
    out_.writeSequence(set, found.record, static_cast<uint32_t>(region.begin), static_cast<uint32_t>(end),
                       options_.width, reverse,
                       options_.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored);
  }

  void reject(const std::string& what) {
    const std::string message = "Error in fetch: " + what;
    out_.flush();  // the regions before this one are written whole
    if (!options_.continueOnError) fail(message);
    std::fprintf(stderr, "%s\n", message.c_str());
    // Never reset, so one rejected region decides the exit status whatever follows.
    status_ = 1;
  }

  const Options& options_;
  SetCatalog& catalog_;
  FastaOutput out_;
  int status_ = 0;
};

void fetchRegionFile(Fetcher& fetcher, const RegionFile& file) {
  RegionFileLines lines(file.path, "fetch");
  std::string_view line;
  bool cut = false;
  while (lines.next(line, cut)) {
    if (line.ends_with('\r') && !cut) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!file.bed)
      fetcher.fetchText(line, cut);
    else if (!isBedComment(line))
      fetcher.fetchBedLine(line, cut);
  }
}

}  // namespace

int fetchRegions(const Options& options) {
  SetCatalog catalog(options.operands[0], "fetch", {.verify = options.verify});
  Fetcher fetcher(options, catalog);
  for (const RegionFile& file : options.regionFiles) fetchRegionFile(fetcher, file);
  for (size_t i = 1; i < options.operands.size(); ++i) fetcher.fetchText(options.operands[i]);
  // Needed before returning, since the output's destructor writes nothing.
  fetcher.finish();
  return fetcher.status();
}
