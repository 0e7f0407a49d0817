#pragma once
// The command line: options and the operands of one form.
//
// Without options the three operand forms (squash, unsquash, size report) run
// exactly as they always have. Each other form is chosen by one option, and
// takes its options before, between or after its operands. In the operand
// forms, a word after the first operand is an option only when it is a known
// option spelled out whole ("-q", "--quiet"); any other stays an operand, so a
// file whose name starts with '-' is squashed as before. "--" ends the options
// in every form.

#include <cstdint>
#include <string>
#include <vector>

enum class Form {
  operands,   // squash, unsquash or size report, chosen by the operands
  fetch,      // --fetch SET REGION...
  list,       // --list SET|DIR
  records,    // --records SET
  dict,       // --dict SET|DIR
  digests,    // --digests SET|DIR
  sizes,      // --sizes SET|DIR
  stats,      // --stats SET|DIR
  maskBed,    // --mask-bed SET|DIR
  nBed,       // --n-bed SET|DIR
  perRecord,  // --per-record TARGETDIR INPUT...
  twoBit,     // --2bit OUT.2bit INPUT...
  catalog,    // --catalog DIR
  help,       // -h, --help
  version,    // -V, --version
};

// A file of regions for --fetch, in the order the options name them.
struct RegionFile {
  std::string path;
  bool bed = false;  // --bed: 0-based half-open ranges; otherwise --regions: one region per line
};

struct Options {
  Form form = Form::operands;
  bool quiet = false;  // no timer, progress or statistics lines; errors still shown

  // --fetch, --list, --records
  bool verify = false;  // --verify: the set's files checked whole against its extra file's stamp

  // --fetch, --records
  bool upper = false;   // --upper: upper-case A/C/G/T and N only, whatever the extra file holds
  bool widthGiven = false;

  // --fetch
  std::vector<RegionFile> regionFiles;   // --regions FILE and --bed FILE, read before the operands' regions
  unsigned width = 60;                   // --width N, -n N: letters per line, 0 for one line (--records too)
  bool reverseComplement = false;        // -i, --reverse-complement
  bool continueOnError = false;          // --continue, -c: report a bad region and go on
  bool bedStrand = false;                // --strand: a BED line's strand (column 6) '-' gives the reverse complement
  bool bedName = false;                  // --name: a BED line's name (column 4) heads its region
  bool bedHeaders = false;               // --bed-headers: BED regions headed "[name::]chrom:begin-end[(strand)]"
  // --mark-strand: what follows the header of a region on each strand (default: "/rc" after reverse ones).
  std::string forwardMark;
  std::string reverseMark = "/rc";

  // --records: --fai, the .fai of the FASTA written to -o FILE as FILE.fai
  bool fai = false;
  // --records: --bgzf, the FASTA written to -o FILE as BGZF, with FILE.fai and FILE.gzi
  bool bgzf = false;
  // --records: --index-files, with -o FILE also FILE.fai (FILE.gzi with
  // --bgzf), STEM.dict, STEM.chrom.sizes and STEM.digests, STEM being FILE
  // without its .gz and FASTA suffix, all from one read of the set
  bool indexFiles = false;

  // --stats: --by-record, a line per record
  bool byRecord = false;

  // --dict, --index-files: --uri URI, the UR of every line (default: file:// and the absolute
  // path of the set's base, or of the FASTA --index-files writes)
  std::string uri;

  // --fetch, --list, --records: -o FILE, the output in FILE (put in place whole) instead of standard output
  std::string outputPath;

  // every form but --list
  unsigned threads = 0;  // --threads N; 0: one per online CPU

  // the squash form: --set-name NAME, the set of its one input named NAME
  std::string setName;

  // both squash forms
  bool extras = true;  // --no-extra: the three set files alone, no BASE.extra

  // the squash form TARGETDIR FILE...
  bool genome = false;               // --genome: every input a genome, whatever its size
  unsigned memberLimit = INT32_MAX;  // --member-limit N: positions of one member set (--2bit too)
  bool memberLimitGiven = false;

  // --2bit
  std::string twoBitOutput;  // the .2bit file to write

  std::vector<std::string> operands;
};

// Parses argv. A bad command line (unknown option, missing or bad value,
// options of two forms, an option that its form does not take, too few
// operands) prints one line and the usage hint on standard error and exits 1.
Options parseOptions(int argc, char** argv);

// The full help (every form, option and exit status) on standard output.
// False when it could not be written.
bool printHelp();

// The threads a form runs on: `requested` (Options::threads), or the online
// CPUs when it is 0, at most 64 (each set in flight holds three registered
// temporary files, and the registry has room for a few hundred).
unsigned threadsToUse(unsigned requested);

// The three usage lines of the operand forms, as printed when no operand is given.
void printUsage(const char* program);
