#pragma once
// The one way the tool and the library end the process on a failure.
//
// Every failure prints at most one line on standard error and exits with a
// status (1 as a rule, 255 for the few cases that say so). Routing all of them
// through `fail` lets tests and fuzz harnesses observe a failure: a harness may
// install a handler that records the message and unwinds instead of exiting.
// The library's readers hold their streams, directories and buffers in
// objects that release them, so such an unwinding leaks nothing.

#include <string_view>

// Prints `message` and a line break on standard error (nothing when `message`
// is empty), then ends the process with `status`. Never returns.
[[noreturn]] void fail(std::string_view message, int status = 1);


// A handler receives the message and the status. If it returns, the process
// exits anyway; to go on it must leave by an exception or a long jump.
using FailureHandler = void (*)(std::string_view message, int status);

// Installs `handler` (null restores the default) and returns the previous one.
FailureHandler setFailureHandler(FailureHandler handler);

// A caller-error check that holds in every build type: when `condition` is
// false, prints `checkText` on standard error and aborts.
inline void checkPrecondition(bool condition, const char* checkText);
[[noreturn]] void failPrecondition(const char* checkText);
inline void checkPrecondition(bool condition, const char* checkText) {
  if (!condition) [[unlikely]]
    failPrecondition(checkText);
}
