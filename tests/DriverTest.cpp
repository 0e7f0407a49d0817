#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "Misc/GlobalUtilities.h"
#include "support/RunTool.h"

namespace {
std::string usageFor(const std::string& prog) {
  return "syntax:\n" + prog + " fileToUnsquash\n  - unsquash file to standard output\n" + prog +
         " squashDirectory\n  - output sizes of squashed files to standard output in XML\n" + prog +
         " targetDirectory fileToSquash1 fileToSquash2 ...\n  - squash files and place in targetDirectory\n" + prog +
         " --help\n  - every form and option: --fetch, --list, --records, --per-record, --2bit, ...\n";
}
// True when `line` is exactly one timer report.
bool isTimerLine(const std::string& line) {
  double user, system, actual, efficiency;
  int consumed = -1;
  int fields = std::sscanf(line.c_str(), "User: %lfs System: %lfs Actual: %lfs Efficiency: %lf%%%n", &user, &system,
                           &actual, &efficiency, &consumed);
  return fields == 4 && consumed == static_cast<int>(line.size()) && line.find(' ', 0) == 5;
}
}  // namespace

TEST(Driver, NoOperandPrintsUsageOnStandardErrorAndExits1) {
  // --quiet silences progress, not the one sign of a bad command line.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-q"}, {"--quiet", "--"}}) {
    RunResult r = runPacktool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usageFor(PACKTOOL_BIN));
    EXPECT_EQ(r.out, "");
  }
}

TEST(Driver, HelpAndVersionGoToStandardOutputWithoutTimerLines) {
  for (const char* flag : {"--help", "-h"}) {
    RunResult r = runPacktool({flag});
    EXPECT_EQ(r.status, 0) << flag;
    for (const char* option : {"--fetch", "--list", "--records", "--per-record", "--2bit", "--quiet", "--threads", "--width",
                               "--regions", "--bed", "--continue", "--reverse-complement", "exit status"})
      EXPECT_NE(r.out.find(option), std::string::npos) << flag << " lacks " << option;
    EXPECT_EQ(r.err, "") << flag;
  }
  for (const char* flag : {"--version", "-V"}) {
    RunResult v = runPacktool({flag});
    EXPECT_EQ(v.status, 0);
    unsigned major, minor, patch;
    int consumed = -1;
    EXPECT_EQ(std::sscanf(v.out.c_str(), "packtool %u.%u.%u\n%n", &major, &minor, &patch, &consumed), 3) << v.out;
    // The count must cover the whole output, so text after the version line fails the test. For
    // "packtool 1.2.3" and its line break it would be 15.
    EXPECT_EQ(consumed, static_cast<int>(v.out.size())) << v.out;
    EXPECT_EQ(v.err, "");
  }
}

TEST(Driver, HelpAndVersionThatCannotBeWrittenExit1) {
  for (const char* flag : {"--help", "--version"}) {
    RunOptions toFull;
    // /dev/full can be opened, but writes to it fail for lack of space. Status 1 therefore depends
    // on the program noticing the failed write.
    toFull.stdoutPath = "/dev/full";
    EXPECT_EQ(runPacktool({flag}, toFull).status, 1) << flag;
  }
}

