// --records: a set, or a genome member set after member set (the input in
// its order), written back as one FASTA record per record. With the
// set's extra file each record comes under its whole header line, at its own
// line width, letters and case as they stood, and its empty lines and CR LF
// line ends where they stood: an input whose lines within each record are of
// one width (the last line of a stretch, before an empty line, a CR LF line
// end or the record's end, may be shorter) comes back byte for byte. A
// ragged record comes back in lines of its first line's width, every letter,
// empty line and line end in its place, no letter or line added. Without it
// each record is under ">name" (the three files keep only the first word of
// each header), 60 letters per line, and the positions after the set's last
// valid base, which they do not store, do not come back. With --width, or
// with --fai or --index-files (whose index describes lines of one width), every record's
// letters are laid out anew, line ends left out.
// Names after the set choose records: those of these names, in set order,
// every record a name names.
// With --index-files the FASTA's index files are written beside it from the
// same read of the set: each record's letters are digested as they are
// written (Misc/RecordDigests.h), and its dictionary, sizes and digests lines
// made from them.

#include <unistd.h>

#include <set>
#include <string_view>
#include <unordered_set>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/SquashedSet.h"
#include "PackTool/AtomicFile.h"
#include "PackTool/BgzfWriter.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/IndexLines.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "Misc/Regions.h"
#include "PackTool/SetDirectory.h"
#include "PackTool/StreamInput.h"
#include "PackTool/TempFiles.h"

