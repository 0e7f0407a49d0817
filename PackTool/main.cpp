// packtool: squash FASTA files into squashed sets, write a set back as FASTA,
// or report the sizes of the sets in a directory as XML; with an option, fetch
// regions, list or write back the records of a set, or squash per record.

#include <dirent.h>

#include <iostream>

#include "Misc/Fail.h"
#include "Misc/Genome.h"
#include "Misc/GlobalUtilities.h"
#include "Misc/detail/CpuFeatures.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/GenomeSquash.h"
#include "PackTool/StreamInput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/OutputRedirect.h"
#include "PackTool/OutputTarget.h"
#include "PackTool/TempFiles.h"

namespace {

void runOneOperandForm(const char* arg, unsigned threads) {
  std::cerr << "Trying to open directory " << arg << " ..." << std::endl;
  if (DIR* directory = opendir(arg)) {
    std::cerr << " ... success, will output file sizes to XML" << std::endl;
    outputSizesToXML(arg, directory);
  } else {
    std::cerr << " ... could not open directory, will try to unsquash file" << std::endl;
    if (Genome::manifestPathOf(arg).empty()) return unsquash(arg, threads);
    // A genome: its member sets in turn, each checked against the manifest first.
    const Genome genome(arg);
    for (size_t member = 0; member < genome.memberCount(); ++member) {
      genome.member(member);
      unsquash(genome.memberBasePath(member).c_str(), threads);
    }
  }
}

// The three forms chosen by the number of operands, between two timer lines.
int runOperandForms(const Options& options) {
  const std::vector<std::string>& operands = options.operands;
  const unsigned threads = threadsToUse(options.threads);
  const GenomeSquashOptions genome{options.extras, threads, options.memberLimit};
  if (operands.size() > 1) checkSquashOperands(operands[0], {operands.begin() + 1, operands.end()}, options.setName);
  Timer timer;
  std::cerr << timer << std::endl;
  if (operands.size() == 1) {
    runOneOperandForm(operands[0].c_str(), threads);
  } else {
    std::vector<std::string> written;
    for (size_t i = 1; i < operands.size(); ++i) {
      squashSetOrGenome(operands[0], operands[i], options.setName, options.genome, genome);
      written.push_back(setNameOf(operands[i], options.setName));
    }
    keepFolderCatalog(operands[0], written);
  }
  std::cerr << timer << std::endl;
  return 0;
}

// A form that writes data: on standard output, or with -o FILE into FILE, put
// in place whole once the form has written everything.
// Files written beside FILE (`sideFiles`, filled by the form) are committed
// right after it.
template <typename Form>
int writeData(const Options& options, const char* operation, Form form, SideFiles* sideFiles = nullptr) {
  if (options.outputPath.empty()) return form();
  std::vector<std::string> inputs = options.operands;
  for (const RegionFile& file : options.regionFiles) inputs.push_back(file.path);
  refuseOutputThatIsRead(operation, options.outputPath, inputs);
  OutputRedirect output(operation, options.outputPath);
  const int status = form();
  output.commit();
  if (!sideFiles) return status;
  for (const std::unique_ptr<AtomicFile>& file : *sideFiles)
    if (!file->commit()) fail(std::string("Error in ") + operation + ": could not write file " + file->name());
  return status;
}

int printVersion() {
  std::cout << "packtool " << PACKTOOL_VERSION << std::endl;
  return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else, so that a run with a wrong one does nothing at all.
  if (auto refusal = packutils::detail::kernels::forcedLevelRefusal()) fail(*refusal);
  installTempFileCleanup();
  const char* program = argc > 0 && argv[0] ? argv[0] : "packtool";
  const Options options = parseOptions(argc, argv);
  // Progress, timer and statistics lines go to std::cerr; failures are
  // written by fail() straight to stderr, so quiet mode keeps them.
  if (options.quiet) std::cerr.rdbuf(nullptr);

  switch (options.form) {
    case Form::help: return printHelp() ? 0 : 1;
    case Form::version: return printVersion();
    case Form::fetch: return writeData(options, "fetch", [&] { return fetchRegions(options); });
    case Form::list: return writeData(options, "list", [&] { return listRecords(options), 0; });
    case Form::records: {
      SideFiles sideFiles;
      return writeData(options, "records", [&] { return writeRecords(options, sideFiles), 0; }, &sideFiles);
    }
    case Form::dict: return writeData(options, "dict", [&] { return writeDictionary(options), 0; });
    case Form::digests: return writeData(options, "digests", [&] { return writeDigests(options), 0; });
    case Form::sizes: return writeData(options, "sizes", [&] { return writeSizes(options), 0; });
    case Form::stats: return writeData(options, "stats", [&] { return writeStatistics(options), 0; });
    case Form::maskBed: return writeData(options, "mask-bed", [&] { return writeBlockBed(options), 0; });
    case Form::nBed: return writeData(options, "n-bed", [&] { return writeBlockBed(options), 0; });
    case Form::perRecord: return squashPerRecord(options);
    case Form::twoBit: return writeTwoBitFile(options);
    case Form::catalog: return writeFolderCatalog(options), 0;
    case Form::operands: break;
  }
  if (options.operands.empty()) {
    printUsage(program);
    return 1;
  }
  return runOperandForms(options);
}
