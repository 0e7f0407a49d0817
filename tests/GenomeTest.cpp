// Genomes: one input of any size squashed into member sets of whole records
// and a manifest, read back wherever a set is read. Member sets are made
// small with --member-limit, so that several members come of a small input.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Misc/Genome.h"
#include "Misc/GenomeManifest.h"
#include "support/ExtraFiles.h"
#include "support/FastaRecords.h"
#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;

RunResult packtool(const std::vector<std::string>& args) { return runPacktool(args); }

// Squashes `input` into the genome out/NAME with members of at most `limit` positions.
void squashGenome(const std::string& out, const std::string& input, const std::string& limit) {
  const RunResult r = packtool({"-q", "--genome", "--member-limit", limit, out, input});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.err, "");
}

Genome openGenome(const std::string& path) { return Genome(path); }

// The texts of each member's records joined: what that member was squashed from.
std::vector<std::string> memberTexts(const std::string& text, const Genome& genome) {
  const std::vector<SplitRecord> records = splitRecords(text);
  EXPECT_EQ(records.size(), genome.recordCount());
  std::vector<std::string> texts(genome.memberCount());
  for (size_t i = 0; i < records.size() && i < genome.recordCount(); ++i) {
    EXPECT_EQ(records[i].name, genome.record(i).name);
    texts[genome.record(i).member] += records[i].text;
  }
  return texts;
}

}  // namespace

// Each member is the set the default form makes of its records alone, the
// members share the records out in input order under the limit, and every
// reader answers for the genome as for the one set of the whole input.
TEST(Genome, MembersAreTheSetsOfTheirRecordsAndReadersAnswerAsForOneSet) {
  TempDir dir, whole;
  const std::string text = variedFasta();
  writeFile(dir / "in.fa", text);
  writeFile(dir / "in.fa.gz", blockedGzip(text, 3000));
  ASSERT_EQ(packtool({"-q", whole.path(), dir / "in.fa"}).status, 0);
  const std::string set = whole / "in.fa";
  const RunResult setList = packtool({"--list", set}), setRecords = packtool({"--records", set});
  const RunResult setFetch = packtool({"--fetch", set, "-i", "chrM:5-80", "chr2:1-3", "last"});
  ASSERT_EQ(packtool({"--2bit", dir / "set.2bit", set}).status, 0);

  struct Case {
    const char* input;
    const char* limit;
    bool severalMembers;
  };
  for (const Case c : {Case{"in.fa", "2147483647", false}, Case{"in.fa", "130000", true},
                       Case{"in.fa.gz", "130000", true}, Case{"in.fa", "1", false}}) {
    SCOPED_TRACE(std::string(c.input) + " limit " + c.limit);
    TempDir out;
    const RunResult r = packtool({"-q", "--genome", "--member-limit", c.limit, out.path(), dir / c.input});
    if (std::string(c.limit) == "1") {  // every record of the fixture is longer
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Error in squash: record '"), std::string::npos) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_TRUE(filesIn(out.path()).empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string genomePath = out / c.input;
    const Genome genome = openGenome(genomePath);
    EXPECT_EQ(genome.memberCount() > 1, c.severalMembers) << genome.memberCount();
    const std::vector<std::string> texts = memberTexts(text, genome);
    for (size_t m = 0; m < genome.memberCount(); ++m) {
      EXPECT_LE(genome.member(m).size(), std::stoull(c.limit));
      TempDir alone;
      writeFile(alone / "member", texts[m]);
      ASSERT_EQ(packtool({"-q", alone.path(), alone / "member"}).status, 0);
      for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"}) {
        const std::string name = std::string("member") + suffix;
        EXPECT_EQ(fileExists(genome.memberBasePath(m) + suffix), fileExists(alone / name)) << m << suffix;
        if (!fileExists(alone / name)) continue;
        EXPECT_TRUE(withoutFilePlaces(name, readFile(genome.memberBasePath(m) + suffix)) ==
                    withoutFilePlaces(name, readFile(alone / name)))
            << m << suffix;
      }
    }
    EXPECT_EQ(packtool({"--list", genomePath}).out, setList.out);
    // The dictionary names the genome, as it names the set of the whole input.
    std::string setDict = packtool({"--dict", set}).out;
    for (size_t at = 0; (at = setDict.find("UR:file://" + set, at)) != std::string::npos; at += genomePath.size())
      setDict.replace(at + 10, set.size(), genomePath);
    EXPECT_EQ(packtool({"--dict", genomePath}).out, setDict);
    EXPECT_EQ(packtool({"--list", out.path()}).out, setList.out);
    // Large texts: compared, not printed.
    EXPECT_TRUE(packtool({"--records", genomePath}).out == setRecords.out);
    EXPECT_TRUE(packtool({"--records", out / (std::string(c.input) + ".genome")}).out == setRecords.out);
    EXPECT_TRUE(packtool({"--fetch", genomePath, "-i", "chrM:5-80", "chr2:1-3", "last"}).out == setFetch.out);
    EXPECT_TRUE(packtool({"--fetch", out.path(), "-i", "chrM:5-80", "chr2:1-3", "last"}).out == setFetch.out);
    ASSERT_EQ(packtool({"--2bit", out / "g.2bit", genomePath}).status, 0);
    EXPECT_TRUE(readFile(out / "g.2bit") == readFile(dir / "set.2bit"));
    // Straight from the input, a member's share at a time.
    ASSERT_EQ(packtool({"--2bit", out / "f.2bit", "--member-limit", c.limit, dir / c.input}).status, 0);
    EXPECT_TRUE(readFile(out / "f.2bit") == readFile(dir / "set.2bit"));
    std::filesystem::remove(out / "f.2bit");
    // A genome is its manifest and its members: nothing else is left beside them.
    std::vector<std::string> expected{"g.2bit", std::string(c.input) + ".genome", std::string(c.input) + ".parts"};
    EXPECT_EQ(filesIn(out.path()), expected);
  }
}

