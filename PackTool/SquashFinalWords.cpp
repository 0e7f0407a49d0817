#include "PackTool/SquashFinalWords.h"

#include <sys/mman.h>

#include <algorithm>
#include <span>

#include "PackTool/HugePageAllocator.h"
#include "PackTool/SquashTextScan.h"

namespace {

// Words are handed on a megabyte at a time: few calls, and little left to
// hand on once the scan ends.
constexpr size_t wordsPerHandover = (size_t{1} << 20) / sizeof(uint32_t);
// Memory moves a huge page at a time, as the words' allocator maps it.
constexpr size_t movedBlock = hugepages::hugePageSize;

size_t roundUpToBlock(size_t bytes) { return (bytes + movedBlock - 1) & ~(movedBlock - 1); }

unsigned char* bytesOf(SquashScan::Words& words) { return reinterpret_cast<unsigned char*>(words.data()); }

// True when the words lie in memory of their own, aligned to the blocks.
bool canMoveMemory(SquashScan::Words& words) {
#ifdef MREMAP_DONTUNMAP
  const size_t bytes = words.size() * sizeof(uint32_t);
  return bytes >= hugepages::smallestMappedBlock && reinterpret_cast<uintptr_t>(bytesOf(words)) % movedBlock == 0;
#else
  (void)words;
  return false;
#endif
}

}  // namespace

FinalWords::FinalWords(SquashScan::Words& words, const Handover& handover)
    : words_(words), handover_(handover), moving_(canMoveMemory(words)) {}

void FinalWords::handOver(int32_t positions) {
  const size_t filled = static_cast<size_t>(positions) / 16;
  const size_t final = filled > 2 ? filled - 2 : 0;
  if (final < handed_ + wordsPerHandover) return;
  handOverUpTo(final);
  moveHandedMemoryAhead((filled + 2) * sizeof(uint32_t));
}

bool FinalWords::finish() {
  handOverUpTo(words_.size());
  SquashScan::Words().swap(words_);
  return !failed_;
}

void FinalWords::handOverUpTo(size_t end) {
  if (end <= handed_) return;
  std::span<uint32_t> words(words_.data() + handed_, end - handed_);
  handed_ = end;
  if (failed_) return;
  toLittleEndian(words);
  failed_ = !handover_(words.data(), words.size());
}

// Moves the blocks of words handed on to the first blocks past `scanEnd`
// (bytes from the words' start), which the scan has not touched yet: their
// pages, already in place, are filled again there. The blocks left behind
// stay mapped, empty; nothing reads them again.
void FinalWords::moveHandedMemoryAhead(size_t scanEnd) {
#ifdef MREMAP_DONTUNMAP
  unsigned char* const base = bytesOf(words_);
  const size_t room = (words_.size() * sizeof(uint32_t)) & ~(movedBlock - 1);
  while (moving_ && movedFrom_ + movedBlock <= handed_ * sizeof(uint32_t)) {
    const size_t to = std::max(movedTo_, roundUpToBlock(scanEnd));
    moving_ = to + movedBlock <= room &&
              mremap(base + movedFrom_, movedBlock, movedBlock, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                     base + to) != MAP_FAILED;
    movedFrom_ += movedBlock;
    movedTo_ = to + movedBlock;
  }
#else
  (void)scanEnd;
#endif
}
