// --per-record: every record of every input squashed into a set of its own,
// named after the record, on several threads.
//
// Each input is read twice. The first pass finds the records, their names and
// sizes, and checks them all, so that a bad name refuses the input before any
// of its sets is written. The second pass squashes the records: a plain input
// stays mapped and each record is scanned where it lies, and so is the text
// of a compressed input that the first pass could keep (up to 512 MiB); a
// longer one is inflated again record by record into buffers of their own, at
// most one per thread and one more in flight, so memory stays bounded
// whatever the size of the input. Sets are written atomically and reported in
// input order.


#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/Regions.h"
#include "Misc/TwoBit.h"
#include "PackTool/GzipInput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "Misc/detail/SetLayout.h"
#include "PackTool/SetWriter.h"
#include "PackTool/SquashInput.h"
#include "PackTool/SquashInputChecks.h"
#include "PackTool/SquashScan.h"
#include "PackTool/SquashTextScan.h"
#include "PackTool/TempFiles.h"

namespace {

// Longer names are refused: a set's files are named after its record, and a
// file name holds at most 255 bytes.
constexpr size_t longestRecordName = 255;
// A header's bytes kept while it streams in: a name too long is told from them.
constexpr size_t keptHeaderBytes = longestRecordName + 1;
// The text of a compressed input is not limited as a whole: each of its
// records is, as it is found.
constexpr size_t unlimitedText = SIZE_MAX - 1;

struct Record {
  std::string name;
  size_t offset;  // in the input's text
  size_t size;    // from its header's '>' up to the next record's
};

// The records of one input's text, each checked as it is added: its name is
// the first word of its header, unique in the run and usable as a file name,
// and the record is small enough for a set.
class RecordList {
 public:
  RecordList(const std::string& path, std::unordered_set<std::string>& namesOfRun)
      : path_(path), namesOfRun_(namesOfRun) {}

  // Adds the record that starts at `offset`, its header line `header`
  // (without '>' and line feed), followed by a line feed or not. A header
  // that is too long for a set may come cut, its last byte kept.
  void add(size_t offset, std::string_view header, bool lineFeedFollows);
  // Refuses a text whose first line is not a header: its set would be named
  // after whatever that line holds.
  [[noreturn]] void failHeaderless() const;
  // Refuses the text when a header line of `length` bytes, '>' included, is
  // longer than a scan takes (longestHeaderLine).
  void checkHeaderLength(size_t length) const;
  // Ends the text at `textSize`; returns its records.
  std::vector<Record> finish(size_t textSize);

 private:
  void endLast(size_t offset);

  const std::string& path_;
  std::unordered_set<std::string>& namesOfRun_;
  std::vector<Record> records_;
};

// A record's name must be unique in the run and usable as a file name.
void checkRecordName(const std::string& name, const std::string& path, std::unordered_set<std::string>& namesOfRun) {
  if (name.empty()) fail("Error in squash: empty record name in " + path);
  if (name.size() > longestRecordName) {
    fail("Error in squash: record name too long (over " + std::to_string(longestRecordName) + " bytes) " +
         shownText(name) + " in " + path);
  }
  if (name == "." || name == ".." || name.find('/') != std::string::npos) {
    fail("Error in squash: bad record name " + shownText(name) + " in " + path);
  }
  if (!namesOfRun.insert(name).second) fail("Error in squash: repeated record name " + shownText(name) + " in " + path);
}

// The default form would refuse a record as a file of its own when its
// header line ends in a carriage return.
void RecordList::add(size_t offset, std::string_view header, bool lineFeedFollows) {
  endLast(offset);
  if (lineFeedFollows && !header.empty() && header.back() == '\r') {
    failDosText(path_);
  }
  std::string name(packutils::detail::recordNameOfHeader(header));
  checkRecordName(name, path_, namesOfRun_);
  records_.push_back({std::move(name), offset, 0});
}

void RecordList::failHeaderless() const { fail("Error in squash: first line is not a record header in " + path_); }

void RecordList::checkHeaderLength(size_t length) const {
  if (length > longestHeaderLine) fail(headerTooLong(path_));
}

std::vector<Record> RecordList::finish(size_t textSize) {
  endLast(textSize);
  return std::move(records_);
}

void RecordList::endLast(size_t offset) {
  if (records_.empty()) return;
  Record& last = records_.back();
  last.size = offset - last.offset;
  if (last.size > static_cast<size_t>(maxMappableFileSize)) {
    fail("Error in squash: record too large " + shownText(last.name) + " in " + path_);
  }
}

// Finds the records of a text that arrives in pieces. A record starts at the
// first byte and at every '>' that starts a line.
class RecordFinder {
 public:
  explicit RecordFinder(RecordList& list) : list_(list) {}
  void take(const unsigned char* p, size_t n);
  std::vector<Record> finish();

