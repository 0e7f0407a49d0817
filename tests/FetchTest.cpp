// The random-access forms end to end: --fetch, --list and --records on the
// bundled sample, on the real FASTA files, against samtools when it is
// installed, and their errors.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/FastaRecords.h"
#include "support/OutputText.h"
#include "support/Peers.h"
#include "support/RunTool.h"

namespace {

const std::string sampleFasta = std::string(EXAMPLES_DIR) + "/sample.fa";

using PlainRecord = ShownRecord;

std::vector<PlainRecord> plainRecords(const std::string& fasta) { return shownRecords(fasta); }

// True for a text that --records gives back byte for byte: in each record
// every sequence line as long as its first (a CR before the line feed not
// counted), but for the last of a stretch that an empty line, a CR LF line
// end, the next header or the end of the text ends.
bool comesBackWhole(const std::string& fasta) {
  if (fasta.empty() || fasta[0] != '>') return false;
  size_t width = 0;
  bool shortLineSeen = false;
  for (size_t start = 0; start < fasta.size();) {
    const size_t end = std::min(fasta.find('\n', start), fasta.size());
    const bool crLf = end < fasta.size() && end > start && fasta[end - 1] == '\r';
    const size_t length = end - start - (crLf ? 1 : 0);
    if (fasta[start] == '>' || start == 0) {
      width = 0;
      shortLineSeen = false;
    } else if (end == start) {
      shortLineSeen = false;  // an empty line ends a stretch
    } else if (shortLineSeen || (width != 0 && length > width)) {
      return false;
    } else {
      if (width == 0) width = length;
      shortLineSeen = !crLf && length < width;
    }
    start = end + 1;
  }
  return true;
}


std::string squashInto(const TempDir& dir, const std::string& input) {
  RunResult r = runPacktool({"-q", dir.path(), input});
  EXPECT_EQ(r.status, 0) << r.err;
  return dir / std::filesystem::path(input).filename().string();
}

// Checks --list, --records and a reverse-complemented region of every record
// of the set made from `input` against the plain reading.
void expectListAndRecords(const std::string& input) {
  SCOPED_TRACE(input);
  TempDir dir;
  const std::string set = squashInto(dir, input);
  const std::string text = readFile(input);
  const std::vector<PlainRecord> plain = plainRecords(text);
  std::string list, upperRecords;
  for (const PlainRecord& r : plain) {
    const size_t valid = r.upper.size() - static_cast<size_t>(std::count(r.upper.begin(), r.upper.end(), 'N'));
    list += r.name + "\t" + std::to_string(r.letters.size()) + "\t" + std::to_string(valid) + "\n";
    upperRecords += fastaLines(r.header.substr(1), r.upper);
  }
  RunResult listed = runPacktool({"--list", set});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, list);
  std::vector<std::string> fetchArgs = {"--fetch", "-i", set};
  std::string fetched;
  for (const PlainRecord& r : plain) {
    const auto sameName = [&r](const PlainRecord& other) { return other.name == r.name; };
    if (r.letters.empty() || std::count_if(plain.begin(), plain.end(), sameName) > 1) continue;  // ambiguous
    const size_t begin = r.letters.size() / 3, end = r.letters.size() - r.letters.size() / 4;
    const std::string region = r.name + ":" + std::to_string(begin + 1) + "-" + std::to_string(end);
    fetchArgs.push_back(region);
    fetched += fastaLines(region + "/rc", reverseComplement(r.letters.substr(begin, end - begin)));
  }
  RunResult regions = runPacktool(fetchArgs);
  EXPECT_EQ(regions.status, 0) << regions.err;
  EXPECT_EQ(regions.out, fetched);
  RunResult upper = runPacktool({"--records", "--upper", "--width", "60", set});
  EXPECT_EQ(upper.status, 0);
  EXPECT_EQ(upper.err, "");
  EXPECT_EQ(upper.out, upperRecords);
  if (comesBackWhole(text)) {
    EXPECT_EQ(runPacktool({"--records", set}).out, text);
  }
}

std::string samtoolsPath() { return peerPath("samtools"); }

}  // namespace

TEST(RecordForms, ListAndRecordsOfTheSample) {
  expectListAndRecords(sampleFasta);
  TempDir dir;
  RunResult listed = runPacktool({"--list", squashInto(dir, sampleFasta)});
  EXPECT_EQ(listed.out, "chrS1\t206\t174\nchrS2\t86\t76\nchrM\t100\t100\n");
}

TEST(RecordForms, ListAndRecordsOfTheRealFiles) {
  if (!std::filesystem::is_directory(REAL_FASTA_DIR)) GTEST_SKIP() << "no real FASTA folder " << REAL_FASTA_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(REAL_FASTA_DIR)) {
    if (entry.path().extension() == ".md") continue;
    const std::string input = readFile(entry.path());
    if (input.substr(0, input.find('\n')).ends_with('\r')) continue;  // the squasher refuses DOS line ends
    expectListAndRecords(entry.path());
  }
}

