#include "support/RunTool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

std::string slurp(int fd) {
  std::string data;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  return data;
}

// In the child: standard streams as given, limits and user set, then exec.
[[noreturn]] void execWith(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options, int outFd, int errFd) {
  int in = open(options.stdinPath.empty() ? "/dev/null" : options.stdinPath.c_str(), O_RDONLY);
  dup2(in, 0);
  if (!options.stdoutPath.empty() || outFd < 0) {
    int out = open(options.stdoutPath.empty() ? "/dev/null" : options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                   0666);
    dup2(out, 1);
  } else {
    dup2(outFd, 1);
  }
  dup2(errFd, 2);
  // The program starts as from a terminal, whatever this process ignores or blocks.
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (options.fileSizeLimit >= 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.addressSpaceLimit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.addressSpaceLimit), static_cast<rlim_t>(options.addressSpaceLimit)};
    setrlimit(RLIMIT_AS, &limit);
  }
  if (options.gid >= 0 && setgid(static_cast<gid_t>(options.gid)) != 0) _exit(126);
  if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int exitStatusOf(int pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options) {
  char outTemplate[] = "/tmp/packtool-out-XXXXXX";
  char errTemplate[] = "/tmp/packtool-err-XXXXXX";
  int outFd = mkstemp(outTemplate);
  int errFd = mkstemp(errTemplate);
  if (outFd < 0 || errFd < 0) throw std::runtime_error("mkstemp failed");
  unlink(outTemplate);
  unlink(errTemplate);

  pid_t pid = fork();
  if (pid == 0) execWith(program, args, options, outFd, errFd);
  RunResult result;
  result.status = exitStatusOf(pid);
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  result.out = slurp(outFd);
  result.err = slurp(errFd);
  close(outFd);
  close(errFd);
  return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) execWith(program, args, options, -1, fds[1]);
  close(fds[1]);
  errFd_ = fds[0];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) finish();
}

bool RunningProgram::waitForError(const std::string& text) {
  char buffer[4096];
  while (err_.find(text) == std::string::npos) {
    ssize_t n = read(errFd_, buffer, sizeof buffer);
    if (n <= 0) return false;
    err_.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void RunningProgram::sendSignal(int signalNumber) { kill(pid_, signalNumber); }

RunResult RunningProgram::finish() {
  RunResult result;
  if (pid_ <= 0) return result;
  err_ += slurp(errFd_);
  close(errFd_);
  result.status = exitStatusOf(pid_);
  result.err = err_;
  pid_ = -1;
  return result;
}

namespace {

// A temporary folder that only the process that made it removes: a child
// that exits (a death test) leaves it to its parent.
struct OwnedTempDir {
  TempDir* dir = new TempDir;
  pid_t owner = getpid();
  ~OwnedTempDir() {
    if (getpid() == owner) delete dir;
  }
  std::string operator/(const std::string& name) const { return *dir / name; }
  const std::string& path() const { return dir->path(); }
};

// The built tool copied into a folder of its own that every user may enter,
// with the shared libraries built beside it, made once per test process: the
// checkout may lie under a home directory that another user cannot reach.
const std::string& toolFolderForAnyone() {
  namespace fs = std::filesystem;
  static const OwnedTempDir folder;
  static const bool copied = [] {
    const fs::path built(PACKTOOL_BIN);
    fs::copy_file(built, folder / "packtool");
    for (const auto& entry : fs::directory_iterator(built.parent_path()))
      if (entry.path().filename().string().starts_with("libpackutils.so"))
        fs::copy(entry.path(), folder / entry.path().filename().string(), fs::copy_options::copy_symlinks);
    return chmod(folder.path().c_str(), 0755) == 0;
  }();
  if (!copied) throw std::runtime_error("could not make the tool's folder reachable");
  return folder.path();
}

}  // namespace

RunResult runPacktool(const std::vector<std::string>& args, const RunOptions& options) {
  if (options.uid < 0) return runProgram(PACKTOOL_BIN, args, options);
  const std::string& folder = toolFolderForAnyone();
  std::vector<std::string> command = {"LD_LIBRARY_PATH=" + folder, folder + "/packtool"};
  command.insert(command.end(), args.begin(), args.end());
  return runProgram("/usr/bin/env", command, options);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

DirectoryContents contentsOf(const std::string& directory) {
  DirectoryContents contents;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    contents[name] = entry.is_regular_file() ? readFile(entry.path()) : "(not a file)";
  }
  return contents;
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

TempDir::TempDir() : TempDir("/tmp") {}

TempDir::TempDir(const std::string& parent) {
  std::string name = parent + "/packtool-test-XXXXXX";
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed in " + parent);
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}