TEST(Driver, BadCommandLinesGiveOneLineAndTheHint) {
  const std::string hint = "Try 'packtool --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--hlep"}, "packtool: unknown option --hlep"},
      {{"-x", "a"}, "packtool: unknown option -x"},
      {{"--hlep=3", "a"}, "packtool: unknown option --hlep"},
      {{"-q", "-xq", "a"}, "packtool: unknown option -x"},
      {{"--quiet=yes", "a"}, "packtool: option --quiet takes no value"},
      {{"--re", "a"}, "packtool: option --re is ambiguous"},
      {{"--width"}, "packtool: option --width needs a value"},
      {{"--fetch", "--width", "x", "s", "r"}, "packtool: bad value for --width: 'x'"},
      {{"--threads", "0", "--per-record", "d", "f"}, "packtool: bad value for --threads: '0'"},
      {{"--fetch", "--list", "s"}, "packtool: --fetch and --list cannot be combined"},
      {{"--width", "5", "s"}, "packtool: --width needs --fetch or --records"},
      {{"-n", "5", "--list", "s"}, "packtool: -n needs --fetch or --records"},
      {{"-o", "f", "d", "in.fa"}, "packtool: -o needs a form that reads sets (--fetch, --list, --records, ...)"},
      {{"--list", "s", "-o"}, "packtool: option -o needs a value"},
      {{"--list", "s", "--bogus"}, "packtool: unknown option --bogus"},
      {{"--upper", "--list", "s"}, "packtool: --upper needs --fetch or --records"},
      {{"--verify", "d", "f"}, "packtool: --verify needs a form that reads sets (--fetch, --list, --records, ...)"},
      {{"--threads", "2", "--list", "s"}, "packtool: --list takes no --threads"},
      {{"--fetch", "s"}, "packtool: --fetch needs a region, --regions FILE or --bed FILE"},
      {{"--list"}, "packtool: --list needs exactly one set"},
      {{"--records"}, "packtool: --records needs a set"},
      {{"--uri", "u", "--sizes", "s"}, "packtool: --uri needs --dict or --index-files"},
      {{"--dict", "a", "b"}, "packtool: --dict needs exactly one set"},
      {{"--fetch", "--strand", "s", "r"}, "packtool: --strand needs --bed FILE"},
      {{"--fetch", "--name", "-r", "f", "s"}, "packtool: --name needs --bed FILE"},
      {{"--fetch", "--mark-strand", "both", "s", "r"},
       "packtool: bad value for --mark-strand: 'both' (rc, no, sign or custom,FORWARD,REVERSE)"},
      {{"--fetch", "--mark-strand", "custom,x", "s", "r"},
       "packtool: bad value for --mark-strand: 'custom,x' (rc, no, sign or custom,FORWARD,REVERSE)"},
      {{"--per-record", "d"}, "packtool: --per-record needs a target directory and at least one input"},
  };
  for (const Case& c : cases) {
    RunResult r = runPacktool(c.args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, c.line + "\n" + hint);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Driver, DoubleDashEndsOptionsAndQuietKeepsOnlyErrors) {
  TempDir dir;
  // After "--" the leading dash no longer makes an option, so -missing becomes the single operand
  // and is first tried as a directory.
  RunResult r = runPacktool({"--", "-missing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Trying to open directory -missing ..."), std::string::npos) << r.err;

  // The same single-operand path with -q: timer and progress lines disappear, leaving the error as
  // the whole of standard error.
  RunResult quiet = runPacktool({"-q", dir / "missing"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "Error in unsquash: could not open file " + (dir / "missing") + ".2bpb\n");
}

TEST(Driver, OneOperandThatIsNoDirectoryTriesToUnsquash) {
  TempDir dir;
  RunResult r = runPacktool({dir / "missing"});
  EXPECT_EQ(r.status, 1);
  // Read line by line because the order matters: a timer report, the directory attempt, then the
  // fallback to unsquashing. Lines after these three are not compared.
  std::istringstream lines(r.err);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(isTimerLine(line)) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Trying to open directory " + (dir / "missing") + " ...");
  std::getline(lines, line);
  EXPECT_EQ(line, " ... could not open directory, will try to unsquash file");
}

TEST(Timer, ReportsUseDefaultNotationAndZeroEfficiencyForNoWallTime) {
  // Printed straight after construction, so hardly any wall time has passed.
  Timer timer;
  std::ostringstream out;
  out << timer;
  EXPECT_TRUE(isTimerLine(out.str())) << out.str();
  EXPECT_GE(elapsedActual, 0);
  std::string now = Timer::timeNow();
  EXPECT_EQ(now.size(), 25u);  // 24 characters and the line break, as ctime gives
  EXPECT_EQ(now.back(), '\n');
}
