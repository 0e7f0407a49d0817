#pragma once
// Helpers for end-to-end tests: run a program, capture what it prints, and
// work in a fresh temporary directory.

#include <map>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
};

struct RunOptions {
  std::string stdinPath;      // empty: /dev/null
  std::string stdoutPath;     // non-empty: send standard output there instead of capturing it
  long fileSizeLimit = -1;    // bytes (RLIMIT_FSIZE), with SIGXFSZ ignored; -1: no limit
  long addressSpaceLimit = -1;  // bytes (RLIMIT_AS), so that a large allocation fails; -1: no limit
  int uid = -1, gid = -1;     // run as this user and group (needs root); -1: as the caller
};

// Runs `program` with `args` (argv[0] is `program`), without a shell.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Runs the built packtool. As another user (options.uid), a copy of it in a
// folder anyone may enter, so that where the checkout lies does not matter.
RunResult runPacktool(const std::vector<std::string>& args, const RunOptions& options = {});

// A program started in the background with its standard error in a pipe, so
// that a test can act at a given point of its run.
class RunningProgram {
 public:
  RunningProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  // Reads standard error until it holds `text`; false when the program closed it first.
  bool waitForError(const std::string& text);
  void sendSignal(int signalNumber);
  // Reads the rest of standard error and waits for the end. Standard output
  // is not captured (see RunOptions::stdoutPath; /dev/null by default).
  RunResult finish();

 private:
  int pid_ = -1;
  int errFd_ = -1;
  std::string err_;
};

std::string readFile(const std::string& path);
// The files of `directory` (hidden ones too) by name, each with its bytes.
using DirectoryContents = std::map<std::string, std::string>;
DirectoryContents contentsOf(const std::string& directory);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A temporary directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  // Made in parent instead of /tmp.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
