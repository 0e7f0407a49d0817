#pragma once
// Windows of a squashed set as arrays: the many fixed-length ranges a
// training loop asks for at once, decoded into symbols (Misc/BaseSymbols.h)
// side by side in one buffer, on as many threads as asked.
//
// A window is `length` positions of one record from `start`, on either
// strand. Positions of a window outside its record take 'N''s symbol (on
// the minus strand at the other end: the window is the reverse complement
// of the padded range).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "Misc/BaseSymbols.h"
#include "Misc/SquashedSet.h"

// A window of record `record` of `set`: the windows of one batch may come
// from several sets (the member sets of a genome).
struct SetWindow {
  const SquashedSet* set = nullptr;
  size_t record = 0;
  int64_t start = 0;
  bool reverseComplement = false;
  // Its positions, when fewer than its row holds (windows of several lengths
  // in rows of the longest): the rest of the row takes 'N''s symbol, and
  // the mask there is 0. Unset: the row's length.
  std::optional<uint32_t> length;
};

// The positions of `window` in a row of `rowLength`.
uint32_t windowLength(const SetWindow& window, uint32_t rowLength);

// True when the window (in a row of `rowLength`) lies inside its record.
bool windowInside(const SetWindow& window, uint32_t rowLength);

// Where the output goes: window i's symbols at symbols + i * stride (by
// default rowLength * width, windows side by side), its lower-case mask (when
// wanted) at lowerCase + i * rowLength.
struct WindowOutput {
  unsigned char* symbols = nullptr;
  size_t stride = 0;  // bytes from one window's symbols to the next; 0: rowLength * width
  unsigned char* lowerCase = nullptr;  // null: no mask
};

// Fills the rows of `rowLength` positions for `windows`, each of a record of
// its set; positions outside the record take 'N''s symbol (a caller that
// refuses such windows asks windowInside() first). Splits the windows into up to `threads` runs
// of about equal size (fewer for a batch too small to pay for starting
// them), the calling thread taking one; a failure of any thread (damage in
// the extra file, through fail()) is rethrown here once all are done.
void fillWindows(std::span<const SetWindow> windows, uint32_t rowLength, const BaseSymbols& symbols,
                 const WindowOutput& out, unsigned threads = 1);

// The lower-case runs of [begin, end) of record `index`, clipped to it, and
// the runs of positions without a valid base there (an 'N', another letter or
// a position the set does not hold), in order.
std::vector<PositionRange> lowerCaseRunsIn(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end);
std::vector<PositionRange> invalidRunsIn(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end);