 private:
  void startRecord(size_t offset);
  void takeHeader(const unsigned char* p, size_t n);
  void endHeader(bool lineFeedFollows);

  RecordList& list_;
  size_t offset_ = 0;        // of the next piece in the text
  bool atLineStart_ = true;  // the byte before the next piece is a line feed
  bool inHeader_ = false;
  size_t recordOffset_ = 0;  // of the record whose header is being read
  // The header so far, without its '>': at most its first keptHeaderBytes,
  // enough for any name a set may have; its length and last byte in full.
  std::string header_;
  size_t headerLength_ = 0;
  char headerLast_ = 0;
};

void RecordFinder::take(const unsigned char* p, size_t n) {
  size_t i = 0;
  if (offset_ == 0 && n > 0) {
    if (p[0] != '>') list_.failHeaderless();
    startRecord(0);
    i = 1;
  }
  while (i < n) {
    if (inHeader_) {
      const void* lf = std::memchr(p + i, '\n', n - i);
      const size_t end = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
      takeHeader(p + i, end - i);
      i = end;
      if (lf) {
        endHeader(true);
        ++i;
      }
      continue;
    }
    const void* gt = std::memchr(p + i, '>', n - i);
    if (!gt) break;
    const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(gt) - p);
    if (at > 0 ? p[at - 1] == '\n' : atLineStart_) startRecord(offset_ + at);
    i = at + 1;
  }
  if (n > 0) atLineStart_ = p[n - 1] == '\n';
  offset_ += n;
}

std::vector<Record> RecordFinder::finish() {
  if (inHeader_) endHeader(false);
  return list_.finish(offset_);
}

void RecordFinder::startRecord(size_t offset) {
  recordOffset_ = offset;
  inHeader_ = true;
  header_.clear();
  headerLength_ = 0;
}

void RecordFinder::takeHeader(const unsigned char* p, size_t n) {
  if (n == 0) return;
  header_.append(reinterpret_cast<const char*>(p), std::min(n, keptHeaderBytes - std::min(keptHeaderBytes, header_.size())));
  headerLength_ += n;
  headerLast_ = static_cast<char>(p[n - 1]);
  list_.checkHeaderLength(headerLength_ + 1);
  // A name too long is refused as soon as it is seen, not at the end of its line.
  if (header_.size() == keptHeaderBytes && header_.find_first_of(" \t") == std::string::npos)
    list_.add(recordOffset_, header_, false);
}

void RecordFinder::endHeader(bool lineFeedFollows) {
  inHeader_ = false;
  // A cut header keeps its last byte, which the check for DOS text looks at.
  if (headerLength_ > header_.size()) header_ += headerLast_;
  list_.add(recordOffset_, header_, lineFeedFollows);
}

