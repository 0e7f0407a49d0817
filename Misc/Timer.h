#pragma once
// The run timer: user, system and wall-clock time between two reports.

#include <ostream>
#include <sys/resource.h>
#include <sys/time.h>

// The three intervals (seconds) of the latest report of any Timer.
extern double elapsedUser;
extern double elapsedSystem;
extern double elapsedActual;

class Timer {
 public:
  // Takes the start snapshot: wall clock first, then resource usage. A
  // failing clock ends the process with status 255 and no message.
  Timer();

  // Writes "User: <u>s System: <s>s Actual: <a>s Efficiency: <e>%" (no line
  // break), numbers in the stream's default notation, then makes now the start
  // of the next interval.
  std::ostream& print(std::ostream& out);

  // The current local date and time as ctime's 26-character text (ending in a
  // line break), in the C library's static buffer.
  static const char* timeNow();

 private:
  void takeSnapshot(timeval& wall, rusage& usage);

  timeval startWall_{};
  rusage startUsage_{};
  timeval currentWall_{};
  rusage currentUsage_{};
};

std::ostream& operator<<(std::ostream& out, Timer& timer);
