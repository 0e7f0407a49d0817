/*
 * Writes a packed-base file and a region file under one base path in a temporary directory, builds
 * a FileReader on them and checks what it prints, maps and exposes. Construction and destruction
 * run inside runTrapped, which hands back the text written to stderr and, if the reader gave up,
 * the exit status. Most checks therefore compare whole stderr texts, so an added, missing or
 * reordered message fails a test. The successful cases also compare the exposed pointers with the
 * start of each mapping, and the failing ones run from a table of file sets and expected messages.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Misc/GlobalUtilities.h"
#include "support/PlainSetWalk.h"
#include "support/RunTool.h"
#include "support/TrapFailure.h"

namespace {

// The two messages come in the order the files are opened, words before regions, and carry
// different prefixes. The failure cases that get as far as the comment line reuse them.
std::string openedLines(const std::string& base, size_t wordBytes, size_t regionBytes) {
  return "FileReader: opened file " + base + ".2bpb of size " + std::to_string(wordBytes) + " bytes.\n" +
         "squash: opened file " + base + ".vld of size " + std::to_string(regionBytes) + " bytes.\n";
}

int openDescriptorCount() {
  // The count includes the entries for the directory itself and its parent, and the descriptor
  // that opendir holds. It is too high by the same amount on each call, so only the difference
  // between two calls means anything.
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (readdir(fds)) ++count;
  closedir(fds);
  return count;
}

void makeSparseFile(const std::string& path, off_t size) {
  // The file must exist before truncate can lengthen it. Growing it this way writes no data, so a
  // file of 2^31 bytes costs next to no disk space or time.
  writeFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

}  // namespace

// A set of 100 bases in two runs, with a two-character comment line so the
// records start at byte 3, not aligned.
TEST(FileReader, MapsBothFilesAndExposesWordsAndRegionsInPlace) {
  TempDir dir;
  const std::string base = dir / "chr1";
  // 100 bases at two bits each take 200 bits, which is 6.25 words of 32 bits and so 7 words, or 28
  // bytes.
  std::vector<uint32_t> words = {0x1B000000u, 1, 2, 3, 4, 5, 0xFFFFFFF0u};
  // Two records of two 32-bit numbers each, first and last position inclusive: 0 to 3 and 6 to 99.
  // They take 16 bytes, and the 3 bytes of the comment line bring the file to 19.
  const std::string regionRecords = littleEndianBytes({0, 3, 6, 99});
  writeFile(base + ".2bpb", littleEndianBytes(words));
  writeFile(base + ".vld", ">c\n" + regionRecords);

  // Declared outside the lambda so that the reader outlives the trapped construction. Its
  // destructor can then be trapped on its own at the end of the test.
  std::unique_ptr<FileReader> reader;
  int descriptorsBefore = openDescriptorCount();
  TrappedRun built = runTrapped([&] { reader = std::make_unique<FileReader>(base.c_str()); });
  ASSERT_FALSE(built.failure) << built.err;
  EXPECT_EQ(built.err, openedLines(base, 28, 19) + "Comment: >c\nfinished making FileReader\n");
  // The constructor must close both files once they are mapped, since a mapping stays valid
  // without its descriptor. The pointer checks below read through the mappings after this point.
  EXPECT_EQ(openDescriptorCount(), descriptorsBefore);

  EXPECT_EQ(reader->wordFileName_(), base + ".2bpb");
  EXPECT_EQ(reader->regionFileName_(), base + ".vld");
  EXPECT_EQ(reader->wordFileSize_(), 28);
  EXPECT_EQ(reader->regionFileSize_(), 19);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(reader->pWordsBegin_()), reader->pWordFileMap_());
  EXPECT_EQ(reader->pWordsEnd_(), reader->pWordFileMap_() + 28);
  EXPECT_EQ(std::vector<uint32_t>(reader->pWordsBegin_(), reader->pWordsBegin_() + 7), words);  // little-endian host
  // The records begin right after the line feed of ">c\n", at byte 3 of the mapping.
  EXPECT_EQ(reader->pRegionsBegin_(), reader->pRegionFileMap_() + 3);
  EXPECT_EQ(reader->pRegionsEnd_(), reader->pRegionFileMap_() + 19);
  ASSERT_EQ(reader->pRegionsEnd_() - reader->pRegionsBegin_(), 16);
  ValidRegion second;
  // Offset 8 skips the first record. The bytes are copied out because the record lies at byte 11
  // of the file, which is not a multiple of 4, and reading it through a ValidRegion pointer would
  // be a misaligned access.
  std::memcpy(&second, reader->pRegionsBegin_() + 8, sizeof second);
  EXPECT_EQ(second.first, 6u);
  EXPECT_EQ(second.last, 99u);

  // The words are unmapped before the regions, and the sizes printed are those of the whole files,
  // comment line included.
  TrappedRun destroyed = runTrapped([&] { reader.reset(); });
  EXPECT_EQ(destroyed.err, "FileReader: unmapping 28 bytes of memory\nFileReader: unmapping 19 bytes of memory\n");
}

TEST(FileReader, AppendsSuffixesEvenToAPathEndingInOne) {
  TempDir dir;
  // The base already ends in a suffix, so the files on disk are chr1.2bpb.2bpb and chr1.2bpb.vld.
  // A reader that stripped or reused the suffix would not find them.
  const std::string base = dir / "chr1.2bpb";
  writeFile(base + ".2bpb", littleEndianBytes({0}));
  writeFile(base + ".vld", ">chr1 some words\n");
  TrappedRun run = runTrapped([&] { FileReader reader(base.c_str()); });
  ASSERT_FALSE(run.failure) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "FileReader: opened file " + dir.path() + "/chr1.2bpb.2bpb of size 4 bytes.");
  // The line feeds on both sides make this match a complete line, so a comment cut off at its
  // first space would fail.
  EXPECT_NE(run.err.find("\nComment: >chr1 some words\n"), std::string::npos);
}

// No bases at all: the empty packed-base file is not mapped, and a region file
// holding only its comment line gives no records.
TEST(FileReader, EmptySetGivesEmptyRanges) {
  TempDir dir;
  const std::string base = dir / "empty";
  writeFile(base + ".2bpb", "");
  writeFile(base + ".vld", ">e\n");
  TrappedRun run = runTrapped([&] {
    FileReader reader(base.c_str());
    EXPECT_EQ(reader.wordFileSize_(), 0);
    // With nothing mapped, both ends must still compare equal, so that a loop from begin to end
    // runs zero times.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(reader.pWordsBegin_()), reader.pWordsEnd_());
    EXPECT_EQ(reader.pRegionsBegin_(), reader.pRegionsEnd_());
  });
  ASSERT_FALSE(run.failure) << run.err;
  // The reader is local to the lambda, so the messages of its destructor belong to this text too.
  // The line for 0 bytes is expected even though the word file was not mapped.
  EXPECT_EQ(run.err, openedLines(base, 0, 3) +
                         "Comment: >e\nfinished making FileReader\n"
                         "FileReader: unmapping 0 bytes of memory\nFileReader: unmapping 3 bytes of memory\n");
}

// Each failure prints what came before it, then its one line, and exits 1.
TEST(FileReader, FailuresNameTheFileAndExitOne) {
  // makeSet creates the files for one failure under the given base, and expectedErr builds the
  // complete stderr text for that same base.
  struct Case {
    const char* what;
    std::function<void(const std::string& base)> makeSet;
    std::function<std::string(const std::string& base)> expectedErr;
  };
  // One word of 4 bytes is enough to get the reader past the first file, so that the case fails on
  // the region file.
  auto goodWords = [](const std::string& base) { writeFile(base + ".2bpb", littleEndianBytes({0})); };
  auto openedWords = [](const std::string& base) { return "FileReader: opened file " + base + ".2bpb of size 4 bytes.\n"; };
  const std::vector<Case> cases = {
      {"no packed-base file",
       [](const std::string& base) { writeFile(base + ".vld", ">x\n"); },
       [](const std::string& base) { return "Error in FileReader: could not open file " + base + ".2bpb\n"; }},
      {"no region file", goodWords,
       [&](const std::string& base) { return openedWords(base) + "Error in FileReader: could not open file " + base + ".vld\n"; }},
      {"packed-base file cannot be mapped",
       [](const std::string& base) { mkfifo((base + ".2bpb").c_str(), 0600); writeFile(base + ".vld", ">x\n"); },
       [](const std::string& base) {
         // A FIFO can be opened but has no length to map. Its size is reported as -1, and the
         // failure comes at the mapping step.
         return "FileReader: opened file " + base + ".2bpb of size -1 bytes.\n" +
                "Error in FileReader: could not memory map file " + base + ".2bpb\n";
       }},
      {"region file cannot be mapped",
       [&](const std::string& base) { goodWords(base); mkfifo((base + ".vld").c_str(), 0600); },
       [&](const std::string& base) {
         return openedWords(base) + "squash: opened file " + base + ".vld of size -1 bytes.\n" +
                "Error in unsquash: could not memory map file " + base + ".vld\n";
       }},
      {"region file without a line feed",
       [&](const std::string& base) { goodWords(base); writeFile(base + ".vld", ">no line feed"); },
       [&](const std::string& base) {
         // The text ">no line feed" is 13 bytes long. The file opens and maps, and the failure
         // comes only when the end of the comment line is sought.
         return openedLines(base, 4, 13) + "Error in FileReader: no comment line in file " + base + ".vld\n";
       }},
      {"empty region file",
       [&](const std::string& base) { goodWords(base); writeFile(base + ".vld", ""); },
       [&](const std::string& base) {
         return openedLines(base, 4, 0) + "Error in FileReader: no comment line in file " + base + ".vld\n";
       }},
      {"packed-base file of 2^31 bytes",
       [](const std::string& base) { makeSparseFile(base + ".2bpb", 1LL << 31); writeFile(base + ".vld", ">x\n"); },
       [](const std::string& base) { return "Error in FileReader: file too large " + base + ".2bpb\n"; }},
      {"region file of 2^31 bytes",
       [&](const std::string& base) { goodWords(base); makeSparseFile(base + ".vld", 1LL << 31); },
       [&](const std::string& base) { return openedWords(base) + "Error in FileReader: file too large " + base + ".vld\n"; }},
  };
  // Each case gets its own directory, so files left by one case cannot satisfy the next. In the
  // two cases of 2^31 bytes, one more than a signed 32-bit number can hold, no "opened file" line
  // for the large file is expected: the size is refused before that message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string base = dir / "set";
    c.makeSet(base);
    TrappedRun run = runTrapped([&] { FileReader reader(base.c_str()); });
    // This has to be an ASSERT, because the next line dereferences failure.
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->status, 1);
    EXPECT_EQ(run.err, c.expectedErr(base));
  }
}