// The records of a whole text in memory. The search for record starts, which
// also brings a mapped input into memory, is spread over the threads.
std::vector<Record> findRecordsIn(const unsigned char* data, size_t size, unsigned threads, RecordList& list) {
  constexpr size_t bytesPerThread = size_t{64} << 20;
  const size_t pieces = std::max<size_t>(1, std::min<size_t>(threads, size / bytesPerThread));
  std::vector<std::vector<size_t>> startsOfPiece(pieces);
  auto findStarts = [&](size_t piece) {
    const size_t begin = size * piece / pieces, end = size * (piece + 1) / pieces;
    populateMappedPages(data + begin, end - begin);  // cheaper than faulting it in as memchr reads
    for (size_t at = begin; at < end; ++at) {
      const void* gt = std::memchr(data + at, '>', end - at);
      if (!gt) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(gt) - data);
      if (at == 0 || data[at - 1] == '\n') startsOfPiece[piece].push_back(at);
    }
  };
  std::vector<std::thread> helpers;
  const MappedReadNote* notes = MappedReadNote::innermost();  // a shrinking input faults in the helpers too
  for (size_t piece = 1; piece < pieces; ++piece) {
    helpers.emplace_back([&, piece] {
      AdoptedReadNotes adopted(notes);
      findStarts(piece);
    });
  }
  findStarts(0);
  for (std::thread& helper : helpers) helper.join();

  std::vector<size_t> starts;
  if (size > 0 && data[0] != '>') list.failHeaderless();
  for (const std::vector<size_t>& piece : startsOfPiece) starts.insert(starts.end(), piece.begin(), piece.end());
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t headerStart = starts[i] + (data[starts[i]] == '>' ? 1 : 0);
    const size_t recordEnd = i + 1 < starts.size() ? starts[i + 1] : size;
    const void* lf = std::memchr(data + headerStart, '\n', recordEnd - headerStart);
    const size_t headerEnd = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - data) : recordEnd;
    list.add(starts[i], std::string_view(reinterpret_cast<const char*>(data + headerStart), headerEnd - headerStart),
             lf != nullptr);
    list.checkHeaderLength(headerEnd - starts[i]);
  }
  return list.finish(size);
}

// One input, mapped, with its records.
struct Input {
  // A stream is copied into `spoolDirectory` first.
  Input(const std::string& path, const std::string& spoolDirectory)
      : file(path, false, spoolDirectory), path(file.path()), compressed(file.kind() == SquashInputKind::gzip) {}
  SquashInputFile file;
  const std::string& path;
  const bool compressed;
  // The whole text of a compressed input that fits in the first pass's window.
  std::optional<InflatedText> text;
  std::vector<Record> records;
};

// The first pass: every record found and checked.
void findRecords(Input& input, unsigned threads, std::unordered_set<std::string>& namesOfRun) {
  RecordList list(input.path, namesOfRun);
  if (!input.compressed) {
    failOnRefusedSquashInput(input.file.data(), input.file.size(), input.path);
    input.records = findRecordsIn(input.file.data(), input.file.size(), threads, list);
    return;
  }
  // The first pass inflates into a window: a text that fits is kept and
  // squashed from there; a longer one is inflated again in the second pass.
  constexpr size_t windowSize = size_t{512} << 20;
  InflatedText window(windowSize);
  InflatedPieces pieces(input.file.data(), input.file.size(), unlimitedText, input.path, threads);
  failOnRefusedSquashInput(pieces.data(), pieces.size(), input.path);
  RecordFinder finder(list);
  size_t kept = 0;  // bytes of text in the window
  bool overflowed = false;
  for (;;) {
    finder.take(pieces.data(), pieces.size());
    overflowed = overflowed || kept + pieces.size() > windowSize;
    if (!overflowed) {
      std::memcpy(window.data() + kept, pieces.data(), pieces.size());
      kept += pieces.size();
    }
    if (pieces.last()) break;
    pieces.next(pieces.size());
  }
  input.records = finder.finish();
  if (!overflowed) {
    window.resize(kept);
    input.text = std::move(window);
  }
}

// What a finished set reports.
struct SetSummary {
  int32_t positions = 0;
  int32_t validBases = 0;
};

