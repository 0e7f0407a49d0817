#include "PackTool/Options.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace {

// The largest value --threads accepts, not the number that will run: threadsToUse cuts it to 64,
// so --threads 1000 is valid and gives 64.
constexpr unsigned maxThreads = 1024;
constexpr unsigned maxWidth = 1u << 30;

enum LongOnly : int {
  optFetch = 256,
  optList,
  optRecords,
  optPerRecord,
  optBed,
  optWidth,
  optThreads,
  optUpper,
  optVerify,
  optNoExtra,
  optTwoBit,
  optGenome,
  optCatalog,
  optMemberLimit,
  optStrand,
  optName,
  optBedHeaders,
  optMarkStrand,
  optSetName,
  optDict,
  optDigests,
  optSizes,
  optUri,
  optFai,
  optStats,
  optByRecord,
  optMaskBed,
  optNBed,
  optBgzf,
  optIndexFiles,
};

const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"fetch", no_argument, nullptr, optFetch},
    {"list", no_argument, nullptr, optList},
    {"records", no_argument, nullptr, optRecords},
    {"per-record", no_argument, nullptr, optPerRecord},
    {"regions", required_argument, nullptr, 'r'},
    {"bed", required_argument, nullptr, optBed},
    {"width", required_argument, nullptr, optWidth},
    {"length", required_argument, nullptr, optWidth},
    {"reverse-complement", no_argument, nullptr, 'i'},
    {"continue", no_argument, nullptr, 'c'},
    {"strand", no_argument, nullptr, optStrand},
    {"name", no_argument, nullptr, optName},
    {"bed-headers", no_argument, nullptr, optBedHeaders},
    {"mark-strand", required_argument, nullptr, optMarkStrand},
    {"threads", required_argument, nullptr, optThreads},
    {"upper", no_argument, nullptr, optUpper},
    {"verify", no_argument, nullptr, optVerify},
    {"no-extra", no_argument, nullptr, optNoExtra},
    {"2bit", required_argument, nullptr, optTwoBit},
    {"genome", no_argument, nullptr, optGenome},
    {"catalog", no_argument, nullptr, optCatalog},
    {"member-limit", required_argument, nullptr, optMemberLimit},
    {"set-name", required_argument, nullptr, optSetName},
    {"dict", no_argument, nullptr, optDict},
    {"digests", no_argument, nullptr, optDigests},
    {"sizes", no_argument, nullptr, optSizes},
    {"uri", required_argument, nullptr, optUri},
    {"fai", no_argument, nullptr, optFai},
    {"bgzf", no_argument, nullptr, optBgzf},
    {"index-files", no_argument, nullptr, optIndexFiles},
    {"stats", no_argument, nullptr, optStats},
    {"by-record", no_argument, nullptr, optByRecord},
    {"mask-bed", no_argument, nullptr, optMaskBed},
    {"n-bed", no_argument, nullptr, optNBed},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// '+': stop at the first operand; ':': report a missing value apart from an unknown option.
constexpr const char* shortOptions = "+:hVqicn:o:r:";

[[noreturn]] void failUsage(const std::string& message) {
  std::fprintf(stderr, "packtool: %s\nTry 'packtool --help' for more information.\n", message.c_str());
  std::exit(1);
}

const char* formOption(Form form) {
  switch (form) {
    case Form::fetch: return "--fetch";
    case Form::list: return "--list";
    case Form::records: return "--records";
    case Form::perRecord: return "--per-record";
    case Form::twoBit: return "--2bit";
    case Form::catalog: return "--catalog";
    case Form::dict: return "--dict";
    case Form::digests: return "--digests";
    case Form::sizes: return "--sizes";
    case Form::stats: return "--stats";
    case Form::maskBed: return "--mask-bed";
    case Form::nBed: return "--n-bed";
    case Form::help: return "--help";
    case Form::version: return "--version";
    case Form::operands: break;
  }
  return "";
}

