// writeFloor [BATCHES] [BYTES] [THREADS...]: the most that threads can gain
// on one-hot float32 windows here, whatever the decoding: each batch only
// writes the bytes a batch of windows fills (by default 1,024 windows of
// 1,000 positions, 4 float32 each: 16,384,000 bytes, the same array every
// batch, as bench/python_windows.py passes out=), split into equal parts
// between kept threads that meet at a barrier after every batch, as
// Set.windows's pool does. Ways of writing: plain stores (memset, what a
// decoder's copies come to), each thread the same part of every batch or
// pieces claimed by whichever thread asks, and non-temporal stores (past the
// caches).
// Prints, per thread count, windows/s (BATCHES * 1,024 windows over the
// time) and GB/s written.

#include <immintrin.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t windowsPerBatch = 1024;

void plainStores(unsigned char* out, size_t bytes) { std::memset(out, 0x3f, bytes); }

void streamingStores(unsigned char* out, size_t bytes) {
  const __m128i value = _mm_set1_epi32(0x3f800000);  // 1.0f
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), value);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), value);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), value);
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), value);
  }
  std::memset(out + i, 0x3f, bytes - i);
  _mm_sfence();
}

// Seconds for `batches` batches of `bytes` into `out`, on `threads` threads:
// each thread the same part of every batch, or, `claimed`, pieces of 16
// windows' bytes handed to whichever thread asks next, as Set.windows does.
double timeBatches(unsigned char* out, size_t bytes, size_t batches, unsigned threads,
                   void (*write)(unsigned char*, size_t), bool claimed) {
  std::barrier meet(threads);
  const size_t share = (bytes / threads + 63) / 64 * 64;
  const size_t piece = bytes / windowsPerBatch * 16;
  std::vector<std::atomic<size_t>> next(batches);
  auto run = [&](unsigned part) {
    const size_t begin = std::min(bytes, part * share), end = std::min(bytes, begin + share);
    for (size_t batch = 0; batch < batches; ++batch) {
      if (!claimed) {
        write(out + begin, end - begin);
      } else {
        for (size_t at; (at = next[batch].fetch_add(piece, std::memory_order_relaxed)) < bytes;)
          write(out + at, std::min(piece, bytes - at));
      }
      meet.arrive_and_wait();
    }
  };
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::thread> helpers;
  for (unsigned part = 1; part < threads; ++part) helpers.emplace_back(run, part);
  run(0);
  for (std::thread& helper : helpers) helper.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t batches = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 977;
  const size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : windowsPerBatch * 1000 * 4 * sizeof(float);
  std::vector<unsigned> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  if (counts.empty()) counts = {1, 2, 4, 5, 8};
  auto* out = static_cast<unsigned char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  if (!out) return 1;
  std::memset(out, 0, bytes);  // pages in place before timing, as a reused out= is
  struct Way {
    const char* name;
    void (*write)(unsigned char*, size_t);
    bool claimed;
  };
  for (const Way& way : {Way{"plain", &plainStores, false}, Way{"plain claimed", &plainStores, true},
                         Way{"streaming", &streamingStores, false}}) {
    const auto& [name, write, claimed] = way;
    double one = 0;
    for (unsigned threads : counts) {
      const double seconds = timeBatches(out, bytes, batches, threads, write, claimed);
      if (threads == counts.front()) one = seconds;
      std::printf("%s stores, %u thread(s): %.3f s, %.0f windows/s, %.1f GB/s, %.2fx %u thread(s)\n", name, threads,
                  seconds, static_cast<double>(batches * windowsPerBatch) / seconds,
                  static_cast<double>(batches * bytes) / seconds / 1e9, one / seconds, counts.front());
    }
  }
  std::free(out);
}
