// pairedRuns RUNS A... -- B...: runs command A and command B in turn, A B A B
// ..., RUNS times each after one warm-up of each, standard output and error
// to /dev/null, and prints the median wall time of each and the median of
// the ratios A / B of each pair: a machine whose speed drifts moves both of
// a pair alike. Each command is started directly (no shell), so that a
// command of a millisecond is not measured with a shell's start besides.
// Exit status 1 when a command cannot be started or fails.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Seconds of one run of argv, or a negative number when it failed.
double timedRun(char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 0;
  int split = 2;
  while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
  if (runs < 1 || split == 2 || split + 1 >= argc) {
    std::fprintf(stderr, "usage: pairedRuns RUNS A... -- B...\n");
    return 1;
  }
  argv[split] = nullptr;
  char* const* a = argv + 2;
  char* const* b = argv + split + 1;
  std::vector<double> timesA, timesB, ratios;
  for (int i = -1; i < runs; ++i) {
    const double ta = timedRun(a), tb = timedRun(b);
    if (ta < 0 || tb < 0) {
      std::fprintf(stderr, "pairedRuns: %s failed\n", ta < 0 ? a[0] : b[0]);
      return 1;
    }
    if (i < 0) continue;  // the warm-up
    timesA.push_back(ta);
    timesB.push_back(tb);
    ratios.push_back(ta / tb);
  }
  std::printf("%.4f %.4f %.3f\n", median(timesA), median(timesB), median(ratios));
  return 0;
}