void chooseForm(Options& options, Form form) {
  // --help and --version win over everything else on the line.
  if (options.form == Form::help || options.form == Form::version) return;
  // The first form option replaces the operand form, and giving the same one twice is harmless.
  // Help and version replace any form chosen before them, so "--fetch --help" gives help, while
  // "--list --fetch" falls through to the error.
  if (form == Form::help || form == Form::version || options.form == Form::operands || options.form == form) {
    options.form = form;
    return;
  }
  failUsage(std::string(formOption(options.form)) + " and " + formOption(form) + " cannot be combined");
}

unsigned parseCount(const char* text, const char* optionName, unsigned low, unsigned high) {
  std::string_view view(text);
  unsigned value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // from_chars skips no blanks and accepts no sign for an unsigned, so " 5", "+5" and "-1" fail
  // with an error, as does a number too large for unsigned. The comparison of end refuses trailing
  // characters: "5x" parses as 5 but stops before the x.
  if (view.empty() || error != std::errc() || end != view.data() + view.size() || value < low || value > high)
    failUsage(std::string("bad value for ") + optionName + ": '" + text + "'");
  return value;
}

// --mark-strand rc|no|sign|custom,FORWARD,REVERSE: the texts after the
// header of a forward and of a reverse-complemented region.
void setStrandMarks(Options& options, std::string_view type) {
  if (type == "rc") {
    options.forwardMark = "", options.reverseMark = "/rc";
  } else if (type == "no") {
    options.forwardMark = "", options.reverseMark = "";
  } else if (type == "sign") {
    options.forwardMark = "(+)", options.reverseMark = "(-)";
  } else if (type.starts_with("custom,") && type.find(',', 7) != type.npos) {
    const size_t comma = type.find(',', 7);
    options.forwardMark = std::string(type.substr(7, comma - 7));
    options.reverseMark = std::string(type.substr(comma + 1));
  } else {
    failUsage("bad value for --mark-strand: '" + std::string(type) + "' (rc, no, sign or custom,FORWARD,REVERSE)");
  }
}

// The one line for a getopt error on argv[element], the word being parsed.
std::string optionError(int code, const char* element) {
  const std::string_view word(element);
  if (!word.starts_with("--")) {
    // A short option may stand inside a cluster, so the name comes from optopt and not from the
    // word: "-qx" is reported as unknown option -x.
    const std::string name = std::string("-") + static_cast<char>(optopt);
    return code == ':' ? "option " + name + " needs a value" : "unknown option " + name;
  }
  // Drops an attached value, so "--bogus=3" is reported as --bogus.
  const std::string name(word.substr(0, word.find('=')));
  if (code == ':') return "option " + name + " needs a value";
  // optopt holds the code of a known long option that was given a value it does not take.
  if (optopt != 0) return "option " + name + " takes no value";
  // getopt_long returns '?' for an ambiguous and for an unknown long name alike. Counting the
  // table names that start with the given one tells them apart: "--ver" fits both --verify and
  // --version and is ambiguous, "--bogus" fits none.
  int matches = 0;
  for (const option* o = longOptions; o->name; ++o)
    if (std::string_view(o->name).starts_with(std::string_view(name).substr(2))) ++matches;
  return (matches > 1 ? "option " + name + " is ambiguous" : "unknown option " + name);
}

// Options that only one form takes; 0 when none of them was given.
struct FormOnlyOptions {
  const char* fetchOnly = nullptr;
  const char* fetchOrRecordsOnly = nullptr;
  const char* notForList = nullptr;
  const char* dataFormsOnly = nullptr;  // -o: the forms that write data
  const char* squashOnly = nullptr;
  const char* genomeOnly = nullptr;  // the squash form of TARGETDIR FILE... (and --2bit for --member-limit)
  const char* dictOnly = nullptr;
};

