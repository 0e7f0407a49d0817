// packtool: squash FASTA files into squashed sets, write a set back as FASTA,
// or report the sizes of the sets in a directory as XML.

#include <cstring>
#include <dirent.h>
#include <iostream>

#include "Misc/GlobalUtilities.h"
#include "PackTool/Operations.h"
#include "PackTool/TempFiles.h"

namespace {

void printUsage(std::ostream& out, const char* prog) {
  out << "syntax:\n"
      << prog << " fileToUnsquash\n"
      << "  - unsquash file to standard output\n"
      << prog << " squashDirectory\n"
      << "  - output sizes of squashed files to standard output in XML\n"
      << prog << " targetDirectory fileToSquash1 fileToSquash2 ...\n"
      << "  - squash files and place in targetDirectory\n";
}

void runOneOperandForm(const char* arg) {
  std::cerr << "Trying to open directory " << arg << " ..." << std::endl;
  if (DIR* directory = opendir(arg)) {
    std::cerr << " ... success, will output file sizes to XML" << std::endl;
    outputSizesToXML(arg, directory);
  } else {
    std::cerr << " ... could not open directory, will try to unsquash file" << std::endl;
    unsquash(arg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(std::cerr, argv[0] ? argv[0] : "packtool");
    return 1;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    printUsage(std::cout, argv[0]);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "packtool " << PACKTOOL_VERSION << '\n';
    return 0;
  }

  installTempFileCleanup();
  if (argc > 2) checkSquashOperands(argv[1], argv + 2, argc - 2);
  Timer timer;
  std::cerr << timer << std::endl;
  if (argc == 2) {
    runOneOperandForm(argv[1]);
  } else {
    for (int i = 2; i < argc; ++i) squash(argv[1], argv[i]);
  }
  std::cerr << timer << std::endl;
  return 0;
}
