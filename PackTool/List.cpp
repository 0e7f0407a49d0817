// --list: one "name<TAB>length<TAB>valid bases" line per record of a set, of
// a genome in input order, or of every set and genome in a directory in name
// order. The sets of a directory are
// opened one at a time, so that their number is not bounded by how many
// mappings a process may hold.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

void listRecords(const Options& options) {
  FastaOutput out("list", 1);
  const SetOpenOptions open{.verify = options.verify};
  const SetPaths paths = setPathsAt(options.operands[0], "list", open);
  for (size_t i = 0; i < paths.sets.size(); ++i) {
    const std::unique_ptr<SquashedSet> set = openListedSet("list", options.operands[0], paths, i, open);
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
