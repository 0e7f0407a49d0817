#include "PackTool/FastaOutput.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/SquashedSet.h"

FastaOutput::FastaOutput(const char* operation, unsigned threads)
    : operation_(operation),
      writer_(1, bufferSize, threads),
      buffer_(writer_.buffer()),
      letters_(new char[letterChunk]) {}

void FastaOutput::failWrite() const {
  fail(std::string("Error in ") + operation_ + ": could not write to standard output");
}

void FastaOutput::handOver() {
  if (used_ > 0 && !writer_.submit(used_)) failWrite();
  buffer_ = writer_.buffer();
  used_ = 0;
}

void FastaOutput::flush() {
  handOver();
  if (!writer_.finish()) failWrite();
}

void FastaOutput::write(std::string_view text) {
  while (!text.empty()) {
    if (used_ == bufferSize) handOver();
    const size_t step = std::min(text.size(), bufferSize - used_);
    std::memcpy(buffer_ + used_, text.data(), step);
    used_ += step;
    text.remove_prefix(step);
  }
}

void FastaOutput::writeNumber(uint64_t value) {
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  write(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
}

// `column`: letters already on the current line.
void FastaOutput::writeLines(const char* letters, size_t count, unsigned width, size_t& column) {
  if (width == 0) {
    write(std::string_view(letters, count));
    return;
  }
  while (count > 0) {
    const size_t step = std::min(count, width - column);
    write(std::string_view(letters, step));
    letters += step;
    count -= step;
    column += step;
    if (column == width) {
      write('\n');
      column = 0;
    }
  }
}

void FastaOutput::writeSequence(const SquashedSet& set, size_t index, uint32_t begin, uint32_t end, unsigned width,
                                bool reverseComplement, Letters letters) {
  size_t column = 0;
  // The reverse complement of a range is that of its chunks, last chunk first.
  for (uint32_t done = 0; done < end - begin;) {
    const uint32_t step = static_cast<uint32_t>(std::min<size_t>(letterChunk, end - begin - done));
    const uint32_t from = reverseComplement ? end - done - step : begin + done;
    if (letters == Letters::upper)
      set.fetchUpper(index, from, from + step, letters_.get(), reverseComplement);
    else
      set.fetch(index, from, from + step, letters_.get(), reverseComplement);
    writeLines(letters_.get(), step, width, column);
    done += step;
  }
  if (end > begin && (width == 0 || column > 0)) write('\n');
}