// A .2bit input is shared out by record as a text is, and the genome written
// back as .2bit is that file again.
TEST(Genome, ATwoBitInputGivesTheSameFileBack) {
  TempDir dir;
  writeFile(dir / "in.fa", variedFasta());
  ASSERT_EQ(packtool({"--2bit", dir / "in.2bit", dir / "in.fa"}).status, 0);
  squashGenome(dir.path(), dir / "in.2bit", "130000");
  EXPECT_GT(openGenome(dir / "in.2bit").memberCount(), 1u);
  ASSERT_EQ(packtool({"--2bit", dir / "again.2bit", dir / "in.2bit"}).status, 0);
  EXPECT_TRUE(readFile(dir / "again.2bit") == readFile(dir / "in.2bit"));
}

// A genome replaces a set of its name and a set a genome; a new genome
// replaces the old one whole, its old members gone.
TEST(Genome, EachSquashReplacesWhatWasThereWhole) {
  TempDir dir, out;
  writeFile(dir / "x.fa", ">a\nACGT\n>b\nGGGG\n>c\nTT\n");
  ASSERT_EQ(packtool({"-q", out.path(), dir / "x.fa"}).status, 0);
  squashGenome(out.path(), dir / "x.fa", "4");
  EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"x.fa.genome", "x.fa.parts"}));
  EXPECT_EQ(filesIn(out / "x.fa.parts").size(), 9u);  // three members of one record: no .idx
  writeFile(dir / "x.fa", ">a\nAAAA\n>b\nCC\n");
  squashGenome(out.path(), dir / "x.fa", "8");
  EXPECT_EQ(filesIn(out / "x.fa.parts").size(), 4u);
  EXPECT_EQ(packtool({"--records", out / "x.fa"}).out, ">a\nAAAA\n>b\nCC\n");
  ASSERT_EQ(packtool({"-q", out.path(), dir / "x.fa"}).status, 0);
  EXPECT_EQ(filesIn(out.path()), (std::vector<std::string>{"x.fa.2bpb", "x.fa.extra", "x.fa.idx", "x.fa.vld"}));
}

