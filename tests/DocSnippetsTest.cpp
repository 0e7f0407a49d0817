// The C++ snippets of doc/library.md, compiled by the build as programs of
// their own (tests/CMakeLists.txt), run where the reference says they run:
// beside out/sample.fa, squashed from examples/sample.fa, and the genome
// out/hg38.fa.gz (two small records squashed as a genome), with a reads file
// as their first argument.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/GzipWriter.h"
#include "support/RunTool.h"

namespace {

// Runs in `dir` while it lives, back where it was after.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace

TEST(DocSnippets, EverySnippetOfTheLibraryReferenceRuns) {
  ASSERT_GT(DOC_SNIPPET_COUNT, 0) << "no snippet found in doc/library.md";
  TempDir dir;
  std::filesystem::create_directory(dir / "out");
  const RunResult squashed = runPacktool({"-q", dir / "out", std::string(EXAMPLES_DIR) + "/sample.fa"});
  ASSERT_EQ(squashed.status, 0) << squashed.err;
  writeFile(dir / "hg38.fa.gz", gzipMember(">chr1 one\nACGTACGTACGTNNNNacgt\n>chr2 two\nGGGGCCCCAAAATTTT\n"));
  const RunResult genome = runPacktool({"-q", "--genome", dir / "out", dir / "hg38.fa.gz"});
  ASSERT_EQ(genome.status, 0) << genome.err;
  const WorkingDirectory inDir(dir.path());
  std::string outputs;
  for (int i = 1; i <= DOC_SNIPPET_COUNT; ++i) {
    const std::string program = std::string(DOC_SNIPPET_DIR) + "/doc_snippet" + std::to_string(i);
    const RunResult r = runProgram(program, {std::string(TEST_DATA_DIR) + "/oligo/pairs.fa"});
    EXPECT_EQ(r.status, 0) << "snippet " << i << ": " << r.err;
    outputs += r.out;
  }
  // What the snippets print: the XML writer's element, and the reads.
  EXPECT_NE(outputs.find("<a>12</a>"), std::string::npos) << outputs;
}
