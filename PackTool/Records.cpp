// --records: a set, or a genome member set after member set (the input in
// its order), written back as one FASTA record per record. With the
// set's extra file each record comes under its whole header line, at its own
// line width, letters and case as they stood: an input of LF line ends, no
// empty line, and lines of one width within each record comes back byte for
// byte. Without it each record is under ">name" (the three files keep only
// the first word of each header), 60 letters per line, and the positions
// after the set's last valid base, which they do not store, do not come back.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

constexpr unsigned defaultLineWidth = 60;

unsigned lineWidthOf(const Options& options, const SquashedSet& set, size_t index) {
  const uint32_t ownWidth = set.lineWidth(index);
  return options.widthGiven ? options.width : ownWidth > 0 ? ownWidth : defaultLineWidth;
}

void writeHeader(FastaOutput& out, const SquashedSet& set, size_t index) {
  if (set.hasExtras()) {
    out.write(set.headerLine(index));
  } else {
    out.write('>');
    out.write(set.record(index).name);
  }
  out.write('\n');
}

// What writeRecords writes, byte for byte.
uint64_t outputBytes(const Options& options, const SquashedSet& set) {
  uint64_t bytes = 0;
  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& record = set.record(i);
    bytes += (set.hasExtras() ? set.headerLine(i).size() : 1 + record.name.size()) + 1;
    bytes += FastaOutput::sequenceBytes(record.length, lineWidthOf(options, set, i));
  }
  return bytes;
}

}  // namespace

void writeRecords(const Options& options) {
  const std::string& path = options.operands[0];
  const SetOpenOptions open{.verify = options.verify};
  // A directory is no one input to write back: it is refused as the set it is not.
  SetPaths paths;
  if (!Genome::manifestPathOf(path).empty()) paths = setPathsAt(path, "records", open);
  if (!paths.genome) paths = {false, false, {path}, {{path, nullptr, 0}}};
  FastaOutput out("records", threadsToUse(options.threads));
  const FastaOutput::Letters letters = options.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored;
  for (size_t s = 0; s < paths.sets.size(); ++s) {
    const std::unique_ptr<SquashedSet> opened = openListedSet("records", path, paths, s, open);
    const SquashedSet& set = *opened;
    const SetReadNotes notes("records", set);
    out.reserve(outputBytes(options, set));
    for (size_t i = 0; i < set.recordCount(); ++i) {
      writeHeader(out, set, i);
      out.writeSequence(set, i, 0, set.record(i).length, lineWidthOf(options, set, i), false, letters);
    }
  }
  out.flush();
}
