#pragma once
// The packed words of a scan fed piece by piece (SquashScanner), handed on in
// order as they become final, so that they are written while the text is
// still being read and so that the words are never held whole.
//
// The scanner's words are sized for the largest text and fill new memory as
// the scan goes on; on a machine where a first touch of a page is dear, that
// is a good part of the scan's cost. So each 2 MiB of words handed on has
// its memory moved ahead of the scan, to be filled again there: past its
// first few megabytes the scan touches no new page. Where the memory cannot
// be moved, the scan just touches new pages as it would.
//
// Nothing here prints or ends the process.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "PackTool/SquashScan.h"

class FinalWords {
 public:
  using Handover = std::function<bool(const uint32_t* words, size_t count)>;

  // The words of a scan that fills `words` (sized by its SquashScanner),
  // handed to `handover` little-endian.
  FinalWords(SquashScan::Words& words, const Handover& handover);

  // Between pieces, once the scan has taken `positions` positions: hands on
  // the words now final, when there are enough of them to be worth a call.
  void handOver(int32_t positions);

  // Once the scan is complete (`words` at its final size): hands on the rest
  // and empties `words`. False when any call of the handover returned false;
  // after the first such call no more words are handed on.
  bool finish();

 private:
  void handOverUpTo(size_t end);
  void moveHandedMemoryAhead(size_t scanEnd);

  SquashScan::Words& words_;
  const Handover& handover_;
  size_t handed_ = 0;  // words
  bool failed_ = false;
  // The memory of words handed on is moved a block at a time: blocks before
  // movedFrom_ (bytes from the words' start) are gone, and the block at
  // movedTo_ is the next to be filled from them.
  bool moving_;
  size_t movedFrom_ = 0;
  size_t movedTo_ = 0;
};
