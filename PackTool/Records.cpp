// --records: a set written back as one FASTA record per record. With the
// set's extra file each record comes under its whole header line, at its own
// line width, letters and case as they stood, and its empty lines and CR LF
// line ends where they stood: an input whose lines within each record are of
// one width (the last line of a stretch, before an empty line, a CR LF line
// end or the record's end, may be shorter) comes back byte for byte. A
// ragged record comes back in lines of its first line's width, every letter,
// empty line and line end in its place, no letter or line added. Without it
// each record is under ">name" (the three files keep only the first word of
// each header), 60 letters per line, and the positions after the set's last
// valid base, which they do not store, do not come back. With --width every
// record's letters are laid out anew at that width, line ends dropped.

#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

constexpr unsigned defaultLineWidth = 60;

unsigned lineWidthOf(const Options& options, const SquashedSet& set, size_t index) {
  const uint32_t ownWidth = set.lineWidth(index);
  return options.widthGiven ? options.width : ownWidth > 0 ? ownWidth : defaultLineWidth;
}

// An empty input squashes into one record without header, letter or line:
// it has nothing to give back.
bool isEmptyInput(const SquashedSet& set) {
  return set.recordCount() == 1 && set.hasExtras() && set.headerLine(0).empty() && set.record(0).length == 0 &&
         set.lineEnds(0).empty();
}

// Walks the text of record `index` as --records writes it, handing each
// piece to `emit`: text(bytes), lines(begin, end) for letters in lines of
// `width` each ended by a line feed, and letters(begin, end) for letters
// without a line break.
template <typename Emit>
void walkRecord(const Options& options, const SquashedSet& set, size_t index, Emit& emit) {
  const SetRecord& record = set.record(index);
  // The input's last line may have had no line break: nor has the output's,
  // unless --width lays the letters out anew.
  const bool unterminated = !options.widthGiven && set.endsWithoutLineBreak() && index + 1 == set.recordCount();
  if (set.hasExtras()) {
    emit.text(set.headerLine(index));
  } else {
    emit.text(">");
    emit.text(record.name);
  }
  if (unterminated && record.length == 0 && set.lineEnds(index).empty()) return;
  emit.text("\n");
  if (index == 0 && set.emptyLineAfterFirstLine() && !options.widthGiven) emit.text("\n");
  const unsigned width = lineWidthOf(options, set, index);
  uint32_t done = 0;
  if (!options.widthGiven) {
    for (const LineEndMap::Placed& placed : set.lineEnds(index).placed()) {
      uint32_t count = placed.run.count;
      if (placed.at > done && placed.run.letter == lineEndCrLf) {
        // The CR LF ends the stretch's last line in place of its line feed.
        const uint32_t lastLine = width == 0 ? done : done + (placed.at - done - 1) / width * width;
        emit.lines(done, lastLine, width);
        emit.letters(lastLine, placed.at);
        emit.text(lineEndBytes(lineEndCrLf));
        --count;
      } else {
        emit.lines(done, placed.at, width);
      }
      for (; count > 0; --count) emit.text(lineEndBytes(placed.run.letter));
      done = placed.at;
    }
  }
  if (unterminated && done < record.length) {
    const uint32_t lastLine = width == 0 ? done : done + (record.length - done - 1) / width * width;
    emit.lines(done, lastLine, width);
    emit.letters(lastLine, record.length);
  } else {
    emit.lines(done, record.length, width);
  }
}

struct CountBytes {
  uint64_t bytes = 0;
  void text(std::string_view t) { bytes += t.size(); }
  void lines(uint32_t begin, uint32_t end, unsigned width) { bytes += FastaOutput::sequenceBytes(end - begin, width); }
  void letters(uint32_t begin, uint32_t end) { bytes += end - begin; }
};

struct WriteRecord {
  FastaOutput& out;
  const SquashedSet& set;
  size_t index;
  FastaOutput::Letters kept;
  void text(std::string_view t) { out.write(t); }
  void lines(uint32_t begin, uint32_t end, unsigned width) {
    out.writeSequence(set, index, begin, end, width, false, kept);
  }
  void letters(uint32_t begin, uint32_t end) { out.writeLetters(set, index, begin, end, kept); }
};

}  // namespace

void writeRecords(const Options& options) {
  const std::unique_ptr<SquashedSet> opened = openSet("records", options.operands[0], {.verify = options.verify});
  const SquashedSet& set = *opened;
  const SetReadNotes notes("records", set);
  FastaOutput out("records", threadsToUse(options.threads));
  if (isEmptyInput(set)) return out.flush();
  const FastaOutput::Letters letters = options.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored;
  CountBytes count;
  for (size_t i = 0; i < set.recordCount(); ++i) walkRecord(options, set, i, count);
  out.reserve(count.bytes);
  for (size_t i = 0; i < set.recordCount(); ++i) {
    WriteRecord write{out, set, i, letters};
    walkRecord(options, set, i, write);
  }
  out.flush();
}
