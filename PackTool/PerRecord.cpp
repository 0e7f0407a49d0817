// --per-record: every record of every input squashed into a set of its own,
// named after the record, on several threads.
//
// Each input is read twice. The first pass finds the records, their names and
// sizes, and checks them all, so that a bad name refuses the input before any
// of its sets is written. The second pass squashes the records: a plain input
// stays mapped and each record is scanned where it lies; a compressed input
// is inflated record by record into buffers of their own, at most one per
// thread and one more in flight, so memory stays bounded whatever the size of
// the input. Sets are written atomically and reported in input order.

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "Misc/Fail.h"
#include "Misc/MappedFile.h"
#include "Misc/SquashedSetFormat.h"
#include "PackTool/AtomicSet.h"
#include "PackTool/CompressedInput.h"
#include "PackTool/Inflate.h"
#include "PackTool/InputChecks.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SquashScan.h"
#include "PackTool/SquashText.h"
#include "PackTool/TempFiles.h"

namespace {

struct Record {
  std::string name;
  size_t offset;  // in the input's text
  size_t size;    // from its header's '>' up to the next record's
};

// The records of one input's text, found as the text arrives in pieces. A
// record starts at the first byte and at every '>' that starts a line.
class RecordFinder {
 public:
  RecordFinder(const std::string& path, std::unordered_set<std::string>& namesOfRun)
      : path_(path), namesOfRun_(namesOfRun) {}

  void take(const unsigned char* p, size_t n);
  // Ends the text; returns its records.
  std::vector<Record> finish();

 private:
  void startRecord(size_t offset);
  void endHeader(bool lineFeedFollows);
  void checkSize(const Record& record) const;

