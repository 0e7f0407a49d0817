// --catalog DIR: the catalog of a folder of sets and genomes
// (Misc/FolderCatalog.h), made from every set and genome in it, put in place
// whole. The folder is read again when it changed while it was read, so
// that the catalog is of one state of it.

#include <sys/stat.h>

#include <iostream>
#include <map>

#include "Misc/Fail.h"
#include "Misc/FolderCatalog.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

timespec modificationTime(const std::string& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0) fail("Error in catalog: could not open directory " + directory);
  return info.st_mtim;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The file name of `path`, a path in the folder.
std::string nameIn(const std::string& path) { return path.substr(path.rfind('/') + 1); }

FolderCatalogContent readFolder(const std::string& directory) {
  FolderCatalogContent content;
  const SetPaths paths = setPathsAt(directory, "catalog");
  if (!paths.directory) fail("Error in catalog: could not open directory " + directory);
  std::map<const Genome*, uint32_t> genomeSets;
  for (size_t i = 0; i < paths.sets.size(); ++i) {
    const ListedSet& listed = paths.sets[i];
    const std::unique_ptr<SquashedSet> set = openListedSet("catalog", directory, paths, i, {});
    const SetReadNotes notes("catalog", *set);
    uint32_t setLine = static_cast<uint32_t>(content.sets.size());
    if (!listed.genome) {
      content.sets.push_back({nameIn(listed.basePath), false, catalogStampOf(*set)});
    } else if (const auto known = genomeSets.find(listed.genome.get()); known != genomeSets.end()) {
      setLine = known->second;
    } else {
      genomeSets.emplace(listed.genome.get(), setLine);
      content.sets.push_back({nameIn(listed.genome->path()), true, catalogStampOf(*listed.genome)});
    }
    for (size_t r = 0; r < set->recordCount(); ++r) {
      const SetRecord& record = set->record(r);
      content.list.push_back({std::string(record.name), record.length, record.validBases});
      content.names.push_back({std::string(record.name), setLine, static_cast<uint32_t>(listed.member), r});
    }
  }
  return content;
}

}  // namespace

void writeFolderCatalog(const Options& options) {
  const std::string& directory = options.operands[0];
  AtomicFile out(directory + "/" + folderCatalogName);
  // Its temporary file first: creating it changes the folder, reading it does not.
  if (!out.open()) fail("Error in catalog: could not open file " + out.name());
  FolderCatalogContent content;
  for (int attempt = 0;; ++attempt) {
    const timespec before = modificationTime(directory);
    content = readFolder(directory);
    if (sameTime(before, modificationTime(directory))) break;
    if (attempt == 4) fail("Error in catalog: directory " + directory + " keeps changing; try again when it rests");
  }
  const std::string text = encodeFolderCatalog(content);
  if (!out.write(text.data(), text.size()) || !out.commit()) fail("Error in catalog: could not write file " + out.name());
  std::cerr << "catalog: " << content.sets.size() << " sets and genomes, " << content.names.size() << " records in "
            << out.name() << std::endl;
}
