/*
 * Measures processor and wall-clock time between successive reports: construction takes the first
 * snapshot, and print takes another, subtracts, and makes it the new start. The results go into
 * globals shared by all timers, so the next report from any timer overwrites them.
 */
#include "Misc/Timer.h"

#include <ctime>

#include "Misc/Fail.h"

double elapsedUser = 0;
double elapsedSystem = 0;
double elapsedActual = 0;

namespace {
double secondsBetween(const timeval& start, const timeval& end) {
  // The microsecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_usec - start.tv_usec) / 1000000.0;
}
}  // namespace

Timer::Timer() { takeSnapshot(startWall_, startUsage_); }

void Timer::takeSnapshot(timeval& wall, rusage& usage) {
  if (gettimeofday(&wall, nullptr) != 0) fail("", 255);
  if (getrusage(RUSAGE_SELF, &usage) != 0) fail("", 255);
}

std::ostream& Timer::print(std::ostream& out) {
  takeSnapshot(currentWall_, currentUsage_);
  elapsedUser = secondsBetween(startUsage_.ru_utime, currentUsage_.ru_utime);
  elapsedSystem = secondsBetween(startUsage_.ru_stime, currentUsage_.ru_stime);
  elapsedActual = secondsBetween(startWall_, currentWall_);
  // Guards the division; several busy threads can push the result above 100.
  double efficiency = elapsedActual != 0 ? (elapsedSystem + elapsedUser) * 100 / elapsedActual : 0;
  out << "User: " << elapsedUser << "s System: " << elapsedSystem << "s Actual: " << elapsedActual
      << "s Efficiency: " << efficiency << '%';
  startWall_ = currentWall_;
  startUsage_ = currentUsage_;
  return out;
}

const char* Timer::timeNow() {
  time_t now = time(nullptr);
  return ctime(&now);
}

std::ostream& operator<<(std::ostream& out, Timer& timer) { return timer.print(out); }