// A record's text, ready to be squashed: where it lies in a mapping, or a
// buffer of its own.
struct RecordText {
  size_t record;
  const unsigned char* data;
  size_t size;
  InflatedText owned;
};

// Opens the parts of the set DIR/NAME.{2bpb,vld} and has write(set) fill
// and commit them. Returns the failure's message, or nothing.
template <typename Write>
std::optional<std::string> writeRecordSet(const std::string& targetDirectory, const std::string& name, Write write) {
  AtomicSet set(targetDirectory + "/" + name);
  if (auto failure = openSetParts(set)) return failure;
  return write(set);
}

// Squashes the text data[0..size) of one record of the input at `path`,
// scanned on up to `threads` threads, into `set`, with the extra file unless
// `withExtras` is false; `scan` receives the counts. Returns the failure's
// message, or nothing.
std::optional<std::string> squashTextIntoSet(const unsigned char* data, size_t size, const std::string& path,
                                             SquashScan& scan, AtomicSet& set, bool withExtras, unsigned threads) {
  const PackedBasesOutput packed = packedBasesOutput(set);
  const FirstLine first = firstLineOf(data, size);
  scan.limits = setScanLimits(false, withExtras);
  if (first.lineFeedFollows && !scanText(data, size, first.length, scan, threads, packed.writeWords, packed.hashedAside))
    return failedWrite(set, SetPart::packedBases);
  if (scan.stopped == ScanStop::header) return headerTooLong(path);  // a '>' inside a line begins a header too
  const std::string_view commentLine(reinterpret_cast<const char*>(data), first.length);
  addUnscannedRecord(scan, commentLine);
  return writeSet(set, scan, commentLine, {false, withExtras, {}});
}

// Squashes one record's text into DIR/NAME.{2bpb,vld}. Returns the failure's
// message, or nothing.
std::optional<std::string> squashRecord(const std::string& targetDirectory, const Input& input,
                                        const RecordText& text, bool withExtras, unsigned threads,
                                        SetSummary& summary) {
  const Record& record = input.records[text.record];
  std::optional<MappedReadNote> shrinking;
  if (!input.compressed) shrinking.emplace("squash", input.path, text.data, text.size);
  SquashScan scan;
  if (auto failure = writeRecordSet(targetDirectory, record.name, [&](AtomicSet& set) {
        return squashTextIntoSet(text.data, text.size, input.path, scan, set, withExtras, threads);
      })) {
    return failure;
  }
  summary = {scan.positions, scan.validBases};
  return std::nullopt;
}

double percentOf(uint64_t part, uint64_t whole) {
  return whole > 0 ? static_cast<double>(part) * 100 / static_cast<double>(whole) : 0;
}

// Runs the squashes of records on worker threads while the calling thread
// prepares the next texts, and prints each set's line in input order.
class RecordSquasher {
 public:
  RecordSquasher(std::string targetDirectory, unsigned threads, bool withExtras)
      : targetDirectory_(std::move(targetDirectory)), threads_(threads), withExtras_(withExtras) {}
  ~RecordSquasher() { stopWorkers(); }

  // Squashes every record of `input`, the texts given by `textOf`: in input
  // order, or, when `anyOrder`, the largest first, so that the threads end
  // together rather than one finishing a large record alone.
  template <typename TextOf>
  void squashInput(const Input& input, TextOf textOf, bool anyOrder);

  // The closing line.
  void printTotals() const;
  // The line of one finished set, counted in the totals.
  void printSet(const std::string& name, const SetSummary& summary);

 private:
  void squashNow(const Input& input, RecordText& text);
  void startWorkers(const Input& input);
  void stopWorkers();
  void work(const Input& input);
  // Prints the lines of the sets finished in input order, up to the first
  // that is not finished or failed.
  void report(const Input& input, std::unique_lock<std::mutex>& lock);
  // Once every record in flight is done: the lines of every other set made
  // (in input order), then the first failure in that order ends the run.
  void reportTheRest(const Input& input);
  bool failedNow();