TEST(Fetch, RegionsOfTheSample) {
  TempDir dir;
  const std::string set = squashInto(dir, sampleFasta);
  const std::vector<PlainRecord> records = plainRecords(readFile(sampleFasta));
  const std::string& s1 = records[0].letters;
  RunResult r = runPacktool({"--fetch", set, "chrS2", "chrS1:5-14", "chrS1:1,00-1,20", "chrS1:200", "chrM:100-999"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fastaLines("chrS2", records[1].letters) + fastaLines("chrS1:5-14", s1.substr(4, 10)) +
                       fastaLines("chrS1:1,00-1,20", s1.substr(99, 21)) + fastaLines("chrS1:200", s1.substr(199)) +
                       fastaLines("chrM:100-999", records[2].letters.substr(99)));
  RunResult reversed = runPacktool({"--fetch", "-i", "--width", "4", set, "chrS1:9-18"});
  EXPECT_EQ(reversed.out, ">chrS1:9-18/rc\nACGT\nACGT\nNN\n");
  RunResult oneLine = runPacktool({"--fetch", "--width", "0", set, "chrM"});
  EXPECT_EQ(oneLine.out, ">chrM\n" + records[2].letters + "\n");
}

TEST(Fetch, RegionAndBedFilesInTheOrderGivenThenTheOperands) {
  TempDir dir;
  const std::string set = squashInto(dir, sampleFasta);
  writeFile(dir / "regions.txt", "chrS2:1-4\n\nchrS2:5-8\r\n");
  writeFile(dir / "regions.bed", "# comment\ntrack name=x\nchrS2\t0\t4\tname\t0\t+\nchrS2\t28\t40\n");
  RunResult r = runPacktool({"--fetch", "--bed", dir / "regions.bed", "--regions", dir / "regions.txt", set, "chrS2:9-9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ">chrS2:1-4\nACGT\n>chrS2:29-40\nTGCAACGTTGCA\n>chrS2:1-4\nACGT\n>chrS2:5-8\nTGCA\n>chrS2:9-9\nA\n");
}

TEST(Fetch, ABadRegionIsOneLineBeforeAnythingOfItIsWritten) {
  TempDir dir;
  const std::string set = squashInto(dir, sampleFasta);
  struct Case {
    std::string region, message;
  };
  const Case cases[] = {
      {"chrX:1-10", "Error in fetch: region 'chrX:1-10': no record named 'chrX'"},
      {"chrX", "Error in fetch: region 'chrX': no record named 'chrX'"},
      {"chrS2:87-90", "Error in fetch: region 'chrS2:87-90': start 87 is past the end of 'chrS2' (86 positions)"},
      {"chrS2:9-8", "Error in fetch: region 'chrS2:9-8': start is after end"},
      {"chrS2:0-8", "Error in fetch: cannot parse region 'chrS2:0-8'"},
      {"chrS2:x-8", "Error in fetch: cannot parse region 'chrS2:x-8'"},
      {"chrS2:1-8-9", "Error in fetch: cannot parse region 'chrS2:1-8-9'"},
      {"chrS2:", "Error in fetch: cannot parse region 'chrS2:'"},
      {"chrS2:-", "Error in fetch: cannot parse region 'chrS2:-'"},
      {"{chrS2}x", "Error in fetch: cannot parse region '{chrS2}x'"},
      {"{chrS2}:5-4", "Error in fetch: region '{chrS2}:5-4': start is after end"},
      // Numbers are shown as written, never as a clamped value.
      {"chrS2:99999999999", "Error in fetch: region 'chrS2:99999999999': start 99999999999 is past the end of 'chrS2' (86 positions)"},
      {"chrS2:18446744073709551617", "Error in fetch: region 'chrS2:18446744073709551617': number too large"},
      {"chrS2:1-18446744073709551617", "Error in fetch: region 'chrS2:1-18446744073709551617': number too large"},
      // Control bytes are not echoed raw, nor are long texts whole.
      {"x\x1b[2J\r\\:1-2", "Error in fetch: region 'x\\x1b[2J\\x0d\\x5c:1-2': no record named 'x\\x1b[2J\\x0d\\x5c'"},
      {std::string(300, 'q'), "Error in fetch: region '" + std::string(200, 'q') + "...': no record named '" +
                                   std::string(200, 'q') + "...'"},
  };
  for (const Case& c : cases) {
    RunResult r = runPacktool({"--fetch", set, "chrS2:1-4", c.region, "chrS2:5-8"});
    EXPECT_EQ(r.status, 1) << c.region;
    EXPECT_EQ(r.out, ">chrS2:1-4\nACGT\n") << c.region;
    EXPECT_EQ(r.err, c.message + "\n");
    RunResult going = runPacktool({"--fetch", "--continue", set, "chrS2:1-4", c.region, "chrS2:5-8"});
    EXPECT_EQ(going.status, 1) << c.region;
    EXPECT_EQ(going.out, ">chrS2:1-4\nACGT\n>chrS2:5-8\nTGCA\n") << c.region;
    EXPECT_EQ(going.err, c.message + "\n");
  }
  const std::pair<std::string, std::string> badBedLines[] = {
      {"chrS2\t4", "cannot parse BED line 'chrS2\t4'"},
      {"chrS2\t4\t99999999999999999999", "BED line 'chrS2\t4\t99999999999999999999': number too large"},
      {"chrS2\t90\t99999999999", "region 'chrS2:91-99999999999': start 91 is past the end of 'chrS2' (86 positions)"},
      {std::string("chrS2\0\t1\t2", 10), "region 'chrS2\\x00:2-2': no record named 'chrS2\\x00'"},
  };
  for (const auto& [line, message] : badBedLines) {
    writeFile(dir / "bad.bed", line + "\n");
    RunResult bed = runPacktool({"--fetch", "--bed", dir / "bad.bed", set});
    EXPECT_EQ(bed.status, 1);
    EXPECT_EQ(bed.err, "Error in fetch: " + message + "\n");
  }
  // An end past the record is clipped, and the header says what was asked.
  writeFile(dir / "long.bed", "chrS2\t80\t99999999999\n");
  EXPECT_EQ(runPacktool({"--fetch", "--bed", dir / "long.bed", set}).out, ">chrS2:81-99999999999\nnnACGT\n");
  // A line longer than a region may be is refused by a prefix, read in bounded memory.
  writeFile(dir / "huge.txt", std::string(3 << 20, 'z') + "\nchrS2:1-4\n");
  RunResult huge = runPacktool({"--fetch", "--continue", "--regions", dir / "huge.txt", set});
  EXPECT_EQ(huge.status, 1);
  EXPECT_EQ(huge.out, ">chrS2:1-4\nACGT\n");
  EXPECT_EQ(huge.err, "Error in fetch: region '" + std::string(200, 'z') + "...': line too long\n");
  // Files that cannot be read are one line, never a raw signal.
  for (const char* option : {"--regions", "--bed"}) {
    RunResult unreadable = runPacktool({"--fetch", option, dir.path(), set});
    EXPECT_EQ(unreadable.status, 1) << option;
    EXPECT_EQ(unreadable.err, "Error in fetch: could not read file " + dir.path() + "\n") << option;
  }
  RunResult missing = runPacktool({"--fetch", "--regions", dir / "none.txt", set});
  EXPECT_EQ(missing.err, "Error in fetch: could not open file " + (dir / "none.txt") + "\n");
  RunResult noSet = runPacktool({"--fetch", dir / "none", "chrS2"});
  EXPECT_EQ(noSet.status, 1);
  EXPECT_EQ(noSet.err, "Error in SquashedSet: could not open file " + (dir / "none.2bpb") + "\n");
}

namespace {
// Squashes one.fa (records a, shared) and two.fa (records b, shared) into `sets`.
void squashTwoSetsSharingAName(const TempDir& inputs, const TempDir& sets) {
  writeFile(inputs / "one.fa", ">a\nACGT\n>shared\nCCCC\n");
  writeFile(inputs / "two.fa", ">b desc\nGGGG\n>shared\nTTTT\n");
  squashInto(sets, inputs / "one.fa");
  squashInto(sets, inputs / "two.fa");
}
}  // namespace

TEST(Fetch, ADirectoryOfSetsAnswersByRecordNameAndRefusesANameInTwoSets) {
  TempDir inputs, sets;
  squashTwoSetsSharingAName(inputs, sets);
  RunResult r = runPacktool({"--fetch", sets.path(), "b:2-3", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ">b:2-3\nGG\n>a\nACGT\n");
  RunResult twice = runPacktool({"--fetch", sets.path(), "shared"});
  EXPECT_EQ(twice.status, 1);
  const std::string inBoth = "is in both " + (sets / "one.fa") + " and " + (sets / "two.fa");
  const std::string inBothOtherOrder = "is in both " + (sets / "two.fa") + " and " + (sets / "one.fa");
  EXPECT_TRUE(twice.err.find(inBoth) != std::string::npos || twice.err.find(inBothOtherOrder) != std::string::npos)
      << twice.err;
  RunResult listed = runPacktool({"--list", sets.path()});
  EXPECT_EQ(listed.status, 0);
  EXPECT_TRUE(listed.out == "a\t4\t4\nshared\t4\t4\nb\t4\t4\nshared\t4\t4\n" ||
              listed.out == "b\t4\t4\nshared\t4\t4\na\t4\t4\nshared\t4\t4\n")
      << listed.out;
}

// Every form of a region names the record the same way: a name in two sets
// of a directory is refused whichever form asks for it, and no set answers.
TEST(Fetch, ANameInTwoSetsIsRefusedInEveryRegionForm) {
  TempDir inputs, sets;
  squashTwoSetsSharingAName(inputs, sets);
  writeFile(inputs / "r.txt", "shared:2-3\n");
  writeFile(inputs / "r.bed", "shared\t1\t3\n");
  const std::vector<std::string> forms[] = {
      {"shared"}, {"shared:2-3"}, {"shared:-3"}, {"{shared}:2-3"}, {"--regions", inputs / "r.txt"}, {"--bed", inputs / "r.bed"}};
  for (const std::vector<std::string>& form : forms) {
    std::vector<std::string> args = {"--fetch"};
    if (form.size() == 2) args.insert(args.end(), form.begin(), form.end());
    args.push_back(sets.path());
    if (form.size() == 1) args.push_back(form[0]);
    RunResult r = runPacktool(args);
    EXPECT_EQ(r.status, 1) << form.back();
    EXPECT_EQ(r.out, "") << form.back();
    EXPECT_NE(r.err.find("': record 'shared' is in both "), std::string::npos) << r.err;
  }
}

// The forms samtools takes beside the usual ones: braces around a name that
// holds ':', an omitted start, and regions read from standard input.
TEST(Fetch, BracedNamesOpenStartsAndRegionsFromStandardInput) {
  TempDir dir;
  writeFile(dir / "in.fa", ">a:b\nACGTACGT\n>c\nGGGGAAAA\n>track1\nTTGG\n>browserA\nCCAA\n");
  const std::string set = squashInto(dir, dir / "in.fa");
  RunResult r = runPacktool({"--fetch", set, "{a:b}:2-3", "{a:b}", "a:b", "c:-3", "{c}", "a:b:7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ">{a:b}:2-3\nCG\n>{a:b}\nACGTACGT\n>a:b\nACGTACGT\n>c:-3\nGGG\n>{c}\nGGGGAAAA\n>a:b:7\nGT\n");
  writeFile(dir / "regions.txt", "c:2-3\n{a:b}:1-2\n");
  RunOptions fromStdin;
  fromStdin.stdinPath = dir / "regions.txt";
  RunResult piped = runPacktool({"--fetch", "--regions", "-", set, "c:8"}, fromStdin);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, ">c:2-3\nGG\n>{a:b}:1-2\nAC\n>c:8\nA\n");
  // Only the words "track" and "browser" followed by a blank begin comments.
  writeFile(dir / "names.bed", "track name=x\nbrowser position c\ntrack1\t0\t2\nbrowserA\t2\t4\n#c\t0\t1\n");
  RunResult bed = runPacktool({"--fetch", "--bed", dir / "names.bed", set});
  EXPECT_EQ(bed.status, 0) << bed.err;
  EXPECT_EQ(bed.out, ">track1:1-2\nTT\n>browserA:3-4\nAA\n");
}

// A directory of more sets than a process may hold mapped at once (three
// mappings a set with an .idx, vm.max_map_count mappings in all): each set is
// mapped only while it is read.
TEST(Fetch, ADirectoryOfManySetsIsListedAndFetchedFrom) {
  // Some 22,000 sets, and no scan kernel is involved.
  if (std::getenv("PACKTOOL_KERNEL")) GTEST_SKIP() << "runs once, in the suite's run without a forced kernel";
  long mostMappings = 65530;
  if (std::FILE* limit = std::fopen("/proc/sys/vm/max_map_count", "r")) {
    if (std::fscanf(limit, "%ld", &mostMappings) != 1) mostMappings = 65530;
    std::fclose(limit);
  }
  const long count = mostMappings / 3 + 500;
  if (count > 200000) GTEST_SKIP() << "vm.max_map_count " << mostMappings << " would need too many sets";
  // In memory where there is a tmpfs: on disk, removing some 67,000 files that have reached the
  // disk took two minutes of waiting (a discard per file on a disk mounted with discard).
  const bool inMemory = access("/dev/shm", W_OK | X_OK) == 0;
  TempDir sets(inMemory ? "/dev/shm" : "/tmp");
  const std::string packed(4, '\0'), regions = std::string("\0\0\0\0\x03\0\0\0", 8);
  for (long i = 0; i < count; ++i) {
    std::string name = "c";
    name += std::to_string(i);
    const std::string base = sets / name;
    writeFile(base + ".2bpb", packed);  // AAAA
    writeFile(base + ".vld", ">" + name + "\n" + regions);
    writeFile(base + ".idx", "0\t>" + name + "\n");
  }
  const std::string last = "c" + std::to_string(count - 1);
  RunResult listed = runPacktool({"--list", sets.path()});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), count);
  EXPECT_NE(listed.out.find(last + "\t4\t4\n"), std::string::npos);
  RunResult fetched = runPacktool({"--fetch", sets.path(), last + ":2-3", "c7"});
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_EQ(fetched.out, ">" + last + ":2-3\nAA\n>c7\nAAAA\n");
}

// A damaged set refuses its directory up front, by name; a directory that
// cannot be read is said to be one.
TEST(Fetch, ADamagedSetOrAnUnreadableDirectoryIsNamed) {
  TempDir inputs, sets;
  writeFile(inputs / "good.fa", ">g\nACGT\n");
  writeFile(inputs / "bad.fa", ">b\nACGT\n");
  squashInto(sets, inputs / "good.fa");
  squashInto(sets, inputs / "bad.fa");
  std::filesystem::remove(sets / "bad.fa.extra");   // damaged in itself, not against a stamp
  writeFile(sets / "bad.fa.vld", ">b\n1234567");  // a partial region record
  RunResult damaged = runPacktool({"--fetch", sets.path(), "g"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "Error in fetch: directory " + sets.path() + " holds a set that cannot be read: damaged file " +
                             (sets / "bad.fa.vld") + "\n");

  if (geteuid() != 0) GTEST_SKIP() << "the unreadable directory is tested as root running as nobody";
  const passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user 'nobody' to run as";
  ASSERT_EQ(chmod(inputs.path().c_str(), 0755), 0);
  std::filesystem::create_directory(inputs / "closed");
  ASSERT_EQ(chmod((inputs / "closed").c_str(), 0700), 0);
  RunOptions asNobody;
  asNobody.uid = static_cast<int>(nobody->pw_uid);
  asNobody.gid = static_cast<int>(nobody->pw_gid);
  for (const char* operation : {"list", "fetch"}) {
    RunResult r = runPacktool({std::string("--") + operation, inputs / "closed", "x"}, asNobody);
    if (std::string(operation) == "list") r = runPacktool({"--list", inputs / "closed"}, asNobody);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Error in ") + operation + ": could not open directory " + (inputs / "closed") + "\n");
  }
}

TEST(Fetch, FailedWritesAreErrors) {
  TempDir dir;
  const std::string set = squashInto(dir, sampleFasta);
  RunOptions toFull;
  toFull.stdoutPath = "/dev/full";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--fetch", set, "chrS1"}, "fetch"}, {{"--list", set}, "list"}, {{"--records", set}, "records"}};
  for (const auto& [args, operation] : cases) {
    RunResult r = runPacktool(args, toFull);
    EXPECT_EQ(r.status, 1) << operation;
    EXPECT_EQ(r.err, "Error in " + operation + ": could not write to standard output\n");
  }
}

// Plain, soft-masked and IUPAC inputs: --fetch gives what samtools faidx
// gives, case and letters included, --upper that in upper case with N for
// every letter other than A, C, G, T, and --list the .fai's first columns.
TEST(Fetch, MatchesSamtoolsByteForByte) {
  const std::string samtools = samtoolsPath();
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed";
  std::mt19937 rng(1222);
  for (const std::string alphabet : {"ACGTACGTNN", "ACGTacgtNNnnACGT", "ACGTRYKMSWBDHVNacgtrykmswbdhvn-*"}) {
    SCOPED_TRACE(alphabet);
    TempDir dir;
    const std::string fasta = wellFormedFasta(rng, 12, alphabet);
    writeFile(dir / "ref.fa", fasta);
    const std::string set = squashInto(dir, dir / "ref.fa");
    const std::vector<PlainRecord> records = plainRecords(fasta);
    std::vector<std::string> regions;
    for (const PlainRecord& r : records) {
      const int length = static_cast<int>(r.letters.size());
      std::uniform_int_distribution<int> start(1, length);
      regions.push_back(r.name);
      for (int k = 0; k < 6; ++k) {
        const int a = start(rng), b = start(rng);
        regions.push_back(r.name + ":" + std::to_string(std::min(a, b)) + "-" + std::to_string(std::max(a, b)));
      }
      regions.push_back(r.name + ":" + std::to_string(length));
      regions.push_back(r.name + ":" + std::to_string(length / 2 + 1) + "-" + std::to_string(length + 50));
      regions.push_back(r.name + ":-" + std::to_string(length / 2 + 1));
      regions.push_back("{" + r.name + "}:" + std::to_string(length / 3 + 1) + "-" + std::to_string(length));
      regions.push_back("{" + r.name + "}");
    }
    std::string regionLines;
    for (const std::string& region : regions) regionLines += region + "\n";
    writeFile(dir / "regions.txt", regionLines);
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
        {{"faidx", dir / "ref.fa"}, {"--fetch", set}},
        {{"faidx", "-i", dir / "ref.fa"}, {"--fetch", "-i", set}},
        {{"faidx", "-n", "17", dir / "ref.fa"}, {"--fetch", "--width", "17", set}},
    };
    for (const auto& [theirs, ours] : runs) {
      std::vector<std::string> theirArgs = theirs, ourArgs = ours;
      theirArgs.insert(theirArgs.end(), regions.begin(), regions.end());
      ourArgs.insert(ourArgs.end(), regions.begin(), regions.end());
      RunResult expected = runProgram(samtools, theirArgs);
      ASSERT_EQ(expected.status, 0) << expected.err;
      RunResult got = runPacktool(ourArgs);
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(got.out, expected.out) << ourArgs[1];
      if (ourArgs[1] != "--fetch") continue;
      // --upper: the same lines, sequence letters upper case, N for any but A, C, G, T.
      std::string upper = expected.out;
      for (size_t line = 0; line < upper.size(); line = upper.find('\n', line) + 1) {
        if (upper[line] == '>') continue;
        for (size_t k = line; upper[k] != '\n'; ++k) {
          const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[k])));
          upper[k] = std::string_view("ACGT").find(c) != std::string_view::npos ? c : 'N';
        }
      }
      ourArgs.insert(ourArgs.begin() + 1, "--upper");
      EXPECT_EQ(runPacktool(ourArgs).out, upper);
    }
    RunResult fromFile = runPacktool({"--fetch", "--regions", dir / "regions.txt", set});
    EXPECT_EQ(fromFile.out, runProgram(samtools, {"faidx", "-r", dir / "regions.txt", dir / "ref.fa"}).out);
    RunOptions fromStdin;
    fromStdin.stdinPath = dir / "regions.txt";
    RunResult fromInput = runPacktool({"--fetch", "--regions", "-", set}, fromStdin);
    EXPECT_EQ(fromInput.out, runProgram(samtools, {"faidx", "-r", "-", dir / "ref.fa"}, fromStdin).out);
    std::string fai;
    for (const std::string& line : splitLines(readFile(dir / "ref.fa.fai"))) {
      const size_t second = line.find('\t', line.find('\t') + 1);
      fai += line.substr(0, second) + "\n";
    }
    std::string listed;
    for (const std::string& line : splitLines(runPacktool({"--list", set}).out)) listed += line.substr(0, line.rfind('\t')) + "\n";
    EXPECT_EQ(listed, fai);
    EXPECT_EQ(runPacktool({"--records", set}).out, fasta);
  }
}

