#include <dirent.h>

#include <string>

#include "Misc/Fail.h"
#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using namespace packutils::detail;

OligoSourceDirectory::OligoSourceDirectory(const char* path) {
  {
    OpenDirectory directory(opendir(path));
    if (!directory) fail(std::string("Error: failed to open directory ") + path);
    while (const dirent* entry = readdir(directory.get())) {
      // Leaves out "." and "..", which would make the factory recurse, along with hidden files.
      // The rest keep readdir's order, which is not sorted.
      if (entry->d_name[0] == '.') continue;
      paths_.push_back(std::string(path) + "/" + entry->d_name);
    }
  }
  if (paths_.empty()) fail(std::string("Error: directory ") + path + " is empty");
  if (openFirstUsableFromCurrent()) assembleFormat_ = source_->useAssembleFormat();
}

// From current_ on, opens entries until one yields a source, which replaces
// source_ (an exhausted source stays open until then). False at the end.
bool OligoSourceDirectory::openFirstUsableFromCurrent() {
  for (; current_ < paths_.size(); ++current_) {
    if (OligoSource* next = getOligoSource(paths_[current_].c_str())) {
      source_.reset(next);
      return true;
    }
  }
  return false;
}

const char* OligoSourceDirectory::getNextOligo() {
  while (current_ < paths_.size()) {
    if (const char* oligo = source_->getNextOligo()) return oligo;
    // Without this step the drained entry would be opened again and repeat forever.
    ++current_;
    if (!openFirstUsableFromCurrent()) return nullptr;
  }
  return nullptr;
}

const char* OligoSourceDirectory::getLastOligo() const {
  return source_ ? source_->getLastOligo() : "";
}

const char* OligoSourceDirectory::getLastName() {
  // Null once the entries are spent, whereas getLastOligo still answers from the last source left
  // open.
  return current_ < paths_.size() ? source_->getLastName() : nullptr;
}

void OligoSourceDirectory::rewind() {
  source_.reset();
  current_ = 0;
  openFirstUsableFromCurrent();
}
