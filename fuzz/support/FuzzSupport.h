#pragma once
// What the harnesses share: library failures turned into exceptions (a
// harness must never exit), the fuzz input as a file, and the library's notes
// on standard error kept out of the fuzzer's output.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "Misc/Fail.h"

struct FuzzFailure {
  std::string message;
  int status;
};

// Runs `body` with fail() turned into a FuzzFailure and returns the failure,
// if any. Anything the library holds when it fails must be released while
// the exception unwinds: the leak checker reports what is not.
template <class Body>
std::optional<FuzzFailure> catchFailure(Body body) {
  FailureHandler previous =
      setFailureHandler([](std::string_view message, int status) { throw FuzzFailure{std::string(message), status}; });
  std::optional<FuzzFailure> failure;
  try {
    body();
  } catch (const FuzzFailure& caught) {
    failure = caught;
  }
  setFailureHandler(previous);
  return failure;
}

inline bool sameFailure(const std::optional<FuzzFailure>& a, const std::optional<FuzzFailure>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->message == b->message && a->status == b->status);
}

// The fuzz input as a regular file without a name in any folder (an
// anonymous memory file), opened by path through /proc/self/fd.
class InputFile {
 public:
  InputFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    if (fd_ < 0) std::abort();
    for (size_t done = 0; done < size;) {
      ssize_t written = write(fd_, data + done, size - done);
      if (written <= 0) std::abort();
      done += static_cast<size_t>(written);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

// While it lives, what the library prints through stdio's stderr goes
// nowhere; the sanitizers and libFuzzer write to descriptor 2 directly and
// are still heard.
class QuietStderr {
 public:
  QuietStderr() : saved_(stderr) { stderr = devNull(); }
  ~QuietStderr() { stderr = saved_; }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static FILE* devNull() {
    static FILE* file = std::fopen("/dev/null", "w");
    return file;
  }
  FILE* saved_;
};

// A finding: says what differed (on descriptor 2) and aborts.
[[noreturn]] inline void fuzzFinding(const char* what) {
  std::string line = std::string("fuzz finding: ") + what + "\n";
  if (write(2, line.data(), line.size()) < 0) {}
  std::abort();
}