namespace {

constexpr unsigned defaultLineWidth = 60;

unsigned lineWidthOf(const Options& options, const RecordReader& set, size_t index) {
  const uint32_t ownWidth = set.lineWidth(index);
  return options.widthGiven ? options.width : ownWidth > 0 ? ownWidth : defaultLineWidth;
}

// The records as they stood, line ends and all; not where --width or --fai
// asks for lines of one width.
bool keepsLayout(const Options& options) { return !options.widthGiven && !options.fai && !options.indexFiles; }

// An empty input squashes into one record without header, letter or line:
// it has nothing to give back.
bool isEmptyInput(const RecordReader& set) {
  return set.recordCount() == 1 && set.hasExtras() && set.headerLine(0).empty() && set.record(0).length == 0 &&
         set.lineEnds(0).empty();
}

// Walks the text of record `index` as --records writes it, handing each
// piece to `emit`: text(bytes), lines(begin, end) for letters in lines of
// `width` each ended by a line feed, and letters(begin, end) for letters
// without a line break.
template <typename Emit>
void walkRecord(const Options& options, const RecordReader& set, size_t index, Emit& emit) {
  const SetRecord& record = set.record(index);
  const bool asItStood = keepsLayout(options);
  // The input's last line may have had no line break: nor has the output's.
  const bool unterminated = asItStood && set.endsWithoutLineBreak() && index + 1 == set.recordCount();
  if (set.hasExtras()) {
    emit.text(set.headerLine(index));
  } else {
    emit.text(">");
    emit.text(record.name);
  }
  if (unterminated && record.length == 0 && set.lineEnds(index).empty()) return;
  emit.text("\n");
  if (index == 0 && set.emptyLineAfterFirstLine() && asItStood) emit.text("\n");
  const unsigned width = lineWidthOf(options, set, index);
  uint32_t done = 0;
  if (asItStood) {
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
  const RecordReader& set;
  size_t index;
  FastaOutput::Letters kept;
  void text(std::string_view t) { out.write(t); }
  void lines(uint32_t begin, uint32_t end, unsigned width) {
    out.writeSequence(set, index, begin, end, width, false, kept);
  }
  void letters(uint32_t begin, uint32_t end) { out.writeLetters(set, index, begin, end, kept); }
};

// The texts of the index files --index-files writes, record after record.
struct IndexTexts {
  std::string uri;  // of every dictionary line
  std::string dictionary{dictionaryHeader};
  std::string sizes, digests;
  RecordDigester digester;
  FastaOutput::LettersSeen seen() {
    return [this](const char* letters, size_t count) { digester.update(letters, count); };
  }
  void addRecord(std::string_view name, uint64_t length) {
    const RecordDigests made = digester.finish();
    appendDictionaryLine(dictionary, name, length, made.md5, uri);
    appendSizesLine(sizes, name, length);
    appendDigestsLine(digests, name, length, made);
  }
};

// As WriteRecord, handing every letter written to `seen`.
struct WriteSeenRecord {
  WriteRecord write;
  const FastaOutput::LettersSeen& seen;
  void text(std::string_view t) { write.text(t); }
  void lines(uint32_t begin, uint32_t end, unsigned width) {
    write.out.writeSequence(write.set, write.index, begin, end, width, false, write.kept, seen);
  }
  void letters(uint32_t begin, uint32_t end) { write.out.writeLetters(write.set, write.index, begin, end, write.kept, seen); }
};

[[noreturn]] void failNoRecord(std::string_view name) {
  fail("Error in records: no record named '" + shownText(name) + "'");
}

// The records to write: every one, or those named by the operands after the
// set. A name of no record ends the run before anything is written.
// In a genome's member (`inMember`), a name another member holds is no error.
std::vector<size_t> chosenRecords(const Options& options, const RecordReader& set, bool inMember = false) {
  std::vector<size_t> chosen;
  if (options.operands.size() == 1) {
    for (size_t i = 0; i < set.recordCount(); ++i) chosen.push_back(i);
    return chosen;
  }
  const std::set<std::string_view> names(options.operands.begin() + 1, options.operands.end());
  std::set<std::string_view> found;
  for (size_t i = 0; i < set.recordCount(); ++i) {
    if (!names.contains(set.record(i).name)) continue;
    chosen.push_back(i);
    found.insert(set.record(i).name);
  }
  for (size_t i = 1; i < options.operands.size() && !inMember; ++i)
    if (!found.contains(options.operands[i])) failNoRecord(options.operands[i]);
  return chosen;
}

// What writeRecords writes, byte for byte.
uint64_t outputBytes(const Options& options, const RecordReader& set, const std::vector<size_t>& chosen) {
  CountBytes count;
  for (size_t i : chosen) walkRecord(options, set, i, count);
  return count.bytes;
}

// The .fai of what writeRecords writes, row for row the one a FASTA indexer
// makes of that text: per record of some length (an empty one has no line)
// whose name no earlier record has, "name<TAB>length<TAB>offset of its first
// letter<TAB>letters per line<TAB>bytes per line", where a record of one line
// has as many letters per line as it has letters.
// `offset` is where the set's output starts, and becomes where it ends.
std::string faiOf(const Options& options, const RecordReader& set, const std::vector<size_t>& chosen, uint64_t& offset) {
  std::string fai;
  std::unordered_set<std::string_view> indexed;
  indexed.reserve(chosen.size());
  for (size_t i : chosen) {
    const SetRecord& record = set.record(i);
    offset += (set.hasExtras() ? set.headerLine(i).size() : 1 + record.name.size()) + 1;
    const unsigned width = lineWidthOf(options, set, i);
    if (record.length > 0 && indexed.insert(record.name).second) {
      const uint64_t perLine = width == 0 || record.length < width ? record.length : width;
      fai.append(record.name).append("\t").append(std::to_string(record.length)).append("\t");
      fai.append(std::to_string(offset)).append("\t").append(std::to_string(perLine)).append("\t");
      fai.append(std::to_string(perLine + 1)).append("\n");
    }
    offset += FastaOutput::sequenceBytes(record.length, width);
  }
  return fai;
}

// FILE.fai written whole under a temporary name, for the caller to commit.
std::unique_ptr<AtomicFile> sideFile(const std::string& path, const std::string& content) {
  auto file = std::make_unique<AtomicFile>(path);
  if (!file->open()) fail("Error in records: could not open file " + path);
  if (!file->write(content.data(), content.size())) fail("Error in records: could not write file " + path);
  return file;
}

// The FASTA of the chosen records of `set` on standard output; with `index`,
// each record's index lines added to it.
void writeFasta(const Options& options, const RecordReader& set, const std::vector<size_t>& chosen,
                IndexTexts* index = nullptr) {
  FastaOutput out("records", threadsToUse(options.threads));
  const FastaOutput::Letters letters = options.upper ? FastaOutput::Letters::upper : FastaOutput::Letters::asStored;
  if (isEmptyInput(set)) return out.flush();
  out.reserve(outputBytes(options, set, chosen));
  const FastaOutput::LettersSeen seen = index ? index->seen() : FastaOutput::LettersSeen();
  for (size_t i : chosen) {
    WriteRecord write{out, set, i, letters};
    if (!index) {
      walkRecord(options, set, i, write);
      continue;
    }
    WriteSeenRecord written{write, seen};
    walkRecord(options, set, i, written);
    index->addRecord(set.record(i).name, set.record(i).length);
  }
  out.flush();
}

// The FASTA as BGZF on standard output: written whole into an unnamed file
// beside the output first, then compressed from there block by block on the
// threads. Returns the .gzi.
std::string writeBgzfFasta(const Options& options, const RecordReader& set, const std::vector<size_t>& chosen,
                           IndexTexts* index) {
  const size_t slash = options.outputPath.rfind('/');
  const int text = unnamedFileIn(slash == std::string::npos ? "." : options.outputPath.substr(0, slash + 1));
  const int output = ::dup(STDOUT_FILENO);
  if (text < 0 || output < 0 || ::dup2(text, STDOUT_FILENO) < 0) fail("Error in records: could not open file " + options.outputPath);
  writeFasta(options, set, chosen, index);
  if (::dup2(output, STDOUT_FILENO) < 0) fail("Error in records: could not write to standard output");
  ::close(output);
  MappedFile mapped;
  if (!mapped.adopt(text) || !mapped.map()) fail("Error in records: could not write to standard output");
  std::vector<BgzfBlockStart> blockStarts;
  const BgzfSink toOutput = [](const void* data, size_t size) { return writeFully(STDOUT_FILENO, data, size); };
  if (!writeBgzf(mapped.begin(), mapped.mappedSize(), threadsToUse(options.threads), toOutput, blockStarts))
    fail("Error in records: could not write to standard output");
  return gziIndex(blockStarts);
}

// What --index-files names the files beside OUT by: OUT without ".gz" and
// then without its FASTA suffix, as the tools that look for a dictionary
// beside a FASTA name it.
std::string indexStem(std::string path) {
  if (path.ends_with(".gz")) path.resize(path.size() - 3);
  for (std::string_view suffix : {".fa", ".fasta", ".fna", ".fas"})
    if (path.ends_with(suffix) && path.size() > suffix.size() && path[path.size() - suffix.size() - 1] != '/') {
      path.resize(path.size() - suffix.size());
      break;
    }
  return path;
}

std::unique_ptr<IndexTexts> indexTextsFor(const Options& options) {
  if (!options.indexFiles) return nullptr;
  auto texts = std::make_unique<IndexTexts>();
  texts->uri = options.uri.empty() ? fileUri(options.outputPath) : options.uri;
  return texts;
}

void addIndexFiles(const Options& options, SideFiles& sideFiles, const IndexTexts* texts) {
  if (!texts) return;
  const std::string stem = indexStem(options.outputPath);
  sideFiles.push_back(sideFile(stem + ".dict", texts->dictionary));
  sideFiles.push_back(sideFile(stem + ".chrom.sizes", texts->sizes));
  sideFiles.push_back(sideFile(stem + ".digests", texts->digests));
}

// A genome: its member sets in turn, the input in its order.
void writeGenomeRecords(const Options& options, SideFiles& sideFiles, const SetPaths& paths) {
  if (options.bgzf) fail("Error in records: --bgzf takes a set, not the genome " + options.operands[0]);
  const Genome& genome = *paths.sets.front().genome;
  for (size_t i = 1; i < options.operands.size(); ++i)
    if (genome.findRecord(options.operands[i]) == Genome::npos) failNoRecord(options.operands[i]);
  std::string fai;
  uint64_t offset = 0;
  const std::unique_ptr<IndexTexts> index = indexTextsFor(options);
  for (size_t s = 0; s < paths.sets.size(); ++s) {
    const std::unique_ptr<SquashedSet> set = openListedSet("records", options.operands[0], paths, s, {.verify = options.verify});
    const SetReadNotes notes("records", *set);
    const std::vector<size_t> chosen = chosenRecords(options, *set, true);
    if (options.fai || index) fai += faiOf(options, *set, chosen, offset);
    writeFasta(options, *set, chosen, index.get());
  }
  if (options.fai || index) sideFiles.push_back(sideFile(options.outputPath + ".fai", fai));
  addIndexFiles(options, sideFiles, index.get());
}

}  // namespace

void writeRecords(const Options& options, SideFiles& sideFiles) {
  if (!Genome::manifestPathOf(options.operands[0]).empty()) {
    const SetPaths paths = setPathsAt(options.operands[0], "records", {.verify = options.verify});
    if (paths.genome) return writeGenomeRecords(options, sideFiles, paths);
  }
  // A directory is no one input to write back: it is refused as the set it is not.
  const std::unique_ptr<RecordReader> opened = openRecords("records", options.operands[0], {.verify = options.verify});
  const RecordReader& set = *opened;
  const SetReadNotes notes("records", set);
  const std::vector<size_t> chosen = chosenRecords(options, set);
  uint64_t offset = 0;
  const std::unique_ptr<IndexTexts> index = indexTextsFor(options);
  if (options.fai || options.bgzf || index)
    sideFiles.push_back(sideFile(options.outputPath + ".fai", faiOf(options, set, chosen, offset)));
  if (!options.bgzf)
    writeFasta(options, set, chosen, index.get());
  else
    sideFiles.push_back(sideFile(options.outputPath + ".gzi", writeBgzfFasta(options, set, chosen, index.get())));
  addIndexFiles(options, sideFiles, index.get());
}
