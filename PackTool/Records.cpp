// --records: a set, or a genome member set after member set (the input in
// its order), written back as one FASTA record per record. With the
// set's extra file each record comes under its whole header line, at its own
// line width, letters and case as they stood: an input of LF line ends, no
// empty line, and lines of one width within each record comes back byte for
// byte. Without it each record is under ">name" (the three files keep only
// the first word of each header), 60 letters per line, and the positions
// after the set's last valid base, which they do not store, do not come back.
// Names after the set choose records: those of these names, in set order,
// every record a name names.

#include <set>
#include <string_view>

#include "Misc/Fail.h"
#include "Misc/SquashedSet.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "Misc/Regions.h"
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

[[noreturn]] void failNoRecord(std::string_view name) {
  fail("Error in records: no record named '" + shownText(name) + "'");
}

// The records to write: every one, or those named by the operands after the
// set. A name of no record ends the run before anything is written.
// In a genome's member (`inMember`), a name another member holds is no error.
std::vector<size_t> chosenRecords(const Options& options, const SquashedSet& set, bool inMember = false) {
  std::vector<size_t> chosen;
  if (options.operands.size() == 1) {
    for (size_t i = 0; i < set.recordCount(); ++i) chosen.push_back(i);
    return chosen;
  }
  const std::set<std::string_view> names(options.operands.begin() + 1, options.operands.end());
  std::set<std::string_view> found;
  for (size_t i = 0; i < set.recordCount(); ++i) {
    if (!names.contains(set.record(i).name)) continue;
    chosen.push_back(i);
    found.insert(set.record(i).name);
  }
  for (size_t i = 1; i < options.operands.size() && !inMember; ++i)
    if (!found.contains(options.operands[i])) failNoRecord(options.operands[i]);
  return chosen;
}

// What writeRecords writes, byte for byte.
uint64_t outputBytes(const Options& options, const SquashedSet& set, const std::vector<size_t>& chosen) {
  uint64_t bytes = 0;
  for (size_t i : chosen) {
    const SetRecord& record = set.record(i);
    bytes += (set.hasExtras() ? set.headerLine(i).size() : 1 + record.name.size()) + 1;
    bytes += FastaOutput::sequenceBytes(record.length, lineWidthOf(options, set, i));
  }
  return bytes;
}

}  // namespace

// The .fai of what writeRecords writes: per record of some length (an empty
// one has no line), "name<TAB>length<TAB>offset of its first letter<TAB>
// letters per line<TAB>bytes per line".
// `offset` is where the set's output starts, and becomes where it ends.
std::string faiOf(const Options& options, const SquashedSet& set, const std::vector<size_t>& chosen, uint64_t& offset) {
  std::string fai;
  for (size_t i : chosen) {
    const SetRecord& record = set.record(i);
    offset += (set.hasExtras() ? set.headerLine(i).size() : 1 + record.name.size()) + 1;
    const unsigned width = lineWidthOf(options, set, i);
    if (record.length > 0) {
      const uint64_t perLine = width == 0 ? record.length : width;
      fai.append(record.name).append("\t").append(std::to_string(record.length)).append("\t");
      fai.append(std::to_string(offset)).append("\t").append(std::to_string(perLine)).append("\t");
      fai.append(std::to_string(perLine + 1)).append("\n");
    }
    offset += FastaOutput::sequenceBytes(record.length, width);
  }
  return fai;
}

// FILE.fai written whole under a temporary name, for the caller to commit.
std::unique_ptr<AtomicFile> sideFile(const std::string& path, const std::string& content) {
  auto file = std::make_unique<AtomicFile>(path);
  if (!file->open()) fail("Error in records: could not open file " + path);
  if (!file->write(content.data(), content.size())) fail("Error in records: could not write file " + path);
  return file;
}

void writeRecords(const Options& options, SideFiles& sideFiles) {
  const std::string& path = options.operands[0];
  const SetOpenOptions open{.verify = options.verify};
  // A genome is its member sets in turn; a directory is no one input to write
  // back: it is refused as the set it is not.
  SetPaths paths;
  if (!Genome::manifestPathOf(path).empty()) paths = setPathsAt(path, "records", open);
  if (paths.genome) {
    const Genome& genome = *paths.sets.front().genome;
    for (size_t i = 1; i < options.operands.size(); ++i)
      if (genome.findRecord(options.operands[i]) == Genome::npos) failNoRecord(options.operands[i]);
  }
  FastaOutput out("records", threadsToUse(options.threads));
  const FastaOutput::Letters letters = options.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored;
  std::string fai;
  uint64_t offset = 0;
  auto writeSet = [&](const SquashedSet& set, bool inMember) {
    const SetReadNotes notes("records", set);
    const std::vector<size_t> chosen = chosenRecords(options, set, inMember);
    if (options.fai) fai += faiOf(options, set, chosen, offset);
    out.reserve(outputBytes(options, set, chosen));
    for (size_t i : chosen) {
      writeHeader(out, set, i);
      out.writeSequence(set, i, 0, set.record(i).length, lineWidthOf(options, set, i), false, letters);
    }
  };
  if (paths.genome) {
    for (size_t s = 0; s < paths.sets.size(); ++s) writeSet(*openListedSet("records", path, paths, s, open), true);
  } else {
    writeSet(*openSet("records", path, open), false);
  }
  if (options.fai) sideFiles.push_back(sideFile(options.outputPath + ".fai", fai));
  out.flush();
}