// A word after the first operand of the three operand forms is an option only
// when it is one spelled out exactly ("-q", "--quiet", "--width=5"); a value
// that such an option takes is the next word. Anything else stays an operand,
// so "packtool out -odd.fa" squashes "-odd.fa".
enum class WordKind { operand, option, optionAndValue };

WordKind kindOfLaterWord(std::string_view word) {
  if (word.starts_with("--")) {
    const size_t equals = word.find('=');
    // For "--width=5" the sign is at index 7, so the name is the 5 letters after the dashes.
    // Without a sign the name runs to the end of the word.
    const std::string_view name = word.substr(2, equals == word.npos ? word.npos : equals - 2);
    for (const option* o = longOptions; o->name; ++o)
      if (name == o->name)
        return o->has_arg == required_argument && equals == word.npos ? WordKind::optionAndValue : WordKind::option;
    return WordKind::operand;
  }
  // Only a dash and one letter count here, so "-qi" and "-n5" stay operands after the first
  // operand. The colon is refused by hand because strchr would find it among the value marks in
  // shortOptions.
  if (word.size() != 2 || word[0] != '-' || word[1] == ':') return WordKind::operand;
  const char* letter = std::strchr(shortOptions + 2, word[1]);  // past "+:"
  if (!letter) return WordKind::operand;
  // In shortOptions a colon after a letter marks an option that takes a value: n and o do, q does
  // not.
  return letter[1] == ':' ? WordKind::optionAndValue : WordKind::option;
}

// Before the first operand every word starting with '-' is an option, as
// getopt reads it: long names may be shortened, short options clustered, and
// a value may be the next word whatever it looks like.
WordKind kindOfEarlyWord(std::string_view word) {
  if (word.starts_with("--")) {
    // With a sign the value is in the same word, so the next word is left alone even for an option
    // that needs a value.
    if (word.find('=') != word.npos) return WordKind::option;
    const std::string_view name = word.substr(2);
    const option* match = nullptr;
    int matches = 0;
    for (const option* o = longOptions; o->name; ++o) {
      // An exact name settles the matter at once, ahead of any names it might be a prefix of.
      if (name == o->name) return o->has_arg == required_argument ? WordKind::optionAndValue : WordKind::option;
      if (std::string_view(o->name).starts_with(name)) match = o, ++matches;
    }
    // A shortened name takes the next word only when it fits exactly one option that needs a
    // value: "--wid 5" becomes --width with 5. Unknown and ambiguous names count as plain options,
    // so that getopt_long meets them and reports the error.
    return matches == 1 && match->has_arg == required_argument ? WordKind::optionAndValue : WordKind::option;
  }
  for (size_t i = 1; i < word.size(); ++i) {
    const char* letter = word[i] == ':' ? nullptr : std::strchr(shortOptions + 2, word[i]);
    if (!letter) return WordKind::option;  // getopt reports it
    // The first letter that needs a value ends the cluster. In "-qn5" the rest of the word, 5, is
    // the value; in "-qn" nothing is left, so the next word is taken.
    if (letter[1] == ':') return i + 1 == word.size() ? WordKind::optionAndValue : WordKind::option;
  }
  return WordKind::option;
}

