#pragma once
// Work on each of a set's records, spread over threads: the records are
// handed out one at a time, so long and short records balance, and the
// caller's results stay in record order whatever the threads do.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Calls work(i) for every i in [0, count) on up to `threads` threads (the
// calling one among them) and returns once all are done.
template <typename Work>
void forEachRecordInParallel(size_t count, unsigned threads, Work work) {
  std::atomic<size_t> next{0};
  const auto run = [&] {
    for (size_t i; (i = next++) < count;) work(i);
  };
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < std::min<size_t>(threads, count); ++t) helpers.emplace_back(run);
  run();
}
