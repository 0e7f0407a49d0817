#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "CommonUtils/XMLContentHandler.h"
#include "Misc/Fail.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/Operations.h"
#include "PackTool/SetDirectory.h"

using namespace packutils::detail;

namespace {

constexpr std::string_view regionSuffix = validRegionsSuffix;

[[noreturn]] void failOn(const char* what, const std::string& path) {
  fail(std::string("Error in outputSizesToXML: ") + what + path);
}

// The position after the set's last valid base, from the region file's first
// line and last record only.
int32_t readSetSize(const std::string& path) {
  uint32_t end = 0;
  switch (readSetEnd(path, end)) {
    case SetEndRead::openFailed: failOn("could not open file ", path);
    case SetEndRead::seekFailed: failOn("failed to fseek in ", path);
    case SetEndRead::readFailed: failOn("failed to fread in ", path);
    case SetEndRead::damaged: failOn("damaged file ", path);
    case SetEndRead::ok: break;
  }
  return static_cast<int32_t>(end);
}

void reportSet(XMLFileWriter& writer, const char* directoryPath, std::string_view entryName) {
  const std::string sizeText = std::to_string(readSetSize(std::string(directoryPath) + "/" + std::string(entryName)));
  const std::string elementName(entryName.substr(0, entryName.size() - regionSuffix.size()));
  writer.startElement(elementName.c_str(), nullptr);
  writer.characters(sizeText.c_str(), 0, static_cast<int>(sizeText.size()));
  writer.endElement(elementName.c_str());
}

}  // namespace

void outputSizesToXML(const char* directoryPath, DIR* directory) {
  // Closed however the report is left, a failure handler's exception included.
  OpenDirectory openDirectory(directory);
  {
    XMLFileWriter writer;
    writer.setFileHandle(stdout);
    Attributes rootAttributes;  // carried with the root tag; the writer does not render attributes
    rootAttributes.addAttribute("DirectoryName", directoryPath);
    writer.startElement("SequenceSizes", &rootAttributes);
    while (true) {
      writer.characters("\n", 0, 1);
      const dirent* entry = nextRegionFile(directory);
      if (!entry) break;
      reportSet(writer, directoryPath, entry->d_name);
    }
    openDirectory.reset();
    writer.endElement("SequenceSizes");
    writer.characters("\n", 0, 1);
  }  // the writer hands the rest of the report to standard output here
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    fail("Error in outputSizesToXML: could not write to standard output");
}