// argv in the order getopt reads it: the options, then "--", then the
// operands. `anywhere` (the forms chosen by an option): every word starting
// with '-' is an option wherever it stands; otherwise (the operand forms) only
// the words before the first operand and the exact options after it are.
// "--" in argv ends the options.
std::vector<char*> orderWords(int argc, char** argv, bool anywhere) {
  // The program name stays in front because getopt starts at index 1. The vectors hold the
  // pointers of argv, not copies of the words.
  std::vector<char*> options{argv[0]}, operands;
  bool optionsEnded = false;
  bool valueMissing = false;  // the last word is an option without its value: getopt must see it last
  for (int i = 1; i < argc; ++i) {
    const std::string_view word(argv[i]);
    WordKind kind = WordKind::operand;
    if (optionsEnded) {
    } else if (word == "--") {
      // The "--" itself is dropped here; one is put back in front of the operands below.
      optionsEnded = true;
      continue;
    } else if (operands.empty() || anywhere) {
      // A lone "-" is too short to be an option and stays an operand.
      if (word.size() > 1 && word[0] == '-') kind = kindOfEarlyWord(word);
    } else {
      kind = kindOfLaterWord(word);
    }
    if (kind == WordKind::operand) {
      operands.push_back(argv[i]);
      continue;
    }
    options.push_back(argv[i]);
    if (kind == WordKind::optionAndValue) {
      // The value is taken unseen and skipped by the loop, so even "--" is a value here and does
      // not end the options.
      if (i + 1 < argc) options.push_back(argv[++i]);
      else valueMissing = true;
    }
  }
  // Static because the returned vector points at it after this call ends, and an array that is not
  // const because the words are char pointers.
  static char endOfOptions[] = "--";
  // Anything placed after the last option would be taken as its value, "--" included. Leaving the
  // operands out lets getopt_long report the missing value, as in "packtool out --threads".
  if (valueMissing) return options;
  options.push_back(endOfOptions);
  options.insert(options.end(), operands.begin(), operands.end());
  return options;
}

void checkOperands(const Options& options) {
  const size_t count = options.operands.size();
  switch (options.form) {
    case Form::fetch:
      if (count < 1) failUsage("--fetch needs a set");
      if (count < 2 && options.regionFiles.empty())
        failUsage("--fetch needs a region, --regions FILE or --bed FILE");
      break;
    case Form::list:
    case Form::dict:
    case Form::digests:
    case Form::sizes:
    case Form::stats:
    case Form::maskBed:
    case Form::nBed:
      if (count != 1) failUsage(std::string(formOption(options.form)) + " needs exactly one set");
      break;
    case Form::records:
      if (count < 1) failUsage("--records needs a set");
      break;
    case Form::perRecord:
      if (count < 2) failUsage("--per-record needs a target directory and at least one input");
      break;
    case Form::twoBit:
      if (count < 1) failUsage("--2bit needs at least one input");
      break;
    case Form::catalog:
      if (count != 1) failUsage("--catalog needs exactly one directory");
      break;
    case Form::operands:  // no operand: main prints the usage text
    case Form::help:
    case Form::version: break;
  }
}



// The outcome of one pass over the words. parseOptions replaces it whole after a second pass, so
// list entries such as regionFiles are not gathered twice.
struct ReadOptions {
  Options options;
  FormOnlyOptions formOnly;
};