// --records gives back an input of LF line ends, no empty line and one line
// width per record byte for byte, and so do the sets of --per-record, read in
// input order; --width still sets the width.
TEST(RecordForms, RecordsGiveTheirInputBack) {
  std::mt19937 rng(1225);
  std::string tail = wellFormedFasta(rng, 2, "ACGTN");
  for (size_t at = 0; (at = tail.find(">rec", at)) != std::string::npos;) tail.replace(at, 4, ">tail");
  const std::string fasta = wellFormedFasta(rng, 9, "ACGTacgtNNnnRYKMswbdACGT") + ">no sequence at all\n" + tail;
  TempDir dir;
  std::filesystem::create_directories(dir / "sets");
  writeFile(dir / "in.fa", fasta);
  const std::string set = squashInto(dir, dir / "in.fa");
  RunResult whole = runPacktool({"--records", set});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, fasta);
  std::string narrow;
  for (const PlainRecord& r : plainRecords(fasta)) narrow += fastaLines(r.header.substr(1), r.letters, 7);
  EXPECT_EQ(runPacktool({"--records", "--width", "7", set}).out, narrow);
  ASSERT_EQ(runPacktool({"--per-record", "-q", dir / "sets", dir / "in.fa"}).status, 0);
  std::string perRecord;
  for (const PlainRecord& r : plainRecords(fasta)) perRecord += runPacktool({"--records", dir / ("sets/" + r.name)}).out;
  EXPECT_EQ(perRecord, fasta);
}

