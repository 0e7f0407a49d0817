#include "Misc/SetWindows.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

uint32_t windowLength(const SetWindow& window, uint32_t rowLength) {
  return window.length ? std::min(*window.length, rowLength) : rowLength;
}

bool windowInside(const SetWindow& window, uint32_t rowLength) {
  return window.record < window.set->recordCount() && window.start >= 0 &&
         window.start + int64_t{windowLength(window, rowLength)} <= int64_t{window.set->record(window.record).length};
}

namespace {

constexpr size_t minimumThreadBytes = size_t{256} << 10;

void fillSymbol(unsigned char* out, size_t count, const unsigned char* symbol, size_t width) {
  for (size_t i = 0; i < count; ++i) std::memcpy(out + i * width, symbol, width);
}

// One window: the part inside the record decoded, the rest padding. On the
// minus strand the window's first symbol is the complement of its last
// position, so the padding past the record's end comes first. A window
// shorter than its row leaves the row's tail to 'N''s symbol on either strand.
void fillWindow(const SetWindow& window, uint32_t rowLength, const BaseSymbols& symbols, unsigned char* out,
                unsigned char* lowerCase) {
  const uint32_t length = windowLength(window, rowLength);
  const size_t width = symbols.width();
  fillSymbol(out + size_t{length} * width, rowLength - length, symbols.invalid(false), width);
  if (lowerCase) std::memset(lowerCase + length, 0, rowLength - length);
  const SquashedSet& set = *window.set;
  const int64_t recordLength = set.record(window.record).length;
  const int64_t end = window.start + length;
  const auto inBegin = static_cast<uint32_t>(std::clamp<int64_t>(window.start, 0, recordLength));
  const auto inEnd = static_cast<uint32_t>(std::clamp<int64_t>(end, inBegin, recordLength));
  const bool minus = window.reverseComplement;
  const size_t inside = inEnd - inBegin;
  // A window wholly outside its record is all padding.
  const size_t before = inside == 0 ? length : static_cast<size_t>(minus ? end - inEnd : inBegin - window.start);
  const size_t after = length - before - inside;
  const unsigned char* padding = symbols.invalid(minus);
  fillSymbol(out, before, padding, width);
  set.fetchSymbols(window.record, inBegin, inEnd, out + before * width, symbols, minus);
  fillSymbol(out + (before + inside) * width, after, padding, width);
  if (!lowerCase) return;
  std::memset(lowerCase, 0, before);
  set.lowerCaseMask(window.record, inBegin, inEnd, lowerCase + before, minus);
  std::memset(lowerCase + before + inside, 0, after);
}

// Random windows wait on memory: each lies anywhere in the packed words, a
// page walk and a few cache misses away. Asking for the bytes of a window a
// few ahead lets those overlap the decoding of this one.
constexpr size_t prefetchAhead = 4;

void prefetchWindow(const SetWindow& window, uint32_t rowLength) {
  const SquashedSet& set = *window.set;
  const SetRecord& record = set.record(window.record);
  const int64_t begin = std::clamp<int64_t>(window.start, 0, record.length);
  const int64_t end = std::clamp<int64_t>(window.start + windowLength(window, rowLength), begin, record.length);
  const auto* packed = reinterpret_cast<const char*>(set.packedWords().data());
  constexpr int64_t cacheLine = 64, positionsPerLine = cacheLine * 4;
  for (int64_t p = record.first + begin; p < record.first + end + positionsPerLine - 1; p += positionsPerLine)
    __builtin_prefetch(packed + p / 4);
}

void fillRange(std::span<const SetWindow> windows, size_t first, size_t last, uint32_t rowLength,
               const BaseSymbols& symbols, const WindowOutput& out) {
  const size_t stride = size_t{rowLength} * symbols.width();
  for (size_t i = first; i < std::min(last, first + prefetchAhead); ++i) prefetchWindow(windows[i], rowLength);
  for (size_t i = first; i < last; ++i) {
    if (i + prefetchAhead < last) prefetchWindow(windows[i + prefetchAhead], rowLength);
    fillWindow(windows[i], rowLength, symbols, out.symbols + i * (out.stride ? out.stride : stride),
               out.lowerCase ? out.lowerCase + i * size_t{rowLength} : nullptr);
  }
}

}  // namespace