// Reads `words` (argv[0], the options, "--", the operands).
ReadOptions readOptions(std::vector<char*> words) {
  ReadOptions read;
  Options& options = read.options;
  FormOnlyOptions& formOnly = read.formOnly;
  const int argc = static_cast<int>(words.size());
  words.push_back(nullptr);
  char** argv = words.data();
  opterr = 0;
  optind = 0;  // a full reset: the words are read more than once
  int code;
  int element = 1;  // the word getopt_long goes on with: a cluster of short options stays one word
  while ((code = getopt_long(argc, argv, shortOptions, longOptions, nullptr)) != -1) {
    switch (code) {
      case optFetch: chooseForm(options, Form::fetch); break;
      case optList: chooseForm(options, Form::list); break;
      case optRecords: chooseForm(options, Form::records); break;
      case optPerRecord: chooseForm(options, Form::perRecord); break;
      case optCatalog: chooseForm(options, Form::catalog); break;
      case optDict: chooseForm(options, Form::dict); break;
      case optDigests: chooseForm(options, Form::digests); break;
      case optSizes: chooseForm(options, Form::sizes); break;
      case optFai: options.fai = true; break;
      case optBgzf: options.bgzf = true; break;
      case optIndexFiles: options.indexFiles = true; break;
      case optStats: chooseForm(options, Form::stats); break;
      case optByRecord: options.byRecord = true; break;
      case optMaskBed: chooseForm(options, Form::maskBed); break;
      case optNBed: chooseForm(options, Form::nBed); break;
      case optUri: options.uri = optarg; formOnly.dictOnly = "--uri"; break;
      case optTwoBit:
        chooseForm(options, Form::twoBit);
        options.twoBitOutput = optarg;
        break;
      case 'h': chooseForm(options, Form::help); break;
      case 'V': chooseForm(options, Form::version); break;
      case 'q': options.quiet = true; break;
      case 'o': options.outputPath = optarg; formOnly.dataFormsOnly = "-o"; break;
      case 'r': options.regionFiles.push_back({optarg, false}); formOnly.fetchOnly = "--regions"; break;
      case optBed: options.regionFiles.push_back({optarg, true}); formOnly.fetchOnly = "--bed"; break;
      case 'n':
      case optWidth:
        options.width = parseCount(optarg, code == 'n' ? "-n" : "--width", 0, maxWidth);
        options.widthGiven = true;
        formOnly.fetchOrRecordsOnly = code == 'n' ? "-n" : "--width";
        break;
      case optUpper: options.upper = true; formOnly.fetchOrRecordsOnly = "--upper"; break;
      case optVerify: options.verify = true; formOnly.dataFormsOnly = "--verify"; break;
      case 'i': options.reverseComplement = true; formOnly.fetchOnly = "--reverse-complement"; break;
      case 'c': options.continueOnError = true; formOnly.fetchOnly = "--continue"; break;
      case optStrand: options.bedStrand = true; formOnly.fetchOnly = "--strand"; break;
      case optName: options.bedName = true; formOnly.fetchOnly = "--name"; break;
      case optBedHeaders: options.bedHeaders = true; formOnly.fetchOnly = "--bed-headers"; break;
      case optMarkStrand:
        setStrandMarks(options, optarg);
        formOnly.fetchOnly = "--mark-strand";
        break;
      case optThreads:
        options.threads = parseCount(optarg, "--threads", 1, maxThreads);
        formOnly.notForList = "--threads";
        break;
      case optNoExtra: options.extras = false; formOnly.squashOnly = "--no-extra"; break;
      case optGenome: options.genome = true; formOnly.genomeOnly = "--genome"; break;
      case optMemberLimit:
        options.memberLimit = parseCount(optarg, "--member-limit", 1, INT32_MAX);
        options.memberLimitGiven = true;
        formOnly.genomeOnly = "--member-limit";
        break;
      case optSetName: options.setName = optarg; break;
      case ':':
      case '?': failUsage(optionError(code, argv[element]));
      default: break;
    }
    element = optind;
  }
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  return read;
}

bool writesData(Form form) {
  return form == Form::fetch || form == Form::list || form == Form::records || form == Form::dict ||
         form == Form::digests || form == Form::sizes || form == Form::stats || form == Form::maskBed ||
         form == Form::nBed;
}

}  // namespace

