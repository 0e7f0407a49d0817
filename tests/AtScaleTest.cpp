// Squashing many genomes as doc/at-scale.md shows: the recipe for one machine
// (one packtool process per input, run side by side by xargs -P) gives the same
// sets as squashing the inputs one after another, and the Snakemake workflow
// in examples/workflow gives what packtool gives by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ExtraFiles.h"
#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;

// The recipe as doc/at-scale.md gives it, run from `dir` with the built packtool on PATH.
const char* const parallelRecipe = "mkdir -p sets\nprintf '%s\\0' genomes/*.fa | xargs -0 -n 1 -P 4 packtool -q sets\n";
const char* const sequentialRun = "mkdir -p one-by-one\nfor f in genomes/*.fa; do packtool -q one-by-one \"$f\" || exit 1; done\n";

RunResult runShell(const std::string& dir, const std::string& script) {
  const std::string toolDir = fs::path(PACKTOOL_BIN).parent_path().string();
  return runProgram("/bin/sh", {"-c", "cd \"$1\" && PATH=\"$2:$PATH\" && " + script, "sh", dir, toolDir});
}

std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    files[name] = withoutFilePlaces(name, readFile(entry.path()));
  }
  return files;
}

void writeGenomes(const TempDir& dir, int count) {
  fs::create_directory(dir / "genomes");
  for (int i = 0; i < count; ++i) {
    std::string text = ">g" + std::to_string(i) + " genome\n";
    for (int line = 0; line < 20 + 7 * i; ++line) text += line % 5 == i % 5 ? "ACGTNNNNacgtTTGA\n" : "GATTACACCGGTTAAC\n";
    if (i % 2) text += ">plasmid" + std::to_string(i) + "\nCCCCGGGGNNAATT\n";
    writeFile(dir / ("genomes/g" + std::to_string(i) + ".fa"), text);
  }
}

TEST(AtScale, XargsRecipeGivesTheSetsOfASequentialRun) {
  TempDir dir;
  writeGenomes(dir, 9);
  RunResult parallel = runShell(dir.path(), parallelRecipe);
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  EXPECT_EQ(parallel.out, "");
  EXPECT_EQ(parallel.err, "");  // -q: nothing but errors
  RunResult sequential = runShell(dir.path(), sequentialRun);
  ASSERT_EQ(sequential.status, 0) << sequential.err;

  const auto sets = contentsOf(dir / "sets");
  EXPECT_EQ(sets.size(), 9u * 3 + 4);  // .2bpb, .vld and .extra each, .idx for the four with two records
  EXPECT_EQ(sets, contentsOf(dir / "one-by-one"));
}

TEST(AtScale, OneFailingInputShowsInTheExitStatusAndSparesTheOthers) {
  TempDir dir;
  writeGenomes(dir, 3);
  fs::create_directory(dir / "genomes/folder.fa");  // not a regular file: exit status 1
  RunResult parallel = runShell(dir.path(), parallelRecipe);
  EXPECT_EQ(parallel.status, 123) << parallel.err;  // xargs: some command exited 1 to 125
  EXPECT_EQ(parallel.err, "Error in squash: not a regular file genomes/folder.fa\n");
  for (const char* name : {"g0.fa.vld", "g1.fa.vld", "g2.fa.vld"}) EXPECT_TRUE(fileExists(dir / "sets/" + name));
}

// --- The Snakemake workflow (examples/workflow) ---

bool snakemakeInstalled() { return runProgram("/bin/sh", {"-c", "command -v snakemake"}).status == 0; }

// Runs the workflow with its own config.yaml from `dir`, where Snakemake keeps
// its state (.snakemake/) and finds genomes/; packtool is the built one, given
// by the setting's path, not found on PATH.
RunResult runWorkflow(const TempDir& dir, const std::string& moreOptions = "") {
  const std::string snakefile = std::string(EXAMPLES_DIR) + "/workflow/Snakefile";
  return runProgram("/bin/sh", {"-c",
                                "cd \"$1\" && XDG_CACHE_HOME=\"$1/.cache\" exec snakemake --quiet -s \"$2\" --cores 4 "
                                "--config packtool=\"$3\" threads=2 " + moreOptions,
                                "sh", dir.path(), snakefile, PACKTOOL_BIN});
}

