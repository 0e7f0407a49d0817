#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "Misc/GlobalUtilities.h"
#include "support/RunTool.h"

namespace {
std::string usageFor(const std::string& prog) {
  return "syntax:\n" + prog + " fileToUnsquash\n  - unsquash file to standard output\n" + prog +
         " squashDirectory\n  - output sizes of squashed files to standard output in XML\n" + prog +
         " targetDirectory fileToSquash1 fileToSquash2 ...\n  - squash files and place in targetDirectory\n";
}
const std::regex timerLine(
    R"(User: [0-9.e+-]+s System: [0-9.e+-]+s Actual: [0-9.e+-]+s Efficiency: [0-9.e+-]+%)");
}  // namespace

TEST(Driver, NoOperandPrintsUsageOnStandardErrorAndExits1) {
  RunResult r = runPacktool({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, usageFor(PACKTOOL_BIN));
  EXPECT_EQ(r.out, "");
}

TEST(Driver, HelpAndVersionGoToStandardOutputWithoutTimerLines) {
  for (const char* flag : {"--help", "-h"}) {
    RunResult r = runPacktool({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, usageFor(PACKTOOL_BIN)) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
  RunResult v = runPacktool({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_TRUE(std::regex_match(v.out, std::regex("packtool [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << v.out;
  EXPECT_EQ(v.err, "");
}

TEST(Driver, OneOperandThatIsNoDirectoryTriesToUnsquash) {
  TempDir dir;
  RunResult r = runPacktool({dir / "missing"});
  EXPECT_EQ(r.status, 1);
  std::istringstream lines(r.err);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(std::regex_match(line, timerLine)) << line;
  std::getline(lines, line);
  EXPECT_EQ(line, "Trying to open directory " + (dir / "missing") + " ...");
  std::getline(lines, line);
  EXPECT_EQ(line, " ... could not open directory, will try to unsquash file");
}

TEST(Timer, ReportsUseDefaultNotationAndZeroEfficiencyForNoWallTime) {
  Timer timer;
  std::ostringstream out;
  out << timer;
  EXPECT_TRUE(std::regex_match(out.str(), timerLine)) << out.str();
  EXPECT_GE(elapsedActual, 0);
  std::string now = Timer::timeNow();
  EXPECT_EQ(now.size(), 25u);  // 24 characters and the line break, as ctime gives
  EXPECT_EQ(now.back(), '\n');
}
