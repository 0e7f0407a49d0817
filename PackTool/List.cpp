// --list: one "name<TAB>length<TAB>valid bases" line per record of a set, or
// of every set in a directory in name order. The sets of a directory are
// opened one at a time, so that their number is not bounded by how many
// mappings a process may hold.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

void listRecords(const Options& options) {
  FastaOutput out("list", 1);
  forEachSet(options.operands[0], "list", {.verify = options.verify}, [&](const SquashedSet& set) {
    for (const SetRecord& record : set.records()) {
      out.write(record.name);
      out.write('\t');
      out.writeNumber(record.length);
      out.write('\t');
      out.writeNumber(record.validBases);
      out.write('\n');
    }
  });
  out.flush();
}
