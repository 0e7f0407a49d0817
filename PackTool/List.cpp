// --list: one "name<TAB>length<TAB>valid bases" line per record of a set, of
// a genome in input order, or of every set and genome in a directory in name
// order (from the directory's catalog when it has a fresh one). The sets of a directory are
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
  struct stat info {};
  const std::string& path = options.operands[0];
  if (!options.verify && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    // The folder's fresh catalog holds these very lines (--verify reads every set).
    if (const std::unique_ptr<SetFolder> catalog = openFolderCatalog(path, "list")) {
      out.write(catalog->listText());
      out.flush();
      return;
    }
  }
  forEachRecordReader(options.operands[0], "list", {.verify = options.verify}, [&](const RecordReader& set) {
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