// A member replaced or changed behind the manifest is refused, never read
// as part of the genome; so is a manifest damaged in any byte.
TEST(Genome, AMemberOrManifestChangedBehindTheGenomeIsRefused) {
  TempDir dir, out;
  writeFile(dir / "x.fa", ">a\nACGT\n>b\nGGGG\n");
  squashGenome(out.path(), dir / "x.fa", "4");
  const Genome genome = openGenome(out / "x.fa");
  ASSERT_EQ(genome.memberCount(), 2u);
  const std::string member = genome.memberBasePath(1);
  // The second member swapped for the set of another record of the same name.
  writeFile(dir / "b.fa", ">b\nTTTT\n");
  ASSERT_EQ(packtool({"-q", dir.path(), dir / "b.fa"}).status, 0);
  for (const char* suffix : {".2bpb", ".vld", ".extra"}) fs::copy_file(dir / (std::string("b.fa") + suffix), member + suffix, fs::copy_options::overwrite_existing);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--fetch", out / "x.fa", "b"}, {"--records", out / "x.fa"}, {"--list", out.path()}}) {
    const RunResult r = packtool(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("genome changed or damaged"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("TTTT"), std::string::npos);
  }
  const std::string manifest = readFile(out / "x.fa.genome");
  for (size_t at : {size_t{0}, manifest.size() / 2, manifest.size() - 2}) {
    std::string damaged = manifest;
    damaged[at] ^= 1;
    writeFile(out / "x.fa.genome", damaged);
    const RunResult r = packtool({"--list", out / "x.fa"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error in Genome: damaged file"), std::string::npos) << r.err;
  }
}

// Killed at any moment, a squash leaves the old genome readable as it was;
// the next squash of it clears what the killed one left.
TEST(Genome, AKilledSquashLeavesTheOldGenome) {
  TempDir dir, out;
  std::string big;
  for (int r = 0; r < 40; ++r) big += ">r" + std::to_string(r) + "\n" + std::string(200000, "ACGT"[r % 4]) + "\n";
  writeFile(dir / "x.fa", ">old\nACGT\n");
  squashGenome(out.path(), dir / "x.fa", "1000000");
  writeFile(dir / "x.fa", big);
  for (long delayMs : {0L, 2L, 5L, 10L, 20L, 40L}) {
    RunningProgram squash(PACKTOOL_BIN, {"--genome", "--member-limit", "400000", "--threads", "1", out.path(), dir / "x.fa"});
    const timespec pause{0, delayMs * 1000000};
    nanosleep(&pause, nullptr);
    squash.sendSignal(SIGKILL);
    const RunResult killed = squash.finish();
    const std::string records = packtool({"--records", out / "x.fa"}).out;
    // Killed after its manifest went in place, the squash has made the new genome.
    EXPECT_TRUE(records == ">old\nACGT\n" || records == big) << delayMs << killed.err;
    if (records == big) break;
  }
  squashGenome(out.path(), dir / "x.fa", "400000");
  EXPECT_TRUE(packtool({"--records", out / "x.fa"}).out == big);
  EXPECT_EQ(filesIn(out / "x.fa.parts").size(), 4u * openGenome(out / "x.fa").memberCount());
}

TEST(Genome, OptionsOfTheGenomeBelongToTheSquashForm) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--per-record", "--genome", "out", "x.fa"}, {"--genome", "set"}, {"--member-limit", "0", "out", "x.fa"},
           {"--list", "--genome", "set"}}) {
    const RunResult r = packtool(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find("Try 'packtool --help'"), std::string::npos) << r.err;
  }
}

TEST(GenomeManifest, EncodesAndParsesBackAndRefusesWhatIsNotWhole) {
  GenomeManifest manifest;
  manifest.members = {{"x.parts/a.1", 4, 1, 32, 2, 11, 3, 4}, {"x.parts/a.2", 8, 5, 13, 6, 0, 0, 7}};
  manifest.records = {{"chr1", 12, 0, 0}, {"m54006/123/ccs", 4, 0, 1}, {"c", 22, 1, 0}};
  const std::string text = encodeGenomeManifest(manifest);
  std::string why;
  EXPECT_EQ(parseGenomeManifest(text, why), manifest) << why;
  EXPECT_FALSE(parseGenomeManifest(text.substr(0, text.size() - 1), why));
  EXPECT_FALSE(parseGenomeManifest(text + "x", why));
  struct Bad {
    const char* what;
    void (*spoil)(GenomeManifest&);
  };
  for (const Bad bad : {Bad{"path out of the folder", [](GenomeManifest& m) { m.members[0].path = "../a"; }},
                        Bad{"absolute path", [](GenomeManifest& m) { m.members[0].path = "/a"; }},
                        Bad{"name with a blank", [](GenomeManifest& m) { m.records[0].name = "a b"; }},
                        Bad{"record skipped", [](GenomeManifest& m) { m.records[1].record = 2; }},
                        Bad{"member without records", [](GenomeManifest& m) { m.records[2].member = 0, m.records[2].record = 2; }},
                        Bad{"members out of order", [](GenomeManifest& m) { m.records[0].member = 1; }}}) {
    GenomeManifest spoilt = manifest;
    bad.spoil(spoilt);
    EXPECT_FALSE(validGenomeManifest(spoilt, why)) << bad.what;
  }
}