// Files squashed with --no-extra (as before the extra file) read as they always did.
TEST(RecordForms, ASetWithoutItsExtraFileReadsAsBefore) {
  TempDir dir;
  writeFile(dir / "in.fa", ">a first\nACgtRN\n>b\nACGTNN\n");
  for (bool extras : {false, true}) {
    SCOPED_TRACE(extras);
    RunResult squashed = runPacktool(extras ? std::vector<std::string>{"-q", dir.path(), dir / "in.fa"}
                                            : std::vector<std::string>{"-q", "--no-extra", dir.path(), dir / "in.fa"});
    ASSERT_EQ(squashed.status, 0) << squashed.err;
    ASSERT_EQ(fileExists(dir / "in.fa.extra"), extras);
    const std::string set = dir / "in.fa";
    EXPECT_EQ(runPacktool({"--list", set}).out, extras ? "a\t6\t4\nb\t6\t4\n" : "a\t6\t4\nb\t4\t4\n");
    EXPECT_EQ(runPacktool({"--records", set}).out,
              extras ? ">a first\nACgtRN\n>b\nACGTNN\n" : ">a\nACGTNN\n>b\nACGT\n");
    EXPECT_EQ(runPacktool({"--fetch", set, "a:2-5", "b"}).out,
              extras ? ">a:2-5\nCgtR\n>b\nACGTNN\n" : ">a:2-5\nCGTN\n>b\nACGT\n");
    EXPECT_EQ(runPacktool({"--fetch", "--upper", set, "a:2-5"}).out, ">a:2-5\nCGTN\n");
  }
}