  const std::string targetDirectory_;
  const unsigned threads_;
  const bool withExtras_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RecordText> queue_;
  size_t inFlight_ = 0;  // queued or being squashed
  bool stopping_ = false;
  std::vector<std::optional<SetSummary>> summaries_;
  std::vector<std::optional<std::string>> failures_;
  size_t reported_ = 0;
  bool failed_ = false;  // a record failed: no other is started
  uint64_t sets_ = 0, positions_ = 0, validBases_ = 0;
};

template <typename TextOf>
void RecordSquasher::squashInput(const Input& input, TextOf textOf, bool anyOrder) {
  const size_t count = input.records.size();
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  if (anyOrder && threads_ > 1) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return input.records[a].size > input.records[b].size; });
  }
  summaries_.assign(count, std::nullopt);
  failures_.assign(count, std::nullopt);
  reported_ = 0;
  if (threads_ <= 1) {
    for (size_t i = 0; i < count && !failed_; ++i) {
      RecordText text = textOf(i);
      squashNow(input, text);
      std::unique_lock lock(mutex_);
      report(input, lock);
    }
    reportTheRest(input);
    return;
  }
  startWorkers(input);
  for (size_t i : order) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { report(input, lock); return inFlight_ < threads_; });
      if (failed_) break;
    }
    RecordText text = textOf(i);
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
    ++inFlight_;
    changed_.notify_all();
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { report(input, lock); return inFlight_ == 0; });
  lock.unlock();
  stopWorkers();
  reportTheRest(input);
}

void RecordSquasher::squashNow(const Input& input, RecordText& text) {
  SetSummary summary;
  // Threads that no other record can keep busy scan this one in chunks.
  const size_t records = input.records.size();
  const unsigned threads = records < threads_ ? threads_ / static_cast<unsigned>(records) : 1;
  std::optional<std::string> failure = squashRecord(targetDirectory_, input, text, withExtras_, threads, summary);
  // A record's pages go back on the thread that squashed it: unmapping a
  // genome's mapping all at once at its end takes about as long as squashing
  // one of its records, on one thread while the others idle.
  if (text.owned.empty()) releaseMappedPages(text.data, text.size);
  text.owned = InflatedText();  // its memory back before the next record's
  std::lock_guard lock(mutex_);
  if (failure) {
    failures_[text.record] = std::move(failure);
    failed_ = true;
  } else {
    summaries_[text.record] = summary;
  }
}

void RecordSquasher::startWorkers(const Input& input) {
  stopping_ = false;
  for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this, &input] { work(input); });
}

void RecordSquasher::stopWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void RecordSquasher::work(const Input& input) {
  for (;;) {
    RecordText text;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      text = std::move(queue_.front());
      queue_.pop_front();
    }
    // After a failure, records not begun are not squashed.
    if (!failedNow()) squashNow(input, text);
    std::lock_guard lock(mutex_);
    --inFlight_;
    changed_.notify_all();
  }
}

void RecordSquasher::report(const Input& input, std::unique_lock<std::mutex>&) {
  for (; reported_ < summaries_.size() && summaries_[reported_]; ++reported_) {
    printSet(input.records[reported_].name, *summaries_[reported_]);
  }
  std::cerr << std::flush;
}

void RecordSquasher::reportTheRest(const Input& input) {
  const std::string* firstFailure = nullptr;
  for (size_t i = reported_; i < summaries_.size(); ++i) {
    if (summaries_[i]) printSet(input.records[i].name, *summaries_[i]);
    if (failures_[i] && !firstFailure) firstFailure = &*failures_[i];
  }
  reported_ = summaries_.size();
  if (firstFailure) fail(*firstFailure);
  std::cerr << std::flush;
}

bool RecordSquasher::failedNow() {
  std::lock_guard lock(mutex_);
  return failed_;
}