Options parseOptions(int argc, char** argv) {
  // Read as the operand forms read it; a form chosen by an option then reads
  // its options wherever they stand.
  ReadOptions read = readOptions(orderWords(argc, argv, false));
  if (read.options.form != Form::operands && read.options.form != Form::help && read.options.form != Form::version)
    read = readOptions(orderWords(argc, argv, true));
  const Options& options = read.options;
  if (options.form == Form::help || options.form == Form::version) return options;
  if (read.formOnly.fetchOnly && options.form != Form::fetch)
    failUsage(std::string(read.formOnly.fetchOnly) + " needs --fetch");
  for (const auto& [given, name] : {std::pair{options.bedStrand, "--strand"}, std::pair{options.bedName, "--name"},
                                    std::pair{options.bedHeaders, "--bed-headers"}}) {
    const bool bedGiven = std::any_of(options.regionFiles.begin(), options.regionFiles.end(),
                                      [](const RegionFile& file) { return file.bed; });
    if (given && !bedGiven) failUsage(std::string(name) + " needs --bed FILE");
  }
  if (read.formOnly.fetchOrRecordsOnly && options.form != Form::fetch && options.form != Form::records)
    failUsage(std::string(read.formOnly.fetchOrRecordsOnly) + " needs --fetch or --records");
  for (const auto& [given, name] : {std::pair{options.fai, "--fai"}, std::pair{options.bgzf, "--bgzf"},
                                    std::pair{options.indexFiles, "--index-files"}}) {
    if (given && (options.form != Form::records || options.outputPath.empty() || options.outputPath == "-"))
      failUsage(std::string(name) + " needs --records and -o FILE");
  }
  if (options.byRecord && options.form != Form::stats) failUsage("--by-record needs --stats");
  if (read.formOnly.dictOnly && options.form != Form::dict && !options.indexFiles)
    failUsage(std::string(read.formOnly.dictOnly) + " needs --dict or --index-files");
  if (read.formOnly.notForList && options.form == Form::list)
    failUsage(std::string("--list takes no ") + read.formOnly.notForList);
  if (read.formOnly.dataFormsOnly && !writesData(options.form))
    failUsage(std::string(read.formOnly.dataFormsOnly) + " needs a form that reads sets (--fetch, --list, --records, ...)");
  if (read.formOnly.squashOnly && options.form != Form::perRecord &&
      !(options.form == Form::operands && options.operands.size() != 1))
    failUsage(std::string(read.formOnly.squashOnly) + " needs a squash form (TARGETDIR FILE... or --per-record)");
  if (read.formOnly.genomeOnly && !(options.form == Form::operands && options.operands.size() != 1) &&
      !(options.form == Form::twoBit && std::string_view(read.formOnly.genomeOnly) == "--member-limit"))
    failUsage(std::string(read.formOnly.genomeOnly) + " needs the squash form (TARGETDIR FILE...)");
  if (!options.setName.empty() && !(options.form == Form::operands && options.operands.size() == 2))
    failUsage("--set-name needs the squash form with one input (TARGETDIR FILE)");
  if (options.setName.find('/') != std::string::npos || options.setName == "." || options.setName == "..")
    failUsage("bad value for --set-name: '" + options.setName + "'");
  checkOperands(options);
  return options;
}

// Turns the requested number into the one to use: 0 asks for one thread per online CPU, and a
// failed sysconf, which gives -1, falls back to 1. The limit of 64 applies to both sources, so a
// request for 100 and a default on 128 CPUs each give 64.
unsigned threadsToUse(unsigned requested) {
  constexpr unsigned mostThreads = 64;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const unsigned wanted = requested > 0 ? requested : online > 0 ? static_cast<unsigned>(online) : 1;
  return std::min(wanted, mostThreads);
}

// Straight to stderr, not through std::cerr: with --quiet and no operand this is
// the only sign of the failure.
void printUsage(const char* program) {
  std::fprintf(stderr,
               "syntax:\n"
               "%s fileToUnsquash\n"
               "  - unsquash file to standard output\n"
               "%s squashDirectory\n"
               "  - output sizes of squashed files to standard output in XML\n"
               "%s targetDirectory fileToSquash1 fileToSquash2 ...\n"
               "  - squash files and place in targetDirectory\n"
               "%s --help\n"
               "  - every form and option: --fetch, --list, --records, --per-record, --2bit, ...\n",
               program, program, program, program);
}

