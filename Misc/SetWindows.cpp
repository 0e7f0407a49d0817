#include "Misc/SetWindows.h"

#include <algorithm>
#include <cstring>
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

void fillWindows(const SquashedSet& set, std::span<const SetWindow> windows, uint32_t length,
                 const BaseSymbols& symbols, const WindowOutput& out, unsigned threads) {
  const size_t count = windows.size();
  // A thread costs tens of microseconds to start: each takes a share worth that.
  const size_t bytes = count * length * symbols.width();
  const size_t parts = std::clamp<size_t>(threads, 1, std::max<size_t>(std::min(count, bytes / minimumThreadBytes), 1));
  if (parts == 1) return fillRange(set, windows, 0, count, length, symbols, out);
  std::vector<std::exception_ptr> failures(parts);
  auto part = [&](size_t k) {
    try {
      fillRange(set, windows, count * k / parts, count * (k + 1) / parts, length, symbols, out);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (size_t k = 1; k < parts; ++k) helpers.emplace_back(part, k);
  part(0);
  for (std::thread& helper : helpers) helper.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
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
