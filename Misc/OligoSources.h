#pragma once
// Oligo sources: streams of short reads (oligos) handed out as text.
//
// Every text returned by a source lives in the source's own buffers: it stays
// valid until the next getNextOligo or rewind on that source (or its
// destruction), and the caller neither frees it nor writes through it. Sources
// made by the factories belong to the caller, who deletes them through the
// virtual destructor. Every failure ends the process with one line on standard
// error and status 1.
//
// Two kinds of those lines keep an odd wording on purpose, because programs
// and people that read them match the text as it stands: the directory
// source's "Error: failed to open directory <path>" and "Error: directory
// <path> is empty" (no class name), and getOligoSourceBrint's "error in
// getOligoSourceBrint: ..." (lower case). Do not bring them in line with
// "Error in <class>: ...".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Misc/ScoreSources.h"
#include "Misc/detail/InputStream.h"
#include "Misc/detail/LineReader.h"

class OligoSource {
 public:
  virtual ~OligoSource() {}
  // Moves to the next oligo and returns its text; null once the input is
  // exhausted, and on every further call until rewind.
  virtual const char* getNextOligo() = 0;
  // The text of the oligo most recently returned by getNextOligo.
  virtual const char* getLastOligo() const = 0;
  // The name of that oligo, or null for a source without names.
  virtual const char* getLastName();
  // Afterwards getNextOligo starts again at the first oligo.
  virtual void rewind() = 0;
  // A flag fixed per reader type, for the library's users.
  virtual bool useAssembleFormat() const = 0;

  // A directory becomes an OligoSourceDirectory (announced on standard
  // error); anything else goes to OligoSourceFile::getOligoSourceFile.
  static OligoSource* getOligoSource(const char* path);
};

// A reader that draws its oligos from one text file.
class OligoSourceFile : public OligoSource {
 public:
  static constexpr std::size_t bufferSize = 8192;  // 8191 characters and a NUL

  // Opens the file; failing that, ends the process with
  // "Error in OligoSourceFile: could not open file <name>". A path that is
  // neither a regular file nor a directory is refused before any read
  // ("Error in OligoSourceFile: not a regular file: <name>"); a read error,
  // such as reading a directory, ends the process when it happens
  // ("Error in <readerName>: read error in file <name>").
  OligoSourceFile(const char* fileName, const char* readerName);
  ~OligoSourceFile() override;
  OligoSourceFile(const OligoSourceFile&) = delete;
  OligoSourceFile& operator=(const OligoSourceFile&) = delete;

  const char* getLastOligo() const override { return oligoBuf_; }
  void rewind() override;

  // Picks the reader by the file's first character and reports the choice on
  // standard error: '>' FASTA; A, C, G, T (either case), '.', 'n' or 'N' raw;
  // ' ' or '-' quality values; '#' or a digit the pipeline format (null when
  // such a file has no data line). Anything else ends the process.
  static OligoSourceFile* getOligoSourceFile(const char* fileName);

 protected:
  packutils::detail::InputStream file_;
  char nameBuf_[bufferSize];
  char oligoBuf_[bufferSize];
  packutils::detail::LineReader reader_;  // the only reader of file_
};

// One oligo per white-space-delimited token, named "<file name>-<k>" where k
// counts the getNextOligo calls since construction or rewind (so a name asked
// for after the end carries the oligo count plus one).
class OligoSourceRaw : public OligoSourceFile {
 public:
  // The file name must leave room in the name buffer for '-' and the number.
  explicit OligoSourceRaw(const char* fileName) : OligoSourceRaw(fileName, "OligoSourceRaw") {}
  const char* getNextOligo() override;
  const char* getLastName() override;
  void rewind() override;
  bool useAssembleFormat() const override { return true; }

 protected:
  OligoSourceRaw(const char* fileName, const char* readerName);

  int32_t num_;
  char* pNum_;  // in nameBuf_, just after the file name and its '-'
};

// Tokens taken in pairs: a name (kept with its '>') and a sequence. A header
// with a description or a sequence over several lines shifts the pairing; a
// name without a sequence ends the process.
class OligoSourceFasta : public OligoSourceFile {
 public:
  explicit OligoSourceFasta(const char* fileName);
  const char* getNextOligo() override;
  const char* getLastName() override { return nameBuf_; }
  bool useAssembleFormat() const override { return false; }
};

// The pipeline's per-read lines: numbers, then the sequence; lines beginning
// with '#' and blank lines are skipped, any other line that does not scan
// completely, and any line of more than 8191 characters with its line break,
// ends the process. The old generation has three numbers, the new one four.
class OligoSourceBrint : public OligoSourceFile {
 public:
  using OligoSourceFile::OligoSourceFile;
  const char* getNextOligo() override;
  bool useAssembleFormat() const override { return true; }

  // Reads the first data line and returns the matching reader (reported on
  // standard error), or null when the file has no data line.
  static OligoSourceBrint* getOligoSourceBrint(const char* fileName);