// A set whose extra file is of the first version (no checkpoints, a fixed
// record table), as the squasher wrote it before, reads as it did; squashed
// again its three files are byte for byte the same.
TEST(RecordForms, ASetWithAnExtraFileOfTheFirstVersionReadsAsBefore) {
  const std::string fixture = std::string(TEST_DATA_DIR) + "/old-extras-set/old-extras.fa";
  const std::string fasta = readFile(std::string(TEST_DATA_DIR) + "/old-extras.fa");
  TempDir dir;
  std::filesystem::create_directories(dir / "old");
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"})
    writeFile(dir / (std::string("old/old-extras.fa") + suffix), readFile(fixture + suffix));
  const std::string old = dir / "old/old-extras.fa";  // a copy: its stamp is checked by content
  ASSERT_EQ(readFile(old + ".extra").substr(4, 4), std::string("\x01\0\0\0", 4));
  RunResult records = runPacktool({"--records", old});
  EXPECT_EQ(records.status, 0) << records.err;
  EXPECT_EQ(records.out, fasta);
  const std::string set = squashInto(dir, std::string(TEST_DATA_DIR) + "/old-extras.fa");
  for (const char* suffix : {".2bpb", ".vld", ".idx"}) EXPECT_EQ(readFile(set + suffix), readFile(fixture + suffix)) << suffix;
  std::mt19937 rng(3302);
  std::vector<std::string> regions;
  std::string expected;
  for (const PlainRecord& r : plainRecords(fasta)) {
    if (r.letters.empty()) continue;
    std::uniform_int_distribution<size_t> start(0, r.letters.size() - 1);
    for (int k = 0; k < 40; ++k) {
      const size_t begin = start(rng), end = std::min(r.letters.size(), begin + 1 + rng() % 700);
      regions.push_back(r.name + ":" + std::to_string(begin + 1) + "-" + std::to_string(end));
      expected += fastaLines(regions.back(), r.letters.substr(begin, end - begin));
    }
  }
  for (const std::string& from : {old, set}) {
    std::vector<std::string> args = {"--fetch", from};
    args.insert(args.end(), regions.begin(), regions.end());
    EXPECT_EQ(runPacktool(args).out, expected) << from;
  }
}

