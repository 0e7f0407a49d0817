// --records: a set written back as one FASTA record per record. With the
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
}

void writeRecords(const Options& options) {
  const std::unique_ptr<SquashedSet> opened = openSet("records", options.operands[0], {.verify = options.verify});
  const SquashedSet& set = *opened;
  const SetReadNotes notes("records", set);
  FastaOutput out("records", threadsToUse(options.threads));
  const FastaOutput::Letters letters = options.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored;
  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& record = set.record(i);
    if (set.hasExtras()) {
      out.write(set.headerLine(i));
    } else {
      out.write('>');
      out.write(record.name);
    }
    out.write('\n');
    const uint32_t ownWidth = set.lineWidth(i);
    const unsigned width = options.widthGiven ? options.width : ownWidth > 0 ? ownWidth : defaultLineWidth;
    out.writeSequence(set, i, 0, record.length, width, false, letters);
  }
  out.flush();
}
