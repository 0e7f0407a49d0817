#include "Misc/SetWindows.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

bool windowInside(const SquashedSet& set, const SetWindow& window, uint32_t length) {
  return window.record < set.recordCount() && window.start >= 0 &&
         window.start + int64_t{length} <= int64_t{set.record(window.record).length};
}

namespace {

constexpr size_t minimumThreadBytes = size_t{256} << 10;

void fillSymbol(unsigned char* out, size_t count, const unsigned char* symbol, size_t width) {
  for (size_t i = 0; i < count; ++i) std::memcpy(out + i * width, symbol, width);
}

// One window: the part inside the record decoded, the rest padding. On the
// minus strand the window's first symbol is the complement of its last
// position, so the padding past the record's end comes first.
void fillWindow(const SquashedSet& set, const SetWindow& window, uint32_t length, const BaseSymbols& symbols,
                unsigned char* out, unsigned char* lowerCase) {
  const int64_t recordLength = set.record(window.record).length;
  const int64_t end = window.start + length;
  const auto inBegin = static_cast<uint32_t>(std::clamp<int64_t>(window.start, 0, recordLength));
  const auto inEnd = static_cast<uint32_t>(std::clamp<int64_t>(end, inBegin, recordLength));
  const bool minus = window.reverseComplement;
  const size_t inside = inEnd - inBegin;
  // A window wholly outside its record is all padding.
  const size_t before = inside == 0 ? length : static_cast<size_t>(minus ? end - inEnd : inBegin - window.start);
  const size_t after = length - before - inside;
  const size_t width = symbols.width();
  const unsigned char* padding = symbols.invalid(minus);
  fillSymbol(out, before, padding, width);
  set.fetchSymbols(window.record, inBegin, inEnd, out + before * width, symbols, minus);
  fillSymbol(out + (before + inside) * width, after, padding, width);
  if (!lowerCase) return;
  std::memset(lowerCase, 0, before);
  set.lowerCaseMask(window.record, inBegin, inEnd, lowerCase + before, minus);
  std::memset(lowerCase + before + inside, 0, after);
}

void fillRange(const SquashedSet& set, std::span<const SetWindow> windows, size_t first, size_t last,
               uint32_t length, const BaseSymbols& symbols, const WindowOutput& out) {
  const size_t stride = size_t{length} * symbols.width();
  for (size_t i = first; i < last; ++i)
    fillWindow(set, windows[i], length, symbols, out.symbols + i * (out.stride ? out.stride : stride),
               out.lowerCase ? out.lowerCase + i * size_t{length} : nullptr);
}

}  // namespace

namespace {

// Windows are handed out a chunk at a time to whichever thread asks next,
// the calling thread among them, and the call returns once every chunk is
// done, whether or not every helper ever ran: on a loaded machine a new
// thread may wait milliseconds for a processor, longer than the whole batch
// takes, and a helper that comes late finds nothing left and ends. The
// state the helpers share outlives the call for them; the windows and the
// output do not, and a helper touches them only for a chunk it claimed
// while the call still waited.
constexpr size_t windowsPerChunk = 16;

struct SharedBatch {
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  size_t chunks = 0;
  std::mutex failureMutex;
  std::exception_ptr failure;
};

template <typename Work>
void runChunks(SharedBatch& batch, Work work) {
  for (size_t chunk; (chunk = batch.next.fetch_add(1, std::memory_order_relaxed)) < batch.chunks;) {
    try {
      work(chunk);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(batch.failureMutex);
      if (!batch.failure) batch.failure = std::current_exception();
    }
    if (batch.done.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.chunks) batch.done.notify_all();
  }
}

}  // namespace

void fillWindows(const SquashedSet& set, std::span<const SetWindow> windows, uint32_t length,
                 const BaseSymbols& symbols, const WindowOutput& out, unsigned threads) {
  const size_t count = windows.size();
  // A thread costs tens of microseconds to start: each takes a share worth that.
  const size_t bytes = count * length * symbols.width();
  const size_t helpers = std::min<size_t>(threads, std::max<size_t>(bytes / minimumThreadBytes, 1)) - 1;
  if (helpers == 0 || count <= windowsPerChunk) return fillRange(set, windows, 0, count, length, symbols, out);
  auto batch = std::make_shared<SharedBatch>();
  batch->chunks = (count + windowsPerChunk - 1) / windowsPerChunk;
  auto work = [&set, windows, length, &symbols, out, count](size_t chunk) {
    const size_t first = chunk * windowsPerChunk;
    fillRange(set, windows, first, std::min(count, first + windowsPerChunk), length, symbols, out);
  };
  for (size_t k = 0; k < helpers; ++k)
    std::thread([batch, work] { runChunks(*batch, work); }).detach();
  runChunks(*batch, work);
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