// A damaged extra file, a set whose files come from two squashes, a copied
// set, and a name two records hold.
TEST(RecordForms, ChangedDamagedAndAmbiguousSets) {
  TempDir dir, other, copy;
  writeFile(dir / "in.fa", ">alpha one\nACGTacgt\n>beta\nGGGG\n>alpha two\nTTTT\n");
  writeFile(other / "in.fa", ">alpha one\nACGTacgt\n>beta\nCCCC\n>alpha two\nTTTT\n");
  const std::string set = squashInto(dir, dir / "in.fa");
  squashInto(other, other / "in.fa");
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"})
    std::filesystem::copy_file(set + suffix, copy / (std::string("in.fa") + suffix));
  RunResult ambiguous = runPacktool({"--fetch", set, "beta", "alpha:1-4"});
  EXPECT_EQ(ambiguous.status, 1);
  EXPECT_EQ(ambiguous.out, ">beta\nGGGG\n");
  EXPECT_EQ(ambiguous.err, "Error in fetch: region 'alpha:1-4': name 'alpha' names 2 records\n");
  TempDir both;
  writeFile(both / "other.fa", ">gamma\nACGT\n");
  squashInto(both, dir / "in.fa");
  squashInto(both, both / "other.fa");
  RunResult inADirectory = runPacktool({"--fetch", both.path(), "gamma", "alpha"});
  EXPECT_EQ(inADirectory.out, ">gamma\nACGT\n");
  EXPECT_EQ(inADirectory.err, "Error in fetch: region 'alpha': name 'alpha' names 2 records\n");
  RunResult copied = runPacktool({"--fetch", copy / "in.fa", "beta"});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, ">beta\nGGGG\n");
  // The other squash's packed bases, of the same size, renamed in as a squash killed between its renames leaves them.
  std::filesystem::rename(other / "in.fa.2bpb", set + ".2bpb");
  const std::string changed = "Error in SquashedSet: set changed or damaged: " + set + ".2bpb (content differs from the stamp in " + set + ".extra)\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--fetch", set, "beta"}, {"--list", set}, {"--records", set}, {"--fetch", "--verify", set, "beta"}}) {
    RunResult r = runPacktool(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, changed);
  }
  std::string extra = readFile(copy / "in.fa.extra");
  extra.resize(extra.size() - 1);
  writeFile(copy / "in.fa.extra", extra);
  RunResult damaged = runPacktool({"--fetch", copy / "in.fa", "beta"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.out, "");
  EXPECT_EQ(damaged.err, "Error in SquashedSet: set changed or damaged: " + (copy / "in.fa.extra") +
                             " (extra file truncated or extended)\n");
}

