// Where the data forms write: -o FILE (--fetch, --list, --records) and
// --2bit OUT. Only a regular file is replaced; a device, FIFO or socket is
// written in place, a symlink is followed, "-" is standard output, a killed
// run's temporary file goes with the next run, and an output that is one of
// the files read is refused before anything is written. Device nodes are made
// in the test's own folder: no test writes to a device of the machine.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "support/RunTool.h"

namespace {

const std::string fasta = ">x first\nACGTacgtNNAC\n>y\nGGGG\n";

// A folder with x.fa and its set sets/x.fa.
struct SetFolder {
  TempDir dir;
  std::string input = dir / "x.fa";
  std::string set = dir / "sets/x.fa";
  SetFolder() {
    writeFile(input, fasta);
    std::filesystem::create_directories(dir / "sets");
    const RunResult r = runPacktool({"-q", dir / "sets", input});
    EXPECT_EQ(r.status, 0) << r.err;
  }
};

// One data form with its output named OUT.
struct OutputForm {
  const char* name;
  std::function<std::vector<std::string>(const SetFolder&, const std::string& out)> args;
};

using Args = std::vector<std::string>;
const OutputForm outputForms[] = {
    {"--2bit", [](const SetFolder& s, const std::string& out) { return Args{"-q", "--2bit", out, s.input}; }},
    {"--records -o",
     [](const SetFolder& s, const std::string& out) { return Args{"-q", "--records", s.set, "-o", out}; }},
    {"--list -o", [](const SetFolder& s, const std::string& out) { return Args{"-q", "--list", s.set, "-o", out}; }},
    {"--fetch -o",
     [](const SetFolder& s, const std::string& out) { return Args{"-q", "--fetch", s.set, "y", "-o", out}; }},
};

// What the form writes on standard output: the bytes every target must get.
std::string expectedOutput(const SetFolder& s, const OutputForm& form) {
  const RunResult r = runPacktool(form.args(s, "-"));
  EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
  return r.out;
}

bool isRoot() { return geteuid() == 0; }

mode_t fileType(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

std::vector<std::string> hiddenFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

TEST(OutputTarget, AStandardOutputDashIsNoFileName) {
  SetFolder s;
  for (const OutputForm& form : outputForms) {
    const RunResult r = runPacktool(form.args(s, "-"));
    EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << form.name;
    EXPECT_FALSE(fileExists(s.dir / "-")) << form.name;
  }
}

TEST(OutputTarget, DevicesAreWrittenInPlaceAndStayDevices) {
  if (!isRoot()) GTEST_SKIP() << "making device nodes needs root";
  SetFolder s;
  for (const OutputForm& form : outputForms) {
    // A null device takes everything; a full one refuses every write.
    const std::string null = s.dir / "null", full = s.dir / "full";
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    RunResult r = runPacktool(form.args(s, null));
    EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
    EXPECT_EQ(fileType(null), S_IFCHR) << form.name;
    r = runPacktool(form.args(s, full));
    EXPECT_EQ(r.status, 1) << form.name;
    EXPECT_NE(r.err.find("could not write"), std::string::npos) << form.name << ": " << r.err;
    EXPECT_EQ(fileType(full), S_IFCHR) << form.name;
    EXPECT_TRUE(hiddenFilesIn(s.dir.path()).empty()) << form.name;
    std::filesystem::remove(null);
    std::filesystem::remove(full);
  }
}

TEST(OutputTarget, AFifoAndASocketGetTheDataInPlace) {
  SetFolder s;
  for (const OutputForm& form : outputForms) {
    const std::string expected = expectedOutput(s, form);
    const std::string fifo = s.dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto fifoRead = std::async(std::launch::async, [&] { return readFile(fifo); });
    RunResult r = runPacktool(form.args(s, fifo));
    EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
    EXPECT_EQ(fifoRead.get(), expected) << form.name;
    EXPECT_EQ(fileType(fifo), S_IFIFO) << form.name;
    std::filesystem::remove(fifo);

    const std::string socketPath = s.dir / "socket";
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 1), 0);
    auto socketRead = std::async(std::launch::async, [&] {
      std::string got;
      const int connection = accept(listening, nullptr, nullptr);
      char buffer[4096];
      for (ssize_t n; connection >= 0 && (n = read(connection, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
      close(connection);
      return got;
    });
    r = runPacktool(form.args(s, socketPath));
    EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
    EXPECT_EQ(socketRead.get(), expected) << form.name;
    EXPECT_EQ(fileType(socketPath), S_IFSOCK) << form.name;
    close(listening);
    std::filesystem::remove(socketPath);
  }
}

TEST(OutputTarget, ASymlinkIsFollowedToTheFileItNames) {
  SetFolder s;
  std::filesystem::create_directories(s.dir / "elsewhere");
  for (const OutputForm& form : outputForms) {
    const std::string expected = expectedOutput(s, form);
    // To an existing file, relative to the link's folder; through a second
    // link; and to a file not there yet.
    writeFile(s.dir / "elsewhere/target", "old");
    std::filesystem::create_symlink("elsewhere/target", s.dir / "link");
    std::filesystem::create_symlink("link", s.dir / "link2");
    std::filesystem::create_symlink("elsewhere/new", s.dir / "dangling");
    for (const char* link : {"link", "link2", "dangling"}) {
      const RunResult r = runPacktool(form.args(s, s.dir / link));
      EXPECT_EQ(r.status, 0) << form.name << " " << link << ": " << r.err;
      EXPECT_EQ(fileType(s.dir / link), S_IFLNK) << form.name << " " << link;
      EXPECT_EQ(readFile(s.dir / link), expected) << form.name << " " << link;
    }
    EXPECT_TRUE(hiddenFilesIn(s.dir / "elsewhere").empty()) << form.name;
    for (const char* name : {"link", "link2", "dangling", "elsewhere/target", "elsewhere/new"})
      std::filesystem::remove(s.dir / name);
  }
}

TEST(OutputTarget, AKilledRunsTemporaryFileGoesWithTheNextRunForThatFile) {
  SetFolder s;
  for (const OutputForm& form : outputForms) {
    // As a killed run leaves it: the hidden temporary name, no lock held.
    // Another output's temporary file and a file that merely looks alike stay.
    writeFile(s.dir / ".out.abcd1234", std::string(1000, 'x'));
    writeFile(s.dir / ".other.abcd1234", "x");
    writeFile(s.dir / ".out.notatag", "x");
    const RunResult r = runPacktool(form.args(s, s.dir / "out"));
    EXPECT_EQ(r.status, 0) << form.name << ": " << r.err;
    EXPECT_EQ(hiddenFilesIn(s.dir.path()).size(), 2u) << form.name;
    EXPECT_FALSE(fileExists(s.dir / ".out.abcd1234")) << form.name;
    std::filesystem::remove(s.dir / ".other.abcd1234");
    std::filesystem::remove(s.dir / ".out.notatag");
  }
}

TEST(OutputTarget, AnOutputThatIsAFileReadIsRefusedBeforeAnythingIsWritten) {
  SetFolder s;
  const std::string extra = s.set + ".extra";
  std::filesystem::create_symlink(s.set + ".vld", s.dir / "to-vld");
  struct Case {
    std::vector<std::string> args;
    std::string named;  // the output as the message names it
  };
  const Case cases[] = {
      {{"--records", s.set, "-o", s.set + ".2bpb"}, s.set + ".2bpb"},
      {{"--records", s.set, "-o", s.dir / "to-vld"}, s.dir / "to-vld"},
      {{"--list", s.dir / "sets", "-o", s.set + ".idx"}, s.set + ".idx"},
      {{"--fetch", s.set, "y", "-o", extra}, extra},
      {{"--2bit", s.set + ".vld", s.set}, s.set + ".vld"},
      {{"--2bit", s.input, s.input}, s.input},
  };
  std::vector<std::string> files = {s.input, s.set + ".2bpb", s.set + ".vld", s.set + ".idx", extra};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(readFile(file));
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "-q");
    const RunResult r = runPacktool(args);
    const std::string operation = c.args[0] == "--2bit" ? "2bit" : c.args[0].substr(2);
    EXPECT_EQ(r.status, 1) << c.named;
    EXPECT_EQ(r.err, "Error in " + operation + ": output file is also an input: " + c.named + "\n");
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(readFile(files[i]), before[i]) << c.named;
    EXPECT_TRUE(hiddenFilesIn(s.dir / "sets").empty()) << c.named;
  }
  EXPECT_EQ(runPacktool({"-q", "--records", s.set}).status, 0);
}

}  // namespace