  const std::string& path_;
  std::unordered_set<std::string>& namesOfRun_;
  std::vector<Record> records_;
  size_t offset_ = 0;        // of the next piece in the text
  bool atLineStart_ = true;  // the byte before the next piece is a line feed
  bool inHeader_ = false;
  std::string header_;  // the current header line without its '>'
};

void RecordFinder::take(const unsigned char* p, size_t n) {
  size_t i = 0;
  if (offset_ == 0 && n > 0) {
    startRecord(0);
    if (p[0] == '>') i = 1;
  }
  while (i < n) {
    if (inHeader_) {
      const void* lf = std::memchr(p + i, '\n', n - i);
      const size_t end = lf ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - p) : n;
      header_.append(reinterpret_cast<const char*>(p + i), end - i);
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
  if (!records_.empty()) {
    records_.back().size = offset_ - records_.back().offset;
    checkSize(records_.back());
  }
  return std::move(records_);
}

void RecordFinder::startRecord(size_t offset) {
  if (!records_.empty()) {
    records_.back().size = offset - records_.back().offset;
    checkSize(records_.back());
  }
  records_.push_back({"", offset, 0});
  inHeader_ = true;
  header_.clear();
}

// The name is the header's first word. The default form would refuse the
// record as a file of its own when its header line ends in a carriage return.
void RecordFinder::endHeader(bool lineFeedFollows) {
  inHeader_ = false;
  if (lineFeedFollows && !header_.empty() && header_.back() == '\r') {
    fail("ERROR: can't squash file " + path_ + " as it's a DOS format text file!!", 255);
  }
  std::string& name = records_.back().name;
  name = header_.substr(0, header_.find_first_of(" \t"));
  if (name.empty()) fail("Error in squash: empty record name in " + path_);
  if (name == "." || name == ".." || name.find('/') != std::string::npos) {
    fail("Error in squash: bad record name " + name + " in " + path_);
  }
  if (!namesOfRun_.insert(name).second) fail("Error in squash: repeated record name " + name + " in " + path_);
}

void RecordFinder::checkSize(const Record& record) const {
  if (record.size > static_cast<size_t>(maxMappableFileSize)) {
    fail("Error in squash: record too large " + record.name + " in " + path_);
  }
}

void checkInputText(const unsigned char* data, size_t size, const std::string& path) {
  if (InputRefusal refusal = checkSquashInputText(data, size); refusal != InputRefusal::none) {
    fail(std::string("Error in squash: ") + refusalReason(refusal) + path);
  }
}

// One input, mapped, with its records.
struct Input {
  std::string path;
  MappedFile file;
  bool compressed = false;
  std::vector<Record> records;
};

void mapInput(Input& input) {
  if (!input.file.open(input.path)) fail("Error in squash: could not open file " + input.path);
  if (!input.file.isRegularFile()) fail("Error in squash: not a regular file " + input.path);
  if (!input.file.map()) fail("Error in squash: could not perform memory mapping");
  input.compressed = hasGzipMagic(input.file.begin(), input.file.mappedSize());
}

// The first pass: every record found and checked.
void findRecords(Input& input, unsigned threads, std::unordered_set<std::string>& namesOfRun) {
  RecordFinder finder(input.path, namesOfRun);
  if (!input.compressed) {
    checkInputText(input.file.begin(), input.file.mappedSize(), input.path);
    finder.take(input.file.begin(), input.file.mappedSize());
  } else {
    // Pieces large enough to spread a blocked input over the threads.
    const size_t pieceSize = size_t{8} << 20 << (threads > 1 ? 2 : 0);
    InflatedText piece(pieceSize);
    auto reader = openGzipReader(input.file.begin(), input.file.mappedSize(), threads);
    for (size_t produced = pieceSize, offset = 0; produced == pieceSize; offset += produced) {
      if (!reader->read(piece.data(), pieceSize, produced)) failDamagedCompressedFile(input.path);
      if (offset == 0) checkInputText(piece.data(), produced, input.path);
      finder.take(piece.data(), produced);
    }
  }
  input.records = finder.finish();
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

// Squashes one record's text into DIR/NAME.{2bpb,vld}. Returns the failure's
// message, or nothing.
std::optional<std::string> squashRecord(const std::string& targetDirectory, const Input& input,
                                        const RecordText& text, SetSummary& summary) {
  const Record& record = input.records[text.record];
  std::optional<MappedReadNote> shrinking;
  if (!input.compressed) shrinking.emplace("squash", input.path, text.data, text.size);
  AtomicSet set(targetDirectory + "/" + record.name);
  for (SetPart part : {SetPart::packedBases, SetPart::validRegions}) {
    if (!set.open(part)) return "Error in squash: could not open file " + set.finalPath(part);
  }
  SquashScan scan;
  SetPart failed{};
  if (!squashTextIntoSet(text.data, text.size, scan, set, failed)) {
    return "Error in squash: could not write file " + set.finalPath(failed);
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
  RecordSquasher(std::string targetDirectory, unsigned threads)
      : targetDirectory_(std::move(targetDirectory)), threads_(threads) {}
  ~RecordSquasher() { stopWorkers(); }

  // Squashes every record of `input`, the texts given by `textOf`.
  template <typename TextOf>
  void squashInput(const Input& input, TextOf textOf);

  // The closing line.
  void printTotals() const;

 private:
  void squashNow(const Input& input, RecordText& text);
  void startWorkers(const Input& input);
  void stopWorkers();
  void work(const Input& input);
  // Prints the lines of the sets finished in input order; fails on the first failure in that order.
  void report(const Input& input, std::unique_lock<std::mutex>& lock);

  const std::string targetDirectory_;
  const unsigned threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<RecordText> queue_;
  size_t inFlight_ = 0;  // queued or being squashed
  bool stopping_ = false;
  std::vector<std::optional<SetSummary>> summaries_;
  std::vector<std::optional<std::string>> failures_;
  size_t reported_ = 0;
  uint64_t sets_ = 0, positions_ = 0, validBases_ = 0;
};

template <typename TextOf>
void RecordSquasher::squashInput(const Input& input, TextOf textOf) {
  const size_t count = input.records.size();
  summaries_.assign(count, std::nullopt);
  failures_.assign(count, std::nullopt);
  reported_ = 0;
  if (threads_ <= 1) {
    for (size_t i = 0; i < count; ++i) {
      RecordText text = textOf(i);
      squashNow(input, text);
      std::unique_lock lock(mutex_);
      report(input, lock);
    }
    return;
  }
  startWorkers(input);
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { report(input, lock); return inFlight_ < threads_; });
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
}

void RecordSquasher::squashNow(const Input& input, RecordText& text) {
  SetSummary summary;
  std::optional<std::string> failure = squashRecord(targetDirectory_, input, text, summary);
  text.owned = InflatedText();  // its memory back before the next record's
  std::lock_guard lock(mutex_);
  if (failure) {
    failures_[text.record] = std::move(failure);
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
    squashNow(input, text);
    std::lock_guard lock(mutex_);
    --inFlight_;
    changed_.notify_all();
  }
}

void RecordSquasher::report(const Input& input, std::unique_lock<std::mutex>& lock) {
  for (; reported_ < summaries_.size(); ++reported_) {
    if (failures_[reported_]) {
      const std::string message = *failures_[reported_];
      lock.unlock();
      fail(message);
    }
    if (!summaries_[reported_]) return;
    const SetSummary& s = *summaries_[reported_];
    std::cerr << "squash: " << input.records[reported_].name << ": " << s.positions << " bases, " << s.validBases
              << " valid bases (" << percentOf(static_cast<uint64_t>(s.validBases), static_cast<uint64_t>(s.positions))
              << "%)\n";
    ++sets_;
    positions_ += static_cast<uint64_t>(s.positions);
    validBases_ += static_cast<uint64_t>(s.validBases);
  }
  std::cerr << std::flush;
}

void RecordSquasher::printTotals() const {
  std::cerr << "squash: " << sets_ << " sets, " << positions_ << " bases, " << validBases_ << " valid bases ("
            << percentOf(validBases_, positions_) << "%)" << std::endl;
}

unsigned threadCount(unsigned requested) {
  if (requested > 0) return requested;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// The second pass of a compressed input: each record inflated into a buffer
// of its own, in order.
class InflatedRecords {
 public:
  InflatedRecords(const Input& input, unsigned threads)
      : input_(input), reader_(openGzipReader(input.file.begin(), input.file.mappedSize(), threads)) {}

  RecordText operator()(size_t i) {
    const Record& record = input_.records[i];
    RecordText text{i, nullptr, record.size, InflatedText(record.size)};
    size_t produced = 0;
    if (!reader_->read(text.owned.data(), record.size, produced)) failDamagedCompressedFile(input_.path);
    // The first pass found these bytes: other bytes now mean the input changed.
    if (produced != record.size || (i > 0 && record.size > 0 && text.owned[0] != '>')) {
      fail("Error in squash: file changed while reading " + input_.path);
    }
    text.data = text.owned.data();
    return text;
  }

 private:
  const Input& input_;
  std::unique_ptr<InflatingReader> reader_;
};

}  // namespace

int squashPerRecord(const Options& options) {
  const std::string& targetDirectory = options.operands[0];
  if (targetDirectory.empty()) fail("Error in squash: empty target directory name");
  const unsigned threads = threadCount(options.threads);
  RecordSquasher squasher(targetDirectory, threads);
  std::unordered_set<std::string> namesOfRun;
  for (size_t i = 1; i < options.operands.size(); ++i) {
    Input input;
    input.path = options.operands[i];
    mapInput(input);
    MappedReadNote shrinking("squash", input.path, input.file.begin(), input.file.mappedSize());
    findRecords(input, threads, namesOfRun);
    if (input.compressed) {
      squasher.squashInput(input, InflatedRecords(input, threads));
    } else {
      squasher.squashInput(input, [&](size_t r) {
        return RecordText{r, input.file.begin() + input.records[r].offset, input.records[r].size, {}};
      });
    }
  }
  squasher.printTotals();
  return 0;
}