// The region file cut while a fetch reads it: the fetch waits in its writes to
// a pipe that is drained only after the cut, and its later regions read runs
// that are no longer there.
TEST(Fetch, ARegionFileCutDuringAFetchIsAnError) {
  TempDir dir;
  std::string sequence;
  for (int i = 0; i < 400000; ++i) sequence += "ACGTNN";  // a run every six positions, output past the 1 MiB buffer
  writeFile(dir / "s.fa", ">s\n" + sequence + "\n");
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "s.fa"}).status, 0);
  std::string regions;
  for (int start = 1; start + 1000 < static_cast<int>(sequence.size()); start += 1000)
    regions += "s:" + std::to_string(start) + "-" + std::to_string(start + 999) + "\n";
  writeFile(dir / "regions.txt", regions);

  const std::string output = dir / "output";
  ASSERT_EQ(mkfifo(output.c_str(), 0666), 0);
  RunOptions toPipe;
  toPipe.stdoutPath = output;
  RunningProgram fetch(PACKTOOL_BIN, {"--fetch", "--regions", dir / "regions.txt", dir / "s.fa"}, toPipe);
  const int pipe = open(output.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  char buffer[4096];
  EXPECT_GT(read(pipe, buffer, 1), 0);  // the set is open and fetching has begun
  const std::string regionFile = dir / "s.fa.vld";
  EXPECT_EQ(truncate(regionFile.c_str(), 0), 0);
  while (read(pipe, buffer, sizeof buffer) > 0) {
  }
  close(pipe);
  RunResult r = fetch.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(lastLine(r.err), "Error in fetch: file changed while reading " + regionFile) << r.err;
}

// BED lines with names and strands ('+', '-', '.' and none): the headers and
// letters that bedtools getfasta gives with -s and -name, every pairing of the
// two, soft-masked and IUPAC letters included.
TEST(Fetch, BedStrandsAndNamesMatchBedtoolsGetfasta) {
  const std::string bedtools = peerPath("bedtools");
  if (bedtools.empty()) GTEST_SKIP() << "bedtools is not installed (Debian bedtools)";
  std::mt19937 rng(3201);
  TempDir dir;
  const std::string fasta = wellFormedFasta(rng, 8, "ACGTacgtNNnnRYKMSWBDHVrykmswbdhv");
  writeFile(dir / "ref.fa", fasta);
  const std::string set = squashInto(dir, dir / "ref.fa");
  std::string bed;
  const char* strands[] = {"+", "-", "."};
  for (const PlainRecord& r : plainRecords(fasta)) {
    std::uniform_int_distribution<size_t> at(0, r.letters.size());
    for (int k = 0; k < 8; ++k) {
      const size_t a = at(rng), b = at(rng);
      bed += r.name + "\t" + std::to_string(std::min(a, b)) + "\t" + std::to_string(std::max(a, b)) + "\tfeature" +
             std::to_string(k) + "\t0\t" + strands[k % 3] + "\n";
    }
  }
  writeFile(dir / "regions.bed", bed);
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> runs = {
      {{}, {}}, {{"-s"}, {"--strand"}}, {{"-name"}, {"--name"}}, {{"-s", "-name"}, {"--strand", "--name"}}};
  for (const auto& [theirs, ours] : runs) {
    std::vector<std::string> theirArgs = {"getfasta", "-fi", dir / "ref.fa", "-bed", dir / "regions.bed"};
    theirArgs.insert(theirArgs.end(), theirs.begin(), theirs.end());
    std::vector<std::string> ourArgs = {"--fetch", "--width", "0", "--bed-headers", "--bed", dir / "regions.bed", set};
    ourArgs.insert(ourArgs.end(), ours.begin(), ours.end());
    const RunResult expected = runProgram(bedtools, theirArgs);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const RunResult got = runPacktool(ourArgs);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, expected.out) << ourArgs.back();
  }
  // Without --bed-headers: the samtools-style range, or the name, with the strand mark.
  writeFile(dir / "short.bed", "rec1\t2\t6\tgeneA\t0\t-\nrec1\t2\t6\tgeneB\t0\t+\nrec1\t2\t6\n");
  const std::string letters = plainRecords(fasta)[1].letters.substr(2, 4);
  const RunResult named = runPacktool({"--fetch", "--bed", dir / "short.bed", "--strand", "--name", set});
  EXPECT_EQ(named.out, ">geneA/rc\n" + reverseComplement(letters) + "\n>geneB\n" + letters + "\n>rec1:3-6\n" + letters + "\n");
  const RunResult signs = runPacktool({"--fetch", "--bed", dir / "short.bed", "--strand", "--mark-strand", "sign", set});
  EXPECT_EQ(signs.out, ">rec1:3-6(-)\n" + reverseComplement(letters) + "\n>rec1:3-6(+)\n" + letters + "\n>rec1:3-6(+)\n" +
                           letters + "\n");
  // A bad line is named by its range whatever heads it.
  writeFile(dir / "bad.bed", "nothere\t2\t6\tgeneA\t0\t-\n");
  const RunResult bad = runPacktool({"--fetch", "--bed", dir / "bad.bed", "--name", set});
  EXPECT_EQ(bad.err, "Error in fetch: region 'nothere:3-6': no record named 'nothere'\n");
}