// The workflow's inputs by NAME: the multi-record and single-record genomes of
// writeGenomes, and a gzip file of varied records (lower case, a record without
// sequence, headers with tabs) under a suffix other than .fa.
const std::map<std::string, std::string> workflowInputs = {
    {"g0", "g0.fa"}, {"g1", "g1.fa"}, {"g2", "g2.fa"}, {"varied", "varied.fasta.gz"}};

void writeWorkflowInputs(const TempDir& dir) {
  writeGenomes(dir, 3);
  writeFile(dir / "genomes/varied.fasta.gz", gzipMember(variedFasta()));
}

// A per-record folder as the comparison sees it: without Snakemake's marker.
std::map<std::string, std::string> comparableSets(const std::string& folder) {
  auto files = contentsOf(folder);
  files.erase(".snakemake_timestamp");
  return files;
}

// The chrom.sizes a `--list` output makes: name and length, largest first, then by name.
std::string chromSizesOf(const std::string& listing) {
  std::vector<std::pair<long, std::string>> rows;
  std::istringstream lines(listing);
  std::string name, length, valid;
  while (std::getline(lines, name, '\t') && std::getline(lines, length, '\t') && std::getline(lines, valid))
    rows.emplace_back(-std::stol(length), name);
  std::sort(rows.begin(), rows.end());
  std::string sizes;
  for (const auto& [negatedLength, recordName] : rows) sizes += recordName + "\t" + std::to_string(-negatedLength) + "\n";
  return sizes;
}

// The summary line of one input squashed by hand into `folder`: the record and
// valid-base counts from `--list`, the base count from the closing statistics
// line, the bytes of the set files.
std::string summaryLineOf(const std::string& name, const std::string& input, const std::string& folder,
                          const std::string& stats, const std::string& listing) {
  long records = 0, valid = 0;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line); ++records) valid += std::stol(line.substr(line.rfind('\t') + 1));
  long sets = -1, bases = -1;
  std::sscanf(stats.substr(stats.rfind("squash: ")).c_str(), "squash: %ld sets, %ld bases", &sets, &bases);
  EXPECT_EQ(sets, records) << stats;
  uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
  return name + "\t" + input + "\t" + std::to_string(records) + "\t" + std::to_string(bases) + "\t" +
         std::to_string(valid) + "\t" + std::to_string(bytes) + "\n";
}

std::map<std::string, fs::file_time_type> modificationTimesUnder(const std::string& folder) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) times[entry.path().string()] = entry.last_write_time();
  return times;
}

TEST(AtScale, SnakemakeWorkflowGivesWhatPacktoolGivesByHandAndASecondRunDoesNothing) {
  if (!snakemakeInstalled()) GTEST_SKIP() << "snakemake is not installed (Debian: snakemake)";
  TempDir dir;
  writeWorkflowInputs(dir);
  RunResult first = runWorkflow(dir, "layout=per-record");
  ASSERT_EQ(first.status, 0) << first.err;

  std::string summary = "name\tinput\trecords\tbases\tvalid_bases\tset_bytes\n";
  for (const auto& [name, file] : workflowInputs) {
    SCOPED_TRACE(name);
    const std::string input = "genomes/" + file, byHand = dir / ("by-hand/" + name);
    fs::create_directories(byHand);
    RunResult squash = runPacktool({"--per-record", "--threads", "1", byHand, dir / input});
    ASSERT_EQ(squash.status, 0) << squash.err;
    RunResult listing = runPacktool({"--list", byHand});
    ASSERT_EQ(listing.status, 0) << listing.err;

    EXPECT_EQ(comparableSets(dir / ("results/sets/" + name)), comparableSets(byHand));
    EXPECT_EQ(readFile(dir / ("results/stats/" + name + ".txt")), squash.err);
    EXPECT_EQ(readFile(dir / ("results/sizes/" + name + ".chrom.sizes")), chromSizesOf(listing.out));
    RunResult twoBit = runPacktool({"--2bit", byHand + ".2bit", dir / input});
    ASSERT_EQ(twoBit.status, 0) << twoBit.err;
    EXPECT_EQ(readFile(dir / ("results/2bit/" + name + ".2bit")), readFile(byHand + ".2bit"));
    summary += summaryLineOf(name, input, byHand, squash.err, listing.out);
  }
  EXPECT_EQ(readFile(dir / "results/summary.tsv"), summary);

  const auto before = modificationTimesUnder(dir / "results");
  RunResult second = runWorkflow(dir, "layout=per-record");
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("Nothing to be done"), std::string::npos) << second.err;
  EXPECT_EQ(modificationTimesUnder(dir / "results"), before);
}

