/*
 * Ends the process on a failure, after offering it to an optional process-wide handler.
 */
#include "Misc/Fail.h"

#include <cstdio>
#include <cstdlib>

namespace {
FailureHandler currentHandler = nullptr;
}

FailureHandler setFailureHandler(FailureHandler handler) {
  FailureHandler previous = currentHandler;
  currentHandler = handler;
  return previous;
}

void fail(std::string_view message, int status) {
  // A handler that throws or jumps away skips both the message and the exit.
  if (currentHandler) currentHandler(message, status);
  if (!message.empty()) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
  }
  std::exit(status);
}

void failPrecondition(const char* checkText) {
  std::fprintf(stderr, "%s\n", checkText);
  // Aborts without consulting the handler, unlike fail.
  std::abort();
}