bool printHelp() {
  std::cout << "usage:\n"
            << "  packtool [-q] [--threads N] [--no-extra] [--set-name NAME] [--genome] TARGETDIR FILE...\n"
            << "                                       squash FASTA files (plain or gzip) into TARGETDIR;\n"
            << "                                       a FILE may be - (standard input, set 'stdin') or a pipe;\n"
            << "                                       an input too large for one set becomes a genome\n"
            << "  packtool [-q] [--threads N] SET      write the set SET (path without suffix) as FASTA\n"
            << "  packtool [-q] DIR                    report the size of every set in DIR as XML\n"
            << "  packtool --fetch [FETCH OPTIONS] SET|DIR REGION...\n"
            << "                                       write regions (name, name:start, name:start-end,\n"
            << "                                       name:-end, {name}:start-end) as FASTA\n"
            << "  packtool --list [-o FILE] [--verify] SET|DIR\n"
            << "                                       one line per record: name, length, valid bases\n"
            << "  packtool --records [-o FILE [--fai] [--bgzf] [--index-files [--uri URI]]] [--upper] [--width N]\n"
            << "                   [--verify] [--threads N] SET [NAME...]\n"
            << "                                       write the set back as one FASTA record per record\n"
            << "                                       (only the records called NAME, in set order, when given)\n"
            << "  packtool --dict [-o FILE] [--uri URI] [--threads N] SET|DIR\n"
            << "                                       a sequence dictionary (@HD, then @SQ SN LN M5 UR per record)\n"
            << "  packtool --digests [-o FILE] [--threads N] SET|DIR\n"
            << "                                       per record: name, length, MD5, SQ.sha512t24u (refget)\n"
            << "  packtool --sizes [-o FILE] SET|DIR   per record: name and length (chrom.sizes)\n"
            << "  packtool --stats [-o FILE] [--by-record] [--threads N] SET|DIR\n"
            << "                                       figures of the set, or of the directory's sets as one genome:\n"
            << "                                       records, lengths (sum, min, mean, max, N50, L50), gap letters,\n"
            << "                                       GC %, A, C, G, T, N, other letters, lower case, N runs\n"
            << "                                       (--by-record: one line per record)\n"
            << "  packtool --mask-bed [-o FILE] SET|DIR  the soft-masked (lower-case) runs as BED lines\n"
            << "  packtool --n-bed [-o FILE] SET|DIR     the runs of N as BED lines\n"
            << "  packtool --per-record [-q] [--threads N] [--no-extra] TARGETDIR FILE...\n"
            << "                                       squash every record of every FILE into its own set\n"
            << "  packtool --catalog [-q] DIR            the catalog of the sets and genomes of DIR (DIR/packtool.catalog),\n"
            << "                                       so that --fetch DIR and --list DIR need not open every set\n"
            << "  packtool --2bit OUT.2bit [-q] INPUT...\n"
            << "                                       write every record of the INPUTs (FASTA or .2bit files,\n"
            << "                                       sets, directories of sets) into one .2bit file\n"
            << "\n"
            << "Options may follow the operands of --fetch, --list, --records, --per-record and --2bit; in the\n"
            << "three forms above, after the first operand only an option spelled out whole (-q, --quiet)\n"
            << "is one. -- ends the options. A SET may be named by one of its files (SET.2bpb, .vld, .idx),\n"
            << "or be a .2bit file, read as the set that squashing it makes.\n"
            << "\n"
            << "options:\n"
            << "  -q, --quiet                no timer, progress or statistics lines (errors are still shown)\n"
            << "  -h, --help                 this help\n"
            << "  -V, --version              the version\n"
            << "  --threads N                work on N threads (default: one per online CPU; not with --list);\n"
            << "                             the output is the same for every N\n"
            << "fetch options:\n"
            << "  -r FILE, --regions FILE    regions from FILE, one per line (-: standard input)\n"
            << "  --bed FILE                 regions from a BED file (0-based, half-open)\n"
            << "                             (files in the order given, before the regions of the line)\n"
            << "  --strand                   a BED line whose strand (column 6) is '-' gives the reverse complement\n"
            << "  --name                     a BED line's name (column 4) heads its region, in place of the range\n"
            << "  --bed-headers              BED regions headed name::chrom:begin-end(strand), 0-based: the name\n"
            << "                             with --name, the strand as column 6 has it with --strand\n"
            << "  --mark-strand TYPE         after each header: rc (/rc after reverse complements, the default),\n"
            << "                             no (nothing), sign ((+) or (-)), custom,FORWARD,REVERSE\n"
            << "  -n N, --width N, --length N\n"
            << "                             letters per line (default 60; 0: one line per region);\n"
            << "                             for --records in place of each record's own line width\n"
            << "  --upper                    upper-case A, C, G, T and N only (also for --records), in place of\n"
            << "                             the letters and case the set's extra file keeps\n"
            << "  -i, --reverse-complement   the reverse complement of each region\n"
            << "  -c, --continue             report a bad region and go on (exit 1 at the end)\n"
            << "records options:\n"
            << "  --fai                      with -o FILE: FILE.fai too, the index samtools faidx makes of FILE\n"
            << "  --bgzf                     with -o FILE: FILE as blocked gzip (BGZF), with FILE.fai and FILE.gzi\n"
            << "  --index-files              with -o FILE: from the same read of the set, FILE.fai (FILE.gzi with\n"
            << "                             --bgzf), STEM.dict, STEM.chrom.sizes and STEM.digests, STEM being\n"
            << "                             FILE without .gz and .fa, .fasta, .fna or .fas\n"
            << "dict options (also for --index-files):\n"
            << "  --uri URI                  the UR of every @SQ line (default: file:// and the set's absolute path;\n"
            << "                             with --index-files, FILE's)\n"
            << "options of the forms that read sets:\n"
            << "  -o FILE, --output FILE     write into FILE (whole or not at all; - is standard output)\n"
            << "  --verify                   check the set's files whole against the stamp in its extra file\n"
            << "                             (SET.extra), not only their sizes and inodes\n"
            << "squash options (both squash forms):\n"
            << "  --set-name NAME            the set of the one FILE is TARGETDIR/NAME (default: its file name)\n"
            << "  --no-extra                 write the three set files alone, without SET.extra (case,\n"
            << "                             letters other than ACGTN, whole headers, line width, lengths)\n"
            << "  --genome                   write each input as a genome (TARGETDIR/NAME.genome and the member\n"
            << "                             sets in TARGETDIR/NAME.parts/), whatever its size; a genome is read\n"
            << "                             wherever a set is, by the same name\n"
            << "  --member-limit N           at most N positions in one member set of a genome (default and\n"
            << "                             largest 2147483647); with --2bit, FASTA and .2bit inputs are read\n"
            << "                             in shares of at most N positions, as a genome's members\n"
            << "\n"
            << "Squashing refuses an input that is FASTQ, that holds a NUL byte in its first 64 KiB,\n"
            << "or that is compressed otherwise than with gzip.\n"
            << "Squashing takes a .2bit file (told by its signature) wherever it takes a FASTA file.\n"
            << "Data goes to standard output; timer, progress lines and errors to standard error.\n"
            << "\n"
            << "examples:\n"
            << "  mkdir out && packtool out chr1.fa        makes out/chr1.fa.2bpb, .vld, .extra (and .idx)\n"
            << "  packtool out/chr1.fa > chr1.again.fa     writes the set back as FASTA\n"
            << "  packtool out > sizes.xml                 reports the sets of out/\n"
            << "  packtool --fetch out/chr1.fa chr1:1-100  writes letters 1 to 100 of record chr1\n"
            << "  packtool --list out/chr1.fa              lists the records of the set\n"
            << "  packtool --records out/chr1.fa           writes every record back\n"
            << "  packtool --per-record sets genome.fa.gz  one set per record in sets/\n"
            << "  packtool --2bit genome.2bit genome.fa.gz one .2bit file of every record\n"
            << "  packtool --catalog sets                  a catalog of the sets in sets/\n"
            << "  packtool --genome out hg38.fa.gz         makes the genome out/hg38.fa.gz\n"
            << "\n"
            << "exit status: 0 success; 1 bad command line, bad input or failed output;\n"
            << "255 a DOS-format FASTA input, or a failing clock.\n";
  std::cout.flush();
  return static_cast<bool>(std::cout);
}