namespace {

// A batch is split into one part per thread, of whole chunks, each thread
// taking the chunks of its own part first: the same thread fills the same
// rows batch after batch, so that an output array given again (out=) stays
// in the caches of the processor that writes it; chunks handed to any
// thread that asks made the lines of the array move between processors
// every batch, and a thread that only writes 16 MB that way gained nothing
// from a second (bench/writeFloor). A thread done with its own part takes
// chunks of the others', so that the call returns once every chunk is done,
// whether or not every helper took part: on a loaded machine a helper may
// wait milliseconds for a processor, longer than the whole batch takes. A
// helper that comes late finds nothing left. The batch outlives the call for
// the helpers; the windows and the output do not, and a helper touches them
// only for a chunk it claimed while the call still waited.
constexpr size_t windowsPerChunk = 16;
constexpr std::chrono::microseconds awakeAfterBatch{200};

struct alignas(64) BatchPart {
  std::atomic<size_t> next{0};  // its next chunk to claim
  size_t end = 0;
};

struct Batch {
  Batch(size_t chunkCount, size_t threads) : chunks(chunkCount), parts(new BatchPart[threads]), partCount(threads) {
    for (size_t i = 0; i < threads; ++i) {
      parts[i].next.store(i * chunks / threads, std::memory_order_relaxed);
      parts[i].end = (i + 1) * chunks / threads;
    }
  }
  std::function<void(size_t)> work;  // fills one chunk
  size_t chunks = 0;
  std::unique_ptr<BatchPart[]> parts;
  size_t partCount = 0;  // the caller's part 0, helper k's part k + 1
  std::atomic<size_t> done{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
};

void runChunks(Batch& batch, size_t seat) {
  for (size_t k = 0; k < batch.partCount; ++k) {
    BatchPart& part = batch.parts[(seat + k) % batch.partCount];
    for (size_t chunk; (chunk = part.next.fetch_add(1, std::memory_order_relaxed)) < part.end;) {
      try {
        batch.work(chunk);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(batch.failureMutex);
        if (!batch.failure) batch.failure = std::current_exception();
      }
      if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.chunks) batch.done.notify_all();
    }
  }
}

// The helper threads, kept from one batch to the next: a training loop asks
// for thousands of batches, and starting seven threads for each cost more
// than decoding it. They are never joined nor destroyed, so that the
// process's exit does not wait for them; a forked child, which has none of
// them, starts a pool of its own.
class Helpers {
 public:
  static Helpers& instance() {
    static std::once_flag once;
    std::call_once(once, [] {
      current_.store(new Helpers, std::memory_order_release);
      pthread_atfork(nullptr, nullptr, [] { current_.store(new Helpers, std::memory_order_release); });
    });
    return *current_.load(std::memory_order_acquire);
  }

  // Offers `batch` to its helpers (all its parts but the caller's), starting
  // those the pool lacks.
  void post(const std::shared_ptr<Batch>& batch) {
    const size_t count = batch->partCount - 1;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (; started_ < count; ++started_) std::thread([this, ordinal = started_] { serve(ordinal); }).detach();
    batch_ = batch;
    generation_.fetch_add(1, std::memory_order_release);
    posted_.notify_all();
  }

 private:
  // Helper `ordinal` (0 for the first started) takes part ordinal + 1 of
  // the batches that have as many.
  void serve(size_t ordinal) {
    uint64_t seen = 0;
    for (;;) {
      // The batches of a training loop follow one another within tens of
      // microseconds: a helper stays awake that long before it sleeps.
      const auto until = std::chrono::steady_clock::now() + awakeAfterBatch;
      while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      std::shared_ptr<Batch> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_.load(std::memory_order_relaxed);
        batch = batch_;
      }
      if (ordinal + 1 < batch->partCount) runChunks(*batch, ordinal + 1);
    }
  }

  static inline std::atomic<Helpers*> current_{nullptr};
  std::mutex mutex_;
  std::condition_variable posted_;
  std::shared_ptr<Batch> batch_;
  std::atomic<uint64_t> generation_{0};  // changed with mutex_ held
  size_t started_ = 0;
};

}  // namespace

void fillWindows(std::span<const SetWindow> windows, uint32_t rowLength, const BaseSymbols& symbols,
                 const WindowOutput& out, unsigned threads) {
  const size_t count = windows.size();
  // Handing a batch over costs some microseconds: each thread takes a share worth more.
  const size_t bytes = count * rowLength * symbols.width();
  const size_t helpers = std::min<size_t>(threads, std::max<size_t>(bytes / minimumThreadBytes, 1)) - 1;
  if (helpers == 0 || count <= windowsPerChunk) return fillRange(windows, 0, count, rowLength, symbols, out);
  const size_t chunks = (count + windowsPerChunk - 1) / windowsPerChunk;
  auto batch = std::make_shared<Batch>(chunks, std::min(helpers + 1, chunks));
  batch->work = [windows, rowLength, &symbols, out, count](size_t chunk) {
    const size_t first = chunk * windowsPerChunk;
    fillRange(windows, first, std::min(count, first + windowsPerChunk), rowLength, symbols, out);
  };
  Helpers::instance().post(batch);
  runChunks(*batch, 0);
  for (size_t done = batch->done.load(std::memory_order_acquire); done < batch->chunks;
       done = batch->done.load(std::memory_order_acquire))
    batch->done.wait(done, std::memory_order_acquire);
  if (batch->failure) std::rethrow_exception(batch->failure);
}

std::vector<PositionRange> lowerCaseRunsIn(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end) {
  std::vector<PositionRange> runs;
  const std::span<const CaseRun> all = set.lowerCaseRuns(index);
  auto run = std::partition_point(all.begin(), all.end(), [begin](const CaseRun& r) { return r.first + r.count <= begin; });
  for (; run != all.end() && run->first < end; ++run)
    runs.push_back({std::max(run->first, begin), std::min(run->first + run->count, end)});
  return runs;
}

std::vector<PositionRange> invalidRunsIn(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end) {
  std::vector<PositionRange> runs;
  uint32_t position = begin;
  for (PositionRange valid : set.validRuns(index)) {
    if (valid.begin >= end) break;
    if (valid.end <= position) continue;
    if (valid.begin > position) runs.push_back({position, valid.begin});
    position = std::max(position, valid.end);
  }
  if (position < end) runs.push_back({position, end});
  return runs;
}