// A folder's catalog answers --list and --fetch as the folder itself does,
// sets and genomes alike; a folder changed behind it is read set by set, and
// a set replaced in place (the folder unchanged) is refused, never read.
TEST(FolderCatalog, AnswersAsTheFolderAndNeverFromAStaleOne) {
  TempDir dir, out;
  for (const char* name : {"a", "b", "c"})
    writeFile(dir / (std::string(name) + ".fa"), std::string(">") + name + "1\nACGTNNacgt\n>" + name + "2\nGGGG\n>dup\nT\n");
  for (const char* name : {"a", "b"}) ASSERT_EQ(packtool({"-q", out.path(), dir / (std::string(name) + ".fa")}).status, 0);
  squashGenome(out.path(), dir / "c.fa", "10");
  const std::vector<std::string> regions{"a1:2-5", "c2", "b2:1-2", "c1:3-10"};
  std::vector<std::string> fetch{"--fetch", out.path()};
  fetch.insert(fetch.end(), regions.begin(), regions.end());
  const RunResult listed = packtool({"--list", out.path()}), fetched = packtool(fetch);
  const RunResult dup = packtool({"--fetch", out.path(), "dup"}), none = packtool({"--fetch", out.path(), "zz"});
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  const RunResult made = packtool({"-q", "--catalog", out.path()});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(fileExists(out / "packtool.catalog"));
  EXPECT_EQ(packtool({"--list", out.path()}).out, listed.out);
  const RunResult fromCatalog = packtool(fetch);
  EXPECT_EQ(fromCatalog.out, fetched.out);
  EXPECT_EQ(fromCatalog.err.find("warning"), std::string::npos) << fromCatalog.err;
  for (const auto& [args, expected] : std::vector<std::pair<std::vector<std::string>, RunResult>>{
           {{"--fetch", out.path(), "dup"}, dup}, {{"--fetch", out.path(), "zz"}, none}}) {
    const RunResult r = packtool(args);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.err.substr(r.err.find("Error")), expected.err.substr(expected.err.find("Error")));
  }

  // Squashes into the folder keep it: a set added, a genome replaced.
  writeFile(dir / "d.fa", ">d1\nCCCC\n");
  ASSERT_EQ(packtool({"-q", out.path(), dir / "d.fa"}).status, 0);
  writeFile(dir / "c.fa", ">c1\nACGTNNacgt\n>c2\nAAAA\n>dup\nT\n");
  squashGenome(out.path(), dir / "c.fa", "10");
  const RunResult kept = packtool({"--fetch", out.path(), "d1", "a1:2-5", "c2"});
  EXPECT_EQ(kept.out, ">d1\nCCCC\n>a1:2-5\nCGTN\n>c2\nAAAA\n");
  EXPECT_EQ(kept.err.find("warning"), std::string::npos) << kept.err;
  const RunResult keptList = packtool({"--list", out.path()});
  EXPECT_EQ(keptList.err.find("warning"), std::string::npos) << keptList.err;
  EXPECT_EQ(keptList.out, packtool({"--list", "--verify", out.path()}).out);

  // A set moved in behind it: stale, the folder read set by set.
  TempDir other, source;
  writeFile(source / "e.fa", ">e1\nGGGA\n");
  ASSERT_EQ(packtool({"-q", other.path(), source / "e.fa"}).status, 0);
  for (const char* suffix : {".2bpb", ".idx", ".extra", ".vld"})
    if (fileExists(other / (std::string("e.fa") + suffix))) fs::rename(other / (std::string("e.fa") + suffix), out / (std::string("e.fa") + suffix));
  const RunResult added = packtool({"--fetch", out.path(), "e1", "a1:2-5"});
  EXPECT_EQ(added.out, ">e1\nGGGA\n>a1:2-5\nCGTN\n");
  EXPECT_NE(added.err.find("fetch: warning: the catalog of " + out.path() + " is stale"), std::string::npos);

  // A set's files replaced in place: the folder as it was, the set not.
  ASSERT_EQ(packtool({"-q", "--catalog", out.path()}).status, 0);
  writeFile(source / "a.fa", ">a1\nTTTTTTTTTT\n>a2\nGGGG\n>dup\nT\n");
  ASSERT_EQ(packtool({"-q", other.path(), source / "a.fa"}).status, 0);
  for (const char* suffix : {".2bpb", ".vld", ".idx", ".extra"})
    writeFile(out / (std::string("a.fa") + suffix), readFile(other / (std::string("a.fa") + suffix)));
  const RunResult replaced = packtool({"--fetch", out.path(), "a1:2-5"});
  EXPECT_EQ(replaced.status, 1);
  EXPECT_EQ(replaced.out, "");
  EXPECT_NE(replaced.err.find("is stale (" + out / "a.fa" + " changed)"), std::string::npos) << replaced.err;

  // Damaged, and its time made that of a confirmed catalog again.
  writeFile(out / "packtool.catalog", readFile(out / "packtool.catalog") + "x");
  struct stat folder {};
  ASSERT_EQ(::stat(out.path().c_str(), &folder), 0);
  const timespec confirmed[2] = {{0, UTIME_OMIT}, folder.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (out / "packtool.catalog").c_str(), confirmed, 0), 0);
  const RunResult damaged = packtool({"--list", out.path()});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("damaged file " + out / "packtool.catalog"), std::string::npos) << damaged.err;
}

