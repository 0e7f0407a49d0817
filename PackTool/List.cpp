// --list: one "name<TAB>length<TAB>valid bases" line per record of a set, of
// a genome in input order, or of every set and genome in a directory in name
// order. The sets of a directory are
// opened one at a time, so that their number is not bounded by how many
// mappings a process may hold.

#include <sys/stat.h>

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

void listRecords(const Options& options) {
  FastaOutput out("list", 1);
  const SetOpenOptions open{.verify = options.verify};
  struct stat info {};
  const std::string& path = options.operands[0];
  if (!options.verify && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // The folder's fresh catalog holds these very lines (--verify reads every set).
    if (const std::unique_ptr<FreshCatalog> catalog = openFreshCatalog(path, "list")) {
      out.write(catalog->view.listText());
      out.flush();
      return;
    }
  }
  const SetPaths paths = setPathsAt(path, "list", open);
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
