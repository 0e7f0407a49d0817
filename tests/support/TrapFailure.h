#pragma once
// Runs library code in-process while turning fail() into an exception and
// capturing what it prints on standard error, so a test can check every line
// and the exit status without forking.

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Misc/Fail.h"

struct TrappedFailure {
  std::string message;
  int status;
};

struct TrappedRun {
  std::string err;                        // everything written to standard error
  std::optional<TrappedFailure> failure;  // set when fail() was called
};

template <class Body>
TrappedRun runTrapped(Body body) {
  TrappedRun run;
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  int savedStderr = dup(2);
  dup2(fileno(capture), 2);
  FailureHandler previous = setFailureHandler([](std::string_view message, int status) {
    // fail() prints the message after the handler returns; print it here so
    // the captured text is what the user would see.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    throw TrappedFailure{std::string(message), status};
  });
  try {
    body();
  } catch (const TrappedFailure& failure) {
    run.failure = failure;
  }
  setFailureHandler(previous);
  std::fflush(stderr);
  dup2(savedStderr, 2);
  close(savedStderr);
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) run.err += static_cast<char>(c);
  std::fclose(capture);
  return run;
}