// samtools' spellings: --mark-strand of each type, -c, --length and -r.
TEST(Fetch, SamtoolsSpellingsGiveWhatSamtoolsGives) {
  const std::string samtools = samtoolsPath();
  if (samtools.empty()) GTEST_SKIP() << "samtools is not installed";
  std::mt19937 rng(3202);
  TempDir dir;
  const std::string fasta = wellFormedFasta(rng, 4, "ACGTacgtNRY");
  writeFile(dir / "ref.fa", fasta);
  writeFile(dir / "regions.txt", "rec0:1-5\nrec2:3-30\nrec3\n");
  const std::string set = squashInto(dir, dir / "ref.fa");
  for (const std::string mark : {"rc", "no", "sign", "custom,<fw>,<rv>"}) {
    for (const bool reverse : {false, true}) {
      std::vector<std::string> args = {"--mark-strand", mark, "--length", "7", "-r", dir / "regions.txt"};
      if (reverse) args.push_back("-i");
      std::vector<std::string> theirs = {"faidx", dir / "ref.fa"}, ours = {"--fetch", set};
      theirs.insert(theirs.end(), args.begin(), args.end());
      ours.insert(ours.end(), args.begin(), args.end());
      const RunResult expected = runProgram(samtools, theirs);
      ASSERT_EQ(expected.status, 0) << expected.err;
      EXPECT_EQ(runPacktool(ours).out, expected.out) << mark << reverse;
    }
  }
  const RunResult going = runPacktool({"--fetch", "-c", set, "nothere", "rec0:1-3"});
  EXPECT_EQ(going.status, 1);
  EXPECT_EQ(going.out, runProgram(samtools, {"faidx", dir / "ref.fa", "rec0:1-3"}).out);
}

// --records SET NAME...: the records of these names whole, in set order, as
// seqkit grep -p gives them; a name of no record is refused before anything is written.
TEST(RecordForms, RecordsByNameAreWholeRecordsAsSeqkitGrepGivesThem) {
  TempDir dir;
  std::mt19937 rng(3203);
  const std::string fasta = wellFormedFasta(rng, 9, "ACGTacgtNRY");
  writeFile(dir / "ref.fa", fasta);
  const std::string set = squashInto(dir, dir / "ref.fa");
  const std::vector<PlainRecord> records = plainRecords(fasta);
  const size_t start3 = fasta.find(">rec3"), start4 = fasta.find(">rec4");
  EXPECT_EQ(runPacktool({"--records", set, "rec3"}).out, fasta.substr(start3, start4 - start3));
  const RunResult missing = runPacktool({"--records", set, "rec3", "rec99"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error in records: no record named 'rec99'\n");
  const std::string seqkit = peerPath("seqkit");
  if (seqkit.empty()) GTEST_SKIP() << "seqkit is not installed (Debian seqkit)";
  const RunResult expected = runProgram(seqkit, {"grep", "-w", "60", "-p", "rec7", "-p", "rec2", dir / "ref.fa"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  EXPECT_EQ(runPacktool({"--records", "--width", "60", set, "rec7", "rec2"}).out, expected.out);
}

// Names are those of FASTA indexes wherever a name is told: the repeated-name
// warning, --list and --per-record's sets; an empty input gives nothing back.
TEST(RecordForms, BlanksAfterTheMarkAreSkippedAndAnEmptyInputGivesNothingBack) {
  TempDir dir;
  std::filesystem::create_directories(dir / "sets");
  writeFile(dir / "blank.fa", ">  foo x\nACGT\n> bar\nGG\n>\tbar two\nTT\n");
  const RunResult squashed = runPacktool({dir.path(), dir / "blank.fa"});
  ASSERT_EQ(squashed.status, 0) << squashed.err;
  EXPECT_NE(squashed.err.find("Warning in squash: name 'bar' names 2 records\n"), std::string::npos) << squashed.err;
  EXPECT_EQ(runPacktool({"--list", dir / "blank.fa"}).out, "foo\t4\t4\nbar\t2\t2\nbar\t2\t2\n");
  EXPECT_EQ(runPacktool({"--fetch", dir / "blank.fa", "foo:2-3"}).out, ">foo:2-3\nCG\n");
  writeFile(dir / "two.fa", ">  foo x\nACGT\n> bar\nGG\n");
  ASSERT_EQ(runPacktool({"--per-record", "-q", dir / "sets", dir / "two.fa"}).status, 0);
  EXPECT_EQ(filesIn(dir / "sets"), (std::vector<std::string>{"bar.2bpb", "bar.extra", "bar.vld", "foo.2bpb",
                                                             "foo.extra", "foo.vld"}));
  writeFile(dir / "empty.fa", "");
  ASSERT_EQ(runPacktool({"-q", dir.path(), dir / "empty.fa"}).status, 0);
  const RunResult records = runPacktool({"--records", dir / "empty.fa"});
  EXPECT_EQ(records.status, 0) << records.err;
  EXPECT_EQ(records.out, "");
}
