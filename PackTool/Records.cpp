// --records: a set written back as one FASTA record per record, each under
// ">name" (the set keeps only the first word of each header), 60 letters per
// line. Positions after the set's last valid base are not stored, so they do
// not come back: the last records may be shorter than their input, or empty.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/SetDirectory.h"

namespace {
constexpr unsigned recordLineWidth = 60;
}

void writeRecords(const char* basePath) {
  const std::unique_ptr<SquashedSet> opened = openSet("records", basePath);
  const SquashedSet& set = *opened;
  const SetReadNotes notes("records", set);
  FastaOutput out("records");
  for (size_t i = 0; i < set.recordCount(); ++i) {
    const SetRecord& record = set.record(i);
    out.write('>');
    out.write(record.name);
    out.write('\n');
    out.writeSequence(set, i, 0, record.length, recordLineWidth, false);
  }
  out.flush();
}
