#pragma once
// Helpers for end-to-end tests: run a program, capture what it prints, and
// work in a fresh temporary directory.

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
};

// Runs `program` with `args` (argv[0] is `program`), without a shell.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const RunOptions& options = {});

// Runs the built packtool.
RunResult runPacktool(const std::vector<std::string>& args, const RunOptions& options = {});

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// A temporary directory removed with its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