// A set moved in the moment the catalog is made, within the same tick of the
// file system's clock, still makes it stale.
TEST(FolderCatalog, ASetMovedInRightAfterItIsMadeMakesItStale) {
  TempDir out, other, source;
  writeFile(source / "a.fa", ">a\nAC\n");
  ASSERT_EQ(packtool({"-q", out.path(), source / "a.fa"}).status, 0);
  for (int round = 0; round < 8; ++round) {
    const std::string name = "m" + std::to_string(round);
    writeFile(source / (name + ".fa"), ">" + name + "\nGT\n");
    ASSERT_EQ(packtool({"-q", other.path(), source / (name + ".fa")}).status, 0);
    ASSERT_EQ(packtool({"-q", "--catalog", out.path()}).status, 0);
    fs::rename(other / (name + ".fa.vld"), out / (name + ".fa.vld"));
    fs::rename(other / (name + ".fa.2bpb"), out / (name + ".fa.2bpb"));
    fs::rename(other / (name + ".fa.extra"), out / (name + ".fa.extra"));
    const RunResult found = packtool({"--fetch", out.path(), name});
    EXPECT_EQ(found.out, ">" + name + "\nGT\n") << found.err;
  }
}

// Squashes into one folder at the same time each bring its catalog up to
// date under its writers' lock: none loses another's set, and the catalog
// ends fresh, naming what the folder holds.
TEST(FolderCatalog, SquashesRunningTogetherLoseNoSet) {
  TempDir dir, out;
  writeFile(dir / "first.fa", ">first\nACGT\n");
  ASSERT_EQ(packtool({"-q", out.path(), dir / "first.fa"}).status, 0);
  ASSERT_EQ(packtool({"-q", "--catalog", out.path()}).status, 0);
  std::vector<std::thread> squashes;
  std::vector<RunResult> results(12);
  for (size_t i = 0; i < results.size(); ++i) {
    const std::string input = dir / ("s" + std::to_string(i) + ".fa");
    writeFile(input, ">r" + std::to_string(i) + "\nACGTTGCA\n>q" + std::to_string(i) + "\nTTTT\n");
    std::vector<std::string> args{"-q", out.path(), input};
    if (i % 3 == 0) args.insert(args.begin(), {"--genome", "--member-limit", "8"});
    squashes.emplace_back([&results, i, args] { results[i] = packtool(args); });
  }
  for (std::thread& squash : squashes) squash.join();
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r.err;
  const RunResult listed = packtool({"--list", out.path()});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.out, packtool({"--list", "--verify", out.path()}).out);
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 25);
}