// By default each input becomes one genome, whatever its record names: the
// records, lengths and .2bit of the input, and its totals in the summary.
TEST(AtScale, SnakemakeWorkflowMakesOneGenomePerInput) {
  if (!snakemakeInstalled()) GTEST_SKIP() << "snakemake is not installed (Debian: snakemake)";
  TempDir dir;
  writeWorkflowInputs(dir);
  const std::string reads = ">m54006/123/ccs\nACGTACGT\n>m54006/124/ccs\nGGNNCC\n";
  writeFile(dir / "genomes/reads.fa", reads);
  RunResult run = runWorkflow(dir);
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> inputs = workflowInputs;
  inputs["reads"] = "reads.fa";
  for (const auto& [name, file] : inputs) {
    SCOPED_TRACE(name);
    const std::string genome = dir / ("results/sets/" + name + "/" + name);
    EXPECT_TRUE(fs::exists(genome + ".genome"));
    TempDir byHand;
    ASSERT_EQ(runPacktool({"-q", byHand.path(), dir / ("genomes/" + file)}).status, 0);
    const std::string set = byHand / file;
    EXPECT_EQ(runPacktool({"--list", genome}).out, runPacktool({"--list", set}).out);
    EXPECT_TRUE(runPacktool({"--records", genome}).out == runPacktool({"--records", set}).out);
  }
  EXPECT_EQ(runPacktool({"--records", dir / "results/sets/reads/reads"}).out, reads);
  const std::string summary = readFile(dir / "results/summary.tsv");
  EXPECT_NE(summary.find("reads\tgenomes/reads.fa\t2\t14\t12\t"), std::string::npos) << summary;
}

// A failing input does not stop the others (the workflow keeps going unless
// its config says not to), leaves nothing of itself, and shows in the status.
TEST(AtScale, SnakemakeWorkflowGoesOnPastAFailingInputLeavingNothingOfItAndCompletesOnceItIsGone) {
  if (!snakemakeInstalled()) GTEST_SKIP() << "snakemake is not installed (Debian: snakemake)";
  TempDir dir;
  writeGenomes(dir, 2);
  writeFile(dir / "genomes/reads.fa", "@r1\nACGT\n+\nIIII\n");
  // One squash at a time (two cores, two threads each) and the greedy
  // scheduler: which jobs ran beside the failing one, chosen by Snakemake's
  // ILP solver under its own 10 s timeout, is then no longer a matter of
  // timing (a run of Snakemake 7 that keeps going and stops with jobs left
  // when a job fails among others is its issue 1687, "happens randomly").
  RunResult failed = runWorkflow(dir, "--cores 2 --scheduler greedy");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("Error in squash: not FASTA (looks like FASTQ) genomes/reads.fa\n"), std::string::npos)
      << failed.err;
  for (const char* absent : {"results/sets/reads", "results/sets/.reads.partial", "results/stats/reads.txt",
                             "results/summary.tsv"})
    EXPECT_FALSE(fs::exists(dir / absent)) << absent;
  for (const char* done : {"results/sizes/g0.chrom.sizes", "results/sizes/g1.chrom.sizes"})
    EXPECT_TRUE(fs::exists(dir / done)) << done;

  fs::remove(dir / "genomes/reads.fa");
  RunResult retried = runWorkflow(dir);
  ASSERT_EQ(retried.status, 0) << retried.err;
  const std::string summary = readFile(dir / "results/summary.tsv");
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 3) << summary;  // the heading, g0 and g1
}

}  // namespace
