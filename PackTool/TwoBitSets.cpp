#include "PackTool/TwoBitSets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "Misc/Fail.h"
#include "Misc/TwoBit.h"
#include "PackTool/SetWriter.h"
#include "PackTool/SquashInput.h"
#include "PackTool/TempFiles.h"

namespace {

// The translated sets of the run, by .2bit path, and their files' registrations.
struct TranslatedSets {
  std::map<std::string, std::string> basePaths;
  std::vector<std::unique_ptr<TempFileRegistration>> files;
};

// Never destroyed: the registrations must outlive the clean-up at exit.
TranslatedSets& translatedSets() {
  static TranslatedSets* const sets = new TranslatedSets;
  return *sets;
}

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// The squash of `path` into the set `basePath`, its progress lines kept off
// standard error: these forms print errors only.
void translate(const std::string& path, const std::string& basePath) {
  std::streambuf* const progress = std::cerr.rdbuf(nullptr);
  AtomicSet set(basePath);
  if (auto failure = openSetParts(set)) fail(*failure);
  SquashInput input;
  readSquashInput(path, input);
  if (auto failure = writeSet(set, input.scan, input.commentLine, {.recordIndex = true, .extras = true, .indexOpened = {}}))
    fail(*failure);
  std::cerr.rdbuf(progress);
}

}  // namespace

const std::string& twoBitSetOf(const std::string& path) {
  TranslatedSets& sets = translatedSets();
  if (auto known = sets.basePaths.find(path); known != sets.basePaths.end()) return known->second;
  std::string basePath = temporaryFolder() + "/.packtool-2bit-" + std::to_string(::getpid()) + "-" +
                         std::to_string(sets.basePaths.size());
  // Registered before they exist, so that no end of the run leaves them.
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"}) {
    auto registration = std::make_unique<TempFileRegistration>();
    if (!registration->claim(basePath + suffix)) fail("Error in squash: could not open file " + basePath + suffix);
    sets.files.push_back(std::move(registration));
  }
  translate(path, basePath);
  return sets.basePaths.emplace(path, std::move(basePath)).first->second;
}