  // One way of reading a data line of the usual layout into its numbers and
  // the oligo buffer (as readPlainNumbersAndToken in
  // Misc/detail/TextScanMasks.h), by generation; every kernel reads alike,
  // and a null leaves the line to the exact scan.
  struct LineReaders {
    const char* (*readOld)(const char* line, int32_t (&ids)[3], char* dst, std::size_t capacity);
    const char* (*readNew)(const char* line, int32_t (&ids)[4], char* dst, std::size_t capacity);
  };
  // Reads with `kernel` from now on; a new source uses the dispatcher's
  // choice of the kernels listed in Misc/detail/TextScanKernels.h.
  void useKernel(const LineReaders& kernel) { kernel_ = kernel; }

 protected:
  // Scans the data line at the start of the `available` unread bytes at
  // `line` (a NUL follows them) into ids_ and oligoBuf_; returns one past the
  // line's end.
  virtual const char* parseLine(const char* line, std::size_t available) = 0;
  const char* scanLine(const char* line, std::size_t available, int idCount, const char* className);
  const char* buildName(int idCount);

 private:
  const char* scanPlainLine(const char* line, std::size_t available, int idCount);
  template <int count>
  const char* scanPlainLineWith(const char* line, std::size_t available,
                                const char* (*read)(const char*, int32_t (&)[count], char*, std::size_t));
  const char* findLineEnd(const char* line, const char* from, std::size_t available);
  [[noreturn]] void failToParse(const char* line, std::size_t available, const char* className);

  static LineReaders chosenLineReaders();

  LineReaders kernel_ = chosenLineReaders();

 protected:
  int32_t ids_[4] = {};
};

class OligoSourceBrintOld : public OligoSourceBrint {
 public:
  explicit OligoSourceBrintOld(const char* fileName) : OligoSourceBrint(fileName, "OligoSourceBrintOld") {}
  const char* getLastName() override { return buildName(3); }  // ">a-b-c"

 protected:
  const char* parseLine(const char* line, std::size_t available) override {
    return scanLine(line, available, 3, "OligoSourceBrintOld");
  }
};

class OligoSourceBrintNew : public OligoSourceBrint {
 public:
  explicit OligoSourceBrintNew(const char* fileName) : OligoSourceBrint(fileName, "OligoSourceBrintNew") {}
  const char* getLastName() override { return buildName(4); }  // ">a-b-c-d"

 protected:
  const char* parseLine(const char* line, std::size_t available) override {
    return scanLine(line, available, 4, "OligoSourceBrintNew");
  }
};

// Quality values: one read per line; a line is positions separated by a tab,
// each four integers (the values of A, C, G and T). Each position is called
// as the base with the highest value, '.' when the highest value is shared.
// getScore gives the values of the last line read; positions beyond it keep
// those of earlier, longer lines (0 before any line has filled them). A line
// with more than maxSeqSize positions, or a position without four numbers,
// ends the process. Names and rewind are those of the raw reader.
class OligoSourceScore : public OligoSourceRaw, public ScoreSource {
 public:
  explicit OligoSourceScore(const char* fileName) : OligoSourceRaw(fileName, "OligoSourceScore") {}
  const char* getNextOligo() override;
  BaseScore getScore(char base, unsigned int cycle) const override;
  BaseScore getScore(unsigned int baseNum, unsigned int cycle) const override;

  using Table = BaseScore[numDifferentBases][maxSeqSize];
  // One way of reading a line's positions of the usual layout, from `place`
  // into the table from position `first` on (as readPlainFields in
  // Misc/detail/TextScanMasks.h); every kernel reads alike, the rest of the
  // line is left to the exact scan.
  using PositionReader = unsigned (*)(const char*& place, Table& table, unsigned first);
  // Reads with `kernel` from now on; a new source uses the dispatcher's
  // choice of the kernels listed in Misc/detail/TextScanKernels.h.
  void useKernel(PositionReader kernel) { kernel_ = kernel; }

 private:
  // Reads the positions of the line at `line` (in the reader's view, ended
  // by its line break or the view's NUL) into the table and their letters
  // into oligoBuf_.
  void callPositions(const char* line);
  bool scanPosition(const char* place, BaseScore (&values)[numDifferentBases], const char*& next);

  Table table_ = {};
  static PositionReader chosenPositionReader();

  PositionReader kernel_ = chosenPositionReader();
};

// Every entry of a directory (in listing order, names beginning with '.'
// left out, subdirectories walked depth first) read one after the other as one
// stream. Each entry's format is detected when the walk reaches it; an entry
// for which detection yields no source is passed over. useAssembleFormat is
// the flag of the first entry that yields a source (true if none does).
class OligoSourceDirectory : public OligoSource {
 public:
  explicit OligoSourceDirectory(const char* path);
  const char* getNextOligo() override;
  // The current entry's last oligo; after the end, the last one read.
  const char* getLastOligo() const override;
  // The current entry's name for it; null after the end.
  const char* getLastName() override;
  // Back to the first entry, whose detection lines are printed again.
  void rewind() override;
  bool useAssembleFormat() const override { return assembleFormat_; }

 private:
  bool openFirstUsableFromCurrent();

  std::vector<std::string> paths_;
  std::size_t current_ = 0;
  std::unique_ptr<OligoSource> source_;
  bool assembleFormat_ = true;
};