void RecordSquasher::printSet(const std::string& name, const SetSummary& s) {
  std::cerr << "squash: " << name << ": " << s.positions << " bases, " << s.validBases << " valid bases ("
            << percentOf(static_cast<uint64_t>(s.validBases), static_cast<uint64_t>(s.positions)) << "%)\n";
  ++sets_;
  positions_ += static_cast<uint64_t>(s.positions);
  validBases_ += static_cast<uint64_t>(s.validBases);
}

void RecordSquasher::printTotals() const {
  std::cerr << "squash: " << sets_ << " sets, " << positions_ << " bases, " << validBases_ << " valid bases ("
            << percentOf(validBases_, positions_) << "%)" << std::endl;
}

// The second pass of a compressed input: each record inflated into a buffer
// of its own, in order.
class InflatedRecords {
 public:
  InflatedRecords(const Input& input, unsigned threads)
      : input_(input),
        pieces_(std::make_unique<InflatedPieces>(input.file.data(), input.file.size(), unlimitedText, input.path,
                                                 threads)) {}

  RecordText operator()(size_t i) {
    const Record& record = input_.records[i];
    RecordText text{i, nullptr, record.size, InflatedText(record.size)};
    const size_t produced = pieces_->read(text.owned.data(), record.size);
    // The first pass found these bytes: other bytes now mean the input changed.
    if (produced != record.size || (i > 0 && record.size > 0 && text.owned[0] != '>')) {
      failInputChanged(input_.path);
    }
    text.data = text.owned.data();
    return text;
  }

 private:
  const Input& input_;
  std::unique_ptr<InflatedPieces> pieces_;
};

// A .2bit input: its records are checked, then each is translated into a
// set of its own, without a text scan.
void squashTwoBitPerRecord(const std::string& targetDirectory, const Input& input, bool withExtras,
                           std::unordered_set<std::string>& namesOfRun, RecordSquasher& squasher) {
  const TwoBitView view = openTwoBitInput(input.file);
  for (const TwoBitRecord& record : view.records()) checkRecordName(std::string(record.name), input.path, namesOfRun);
  for (size_t i = 0; i < view.recordCount(); ++i) {
    SquashInput one;
    squashTwoBitInput(view, i, 1, one, input.path);
    const std::string name(view.record(i).name);
    if (auto failure = writeRecordSet(targetDirectory, name, [&](AtomicSet& set) {
          return writeSet(set, one.scan, one.commentLine, {false, withExtras, {}});
        })) {
      fail(*failure);
    }
    squasher.printSet(name, {one.scan.positions, one.scan.validBases});
  }
  std::cerr << std::flush;
}

}  // namespace

int squashPerRecord(const Options& options) {
  const std::string& targetDirectory = options.operands[0];
  if (targetDirectory.empty()) fail("Error in squash: empty target directory name");
  removeAbandonedTempFiles(targetDirectory);
  const unsigned threads = threadsToUse(options.threads);
  RecordSquasher squasher(targetDirectory, threads, options.extras);
  std::unordered_set<std::string> namesOfRun;
  for (size_t i = 1; i < options.operands.size(); ++i) {
    Input input(options.operands[i], targetDirectory);
    if (input.file.kind() == SquashInputKind::twoBit) {
      squashTwoBitPerRecord(targetDirectory, input, options.extras, namesOfRun, squasher);
    } else {
      findRecords(input, threads, namesOfRun);
      if (input.compressed && !input.text) {
        squasher.squashInput(input, InflatedRecords(input, threads), false);  // inflated in order
      } else {
        const unsigned char* text = input.text ? input.text->data() : input.file.data();
        squasher.squashInput(
            input, [&](size_t r) { return RecordText{r, text + input.records[r].offset, input.records[r].size, {}}; },
            true);
      }
    }
    input.file.close();
  }
  squasher.printTotals();
  keepFolderCatalog(targetDirectory, {namesOfRun.begin(), namesOfRun.end()});
  return 0;
}
