#include "PackTool/FastaOutput.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/RecordReader.h"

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

namespace {

void fetchLetters(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, char* out,
                  bool reverseComplement, FastaOutput::Letters letters) {
  if (letters == FastaOutput::Letters::upper)
    set.fetchUpper(index, begin, end, out, reverseComplement);
  else
    set.fetch(index, begin, end, out, reverseComplement);
}

// Letters a buffer of `size` bytes holds in whole lines of `width` (0: one
// line), with room for the line break that ends the range.
uint32_t lettersPerBuffer(size_t size, unsigned width) {
  return static_cast<uint32_t>(width == 0 ? size - 1 : size / (width + 1) * width);
}

// One buffer of a range written by buffers: `count` letters (a multiple of
// `width` unless `last`) from `from` on (in the set, or from `from` + count
// backwards with reverseComplement), laid out in lines. Returns the bytes.
size_t layOutLines(const RecordReader& set, size_t index, uint32_t from, uint32_t count, unsigned width,
                   bool reverseComplement, FastaOutput::Letters letters, bool last, char* out) {
  if (width == 0) {
    fetchLetters(set, index, from, from + count, out, reverseComplement, letters);
    if (last) out[count] = '\n';
    return count + (last ? 1 : 0);
  }
  const size_t lines = (size_t{count} + width - 1) / width;
  // The letters go in after the room the line breaks take, and each line
  // moves forward into place: a line never lands on letters not yet moved.
  char* fetched = out + lines;
  fetchLetters(set, index, from, from + count, fetched, reverseComplement, letters);
  for (size_t line = 0; line < lines; ++line) {
    const size_t length = std::min<size_t>(width, count - line * width);
    std::memmove(out + line * (width + 1), fetched + line * width, length);
    out[line * (width + 1) + length] = '\n';
  }
  return count + lines;
}

}  // namespace

void FastaOutput::writeSequenceByBuffers(const RecordReader& set, size_t index, uint32_t begin, uint32_t end,
                                         unsigned width, bool reverseComplement, Letters letters) {
  // Damage in the record's runs ends the process here, not on another thread.
  if (letters == Letters::asStored) (void)set.lowerCaseRuns(index);
  handOver();
  const uint32_t perBuffer = lettersPerBuffer(bufferSize, width);
  for (uint32_t done = 0; done < end - begin;) {
    const uint32_t step = std::min(perBuffer, end - begin - done);
    const uint32_t from = reverseComplement ? end - done - step : begin + done;
    done += step;
    const bool last = done == end - begin;
    const bool handedOver =
        writer_.submit([&set, index, from, step, width, reverseComplement, letters, last](char* out) {
          return layOutLines(set, index, from, step, width, reverseComplement, letters, last, out);
        });
    if (!handedOver) failWrite();
  }
  writer_.waitUntilFilled();
  buffer_ = writer_.buffer();
}

void FastaOutput::writeSequence(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, unsigned width,
                                bool reverseComplement, Letters letters, const LettersSeen& seen) {
  if (!seen && width < bufferSize / 2 && end - begin >= 2 * lettersPerBuffer(bufferSize, width))
    return writeSequenceByBuffers(set, index, begin, end, width, reverseComplement, letters);
  size_t column = 0;
  // The reverse complement of a range is that of its chunks, last chunk first.
  for (uint32_t done = 0; done < end - begin;) {
    const uint32_t step = static_cast<uint32_t>(std::min<size_t>(letterChunk, end - begin - done));
    const uint32_t from = reverseComplement ? end - done - step : begin + done;
    fetchLetters(set, index, from, from + step, letters_.get(), reverseComplement, letters);
    if (seen) seen(letters_.get(), step);
    writeLines(letters_.get(), step, width, column);
    done += step;
  }
  if (end > begin && (width == 0 || column > 0)) write('\n');
}

void FastaOutput::writeLetters(const RecordReader& set, size_t index, uint32_t begin, uint32_t end, Letters letters,
                               const LettersSeen& seen) {
  for (uint32_t from = begin; from < end;) {
    const uint32_t step = static_cast<uint32_t>(std::min<size_t>(letterChunk, end - from));
    fetchLetters(set, index, from, from + step, letters_.get(), false, letters);
    if (seen) seen(letters_.get(), step);
    write(std::string_view(letters_.get(), step));
    from += step;
  }
}
