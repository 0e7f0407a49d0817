/*
 * Checks how a path is turned into a source of oligos: a file gets a reader chosen by its first
 * character, and a directory becomes one source that runs through its entries in turn. The tests
 * write small files, capture the detection messages with stderrOf and read the sources to their
 * end with drainOligos, which gives strings of the form "oligo|name". Errors end the process, so
 * they are checked in child processes with EXPECT_EXIT. Expected results for directories are put
 * together from the listing order of the real directory, because that order is not known
 * beforehand.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "support/OligoTestSupport.h"
#include "support/RunTool.h"

using Items = std::vector<std::string>;

namespace {
// Complete lines with their line feed, so that comparing them for equality also shows that nothing
// else was printed.
const std::string fastaLine = "getOligoSourceFile: detected fasta format oligo file\n";
const std::string rawLine = "getOligoSourceFile: detected raw sequence format oligo file\n";
const std::string qualityLine = "getOligoSourceFile: detected quality value format oligo file\n";
const std::string brintLine = "getOligoSourceFile: detected Brint format oligo file\n";

// Entry names in the order the directory lists them, hidden ones left out.
std::vector<std::string> listing(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  // readdir promises no sorted order, so callers must take the order from here instead of assuming
  // a.fa comes before b.txt. Skipping names with a leading dot also drops the entries for the
  // directory itself and its parent.
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  return names;
}
}  // namespace

TEST(GetOligoSourceFile, FirstCharacterPicksTheReader) {
  struct Case { std::string text; std::string printed; std::string type; std::string first; };
  // In the quality rows the four numbers stand for A, C, G and T and the largest one gives the
  // base: " 1 2 3 4" gives T and "-1 2 3 -4" gives G. A leading digit or '#' leads to Brint, where
  // a second message tells the old format from the new.
  const std::vector<Case> cases = {
      {">a\nAC\n", fastaLine, typeid(OligoSourceFasta).name(), "AC"},
      {"NACGT\n", rawLine, typeid(OligoSourceRaw).name(), "NACGT"},
      {"g.\n", rawLine, typeid(OligoSourceRaw).name(), "g."},
      {".AC\n", rawLine, typeid(OligoSourceRaw).name(), ".AC"},
      {" 1 2 3 4\n", qualityLine, typeid(OligoSourceScore).name(), "T"},
      {"-1 2 3 -4\n", qualityLine, typeid(OligoSourceScore).name(), "G"},
      {"7 1 2 ACGT\n", brintLine + "getOligoSourceBrint: detected old format Brint file\n",
       typeid(OligoSourceBrintOld).name(), "ACGT"},
      {"# c\n1 2 3 4 AC\n", brintLine + "getOligoSourceBrint: detected new format Brint file\n",
       typeid(OligoSourceBrintNew).name(), "AC"},
  };
  TempDir dir;
  std::string path = dir / "in";
  for (const Case& c : cases) {
    writeFile(path, c.text);
    std::unique_ptr<OligoSource> source;
    // The caller owns the returned pointer, so it goes straight into the unique_ptr.
    EXPECT_EQ(stderrOf([&] { source.reset(OligoSource::getOligoSource(path.c_str())); }), c.printed) << c.text;
    ASSERT_NE(source, nullptr) << c.text;
    const OligoSource& made = *source;  // typeid of a plain reference: no side effect to evaluate
    EXPECT_EQ(typeid(made).name(), c.type) << c.text;
    ASSERT_NE(source->getNextOligo(), nullptr) << c.text;
    // getLastOligo is compared with a std::string, so the characters are compared and not the
    // pointers.
    EXPECT_EQ(source->getLastOligo(), c.first) << c.text;
  }
}

// The '#' is enough to detect Brint and print its line, but without a data line there is nothing
// to tell old from new. The result is a null pointer and no second message, not an exit.
TEST(GetOligoSourceFile, PipelineFileWithOnlyCommentsGivesNoSource) {
  TempDir dir;
  std::string path = dir / "c.txt";
  writeFile(path, "# nothing\n");
  EXPECT_EQ(stderrOf([&] { EXPECT_EQ(OligoSource::getOligoSource(path.c_str()), nullptr); }), brintLine);
}

TEST(GetOligoSourceFileDeath, UnreadableOrUnknownFiles) {
  TempDir dir;
  const std::string where = "^Error in getOligoSourceFile: ";
  // "\x80" is joined to the rest at run time. In one literal, "\x80ACGT" would take the A and the
  // C as further hex digits. The byte is also negative where char is signed.
  for (std::string first : {"R", "\t", "\r", "x", "\x80", "+"}) {
    writeFile(dir / "f", first + "ACGT\n");
    EXPECT_EXIT(OligoSource::getOligoSource((dir / "f").c_str()), testing::ExitedWithCode(1),
                where + "could not recognize format of file " + dir / "f" + "\n$")
        << first;
  }
  writeFile(dir / "empty", "");
  EXPECT_EXIT(OligoSource::getOligoSource((dir / "empty").c_str()), testing::ExitedWithCode(1),
              where + "could not read first char from file " + dir / "empty" + "\n$");
  // Calling getOligoSourceFile directly skips the directory check of getOligoSource. A directory
  // can be opened like a file, but reading its first character fails.
  EXPECT_EXIT(OligoSourceFile::getOligoSourceFile(dir.path().c_str()), testing::ExitedWithCode(1),
              where + "could not read first char from file " + dir.path() + "\n$");
  // A path that does not exist is handled as a file, so the message is the one for files and not
  // the one for directories.
  EXPECT_EXIT(OligoSource::getOligoSource((dir / "missing").c_str()), testing::ExitedWithCode(1),
              where + "could not open file " + dir / "missing" + "\n$");
}

// A directory mixing formats, a nested directory, a hidden entry and an entry
// without data lines, walked in listing order, depth first.
TEST(OligoSourceDirectory, WalksEveryEntryInListingOrder) {
  TempDir dir;
  std::string top = dir / "d";
  mkdir(top.c_str(), 0755);
  mkdir((top + "/sub").c_str(), 0755);
  writeFile(top + "/a.fa", ">x\nAAAA\n>y\nCCCC\n");
  writeFile(top + "/b.txt", "GGGG\nTTTT\n");
  writeFile(top + "/c.brint", "# comments only\n");
  writeFile(top + "/.hidden", "NNNN\n");
  writeFile(top + "/sub/e.txt", "ACAC\n");
  writeFile(top + "/sub/f.qv", " 1 0 0 0\t0 1 0 0\n");

  // Holds what one entry adds to the walk: its oligos with their names, the message printed for
  // it, and the value of useAssembleFormat as 0 or 1.
  struct Entry { Items items; std::string printed; int flag; };  // flag -1: no source
  std::map<std::string, Entry> entries = {
      {"a.fa", {{"AAAA|>x", "CCCC|>y"}, fastaLine, 0}},
      {"b.txt", {{"GGGG|" + top + "/b.txt-1", "TTTT|" + top + "/b.txt-2"}, rawLine, 1}},
      {"c.brint", {{}, brintLine, -1}},
  };
  // Both entries of the nested directory have flag 1, so its own flag is 1 whichever of them is
  // listed first.
  Entry sub{{}, "getOligoSource: assuming " + top + "/sub is a directory of oligo files\n", 1};
  std::map<std::string, Entry> subEntries = {
      {"e.txt", {{"ACAC|" + top + "/sub/e.txt-1"}, rawLine, 1}},
      {"f.qv", {{"AC|" + top + "/sub/f.qv-1"}, qualityLine, 1}},
  };
  for (const std::string& name : listing(top + "/sub"))
    sub.items.insert(sub.items.end(), subEntries[name].items.begin(), subEntries[name].items.end());
  entries["sub"] = sub;
  Items expected;
  int flag = -1;
  // The expected oligos follow the real listing order, and the flag is taken from the first entry
  // that has a source. If c.brint is listed first, its -1 leaves the choice to the entry after it.
  for (const std::string& name : listing(top)) {
    expected.insert(expected.end(), entries[name].items.begin(), entries[name].items.end());
    if (flag < 0) flag = entries[name].flag;
  }

  std::unique_ptr<OligoSource> source;
  std::string printed = stderrOf([&] { source.reset(OligoSource::getOligoSource(top.c_str())); });
  // rfind with position 0 only asks whether the text starts with this line. What follows depends
  // on the listing order and is not fixed here.
  EXPECT_EQ(printed.rfind("getOligoSource: assuming " + top + " is a directory of oligo files\n", 0), 0u);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->useAssembleFormat(), flag == 1);
  Items got;
  printed = stderrOf([&] { got = drainOligos(*source); });
  EXPECT_EQ(got, expected);
  // Each message is searched for anywhere in the text, since the position of an entry in the walk
  // depends on the listing.
  for (const char* name : {"a.fa", "b.txt", "c.brint"})
    EXPECT_NE(printed.find(entries[name].printed), std::string::npos);  // each when reached
  EXPECT_EQ(printed.find("NNNN"), std::string::npos);

  // The end holds: no name, the last oligo stays.
  const std::string lastOligo = expected.back().substr(0, 4);
  // The second round calls getNextOligo on a source already at its end. The name is null there,
  // unlike that of a raw reader, which goes on counting.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(source->getNextOligo(), nullptr);
    EXPECT_EQ(source->getLastName(), nullptr);
    EXPECT_EQ(source->getLastOligo(), lastOligo);
  }

  // Rewind starts again at the first entry and announces it again.
  printed = stderrOf([&] { source->rewind(); });
  EXPECT_NE(printed, "");
  EXPECT_EQ(drainOligos(*source), expected);
}

TEST(OligoSourceDirectory, FlagOfTheFirstEntryWithASource) {
  TempDir dir;
  struct Case { std::map<std::string, std::string> files; bool flag; size_t oligos; };
  // No directory here has more than one entry with a source, so the results do not depend on the
  // listing order. The last row shows the flag when no entry has a source: it is true, and the
  // walk ends at once without an error.
  const std::vector<Case> cases = {
      {{{"a.fa", ">x\nAC\n"}, {"c.brint", "#\n"}}, false, 1},
      {{{"b.txt", "AC\n"}, {"c.brint", "#\n"}}, true, 1},
      {{{"c.brint", "#\n"}, {"d.brint", "# x\n\n"}}, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new numbered directory for each case keeps the files of earlier cases out of the listing.
    std::string path = dir / std::to_string(n++);
    mkdir(path.c_str(), 0755);
    for (const auto& [name, text] : c.files) writeFile(path + "/" + name, text);
    std::unique_ptr<OligoSource> source;
    stderrOf([&] { source = std::make_unique<OligoSourceDirectory>(path.c_str()); });
    EXPECT_EQ(source->useAssembleFormat(), c.flag) << path;
    stderrOf([&] { EXPECT_EQ(drainOligos(*source).size(), c.oligos) << path; });
    EXPECT_EQ(source->getNextOligo(), nullptr);
  }
}

// The entry path is the given path, a slash and the entry name, whatever the path ends in. "d/"
// and "a.txt" therefore give "d//a.txt", and the oligo names carry the double slash.
TEST(OligoSourceDirectory, TrailingSlashIsKeptInEntryPaths) {
  TempDir dir;
  std::string top = dir / "d";
  mkdir(top.c_str(), 0755);
  writeFile(top + "/a.txt", "ACGT\n");
  std::unique_ptr<OligoSource> source;
  stderrOf([&] { source.reset(OligoSource::getOligoSource((top + "/").c_str())); });
  EXPECT_EQ(drainOligos(*source), (Items{"ACGT|" + top + "//a.txt-1"}));
}

TEST(OligoSourceDirectoryDeath, DirectoryErrors) {
  TempDir dir;
  std::string top = dir / "d";
  mkdir(top.c_str(), 0755);
  // A directory with only hidden entries counts as empty and ends the process, whereas one whose
  // visible entries hold only comments does not.
  writeFile(top + "/.hidden", "ACGT\n");
  EXPECT_EXIT(OligoSource::getOligoSource(top.c_str()), testing::ExitedWithCode(1),
              "^getOligoSource: assuming " + top + " is a directory of oligo files\nError: directory " +
                  top + " is empty\n$");
  // The constructor is called directly because getOligoSource would take a missing path for a file
  // and fail with another message.
  EXPECT_EXIT(OligoSourceDirectory((dir / "missing").c_str()), testing::ExitedWithCode(1),
              "^Error: failed to open directory " + dir / "missing" + "\n$");

  // An empty file ends the walk when it is reached.
  std::string late = dir / "late";
  mkdir(late.c_str(), 0755);
  writeFile(late + "/a.txt", "ACGT\n");
  writeFile(late + "/b.txt", "");
  // The pattern has no '^', because a.txt may or may not be announced before b.txt is reached. In
  // either order the error must be the last thing printed.
  EXPECT_EXIT(
      {
        OligoSourceDirectory source(late.c_str());
        drainOligos(source);
      },
      testing::ExitedWithCode(1), "Error in getOligoSourceFile: could not read first char from file " + late + "/b.txt\n$");
}
