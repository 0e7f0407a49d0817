// --list: one "name<TAB>length<TAB>valid bases" line per record of a set, or
// of every set in a directory in name order.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/SetDirectory.h"

void listRecords(const char* path) {
  FastaOutput out("list");
  for (const std::unique_ptr<SquashedSet>& set : openSets("list", path)) {
    const SetReadNotes notes("list", *set);
    for (const SetRecord& record : set->records()) {
      out.write(record.name);
      out.write('\t');
      out.writeNumber(record.length);
      out.write('\t');
      out.writeNumber(record.validBases);
      out.write('\n');
    }
  }
  out.flush();
}
