// The `packtool` Python module: squashed sets from Python, over SquashedSet.
//
// Kept thin on purpose: a 100-base fetch is a name lookup, a range check and
// one call into the reader, writing straight into the new str's own buffer.
// Failures become Python exceptions; nothing is printed and nothing exits.
//
// Threads: the reader is immutable after open, so any number of threads may
// use one Set. Every Python-visible object holds the reader through a
// shared_ptr, copied while the interpreter lock is held; a long fetch runs on
// such a copy without the lock, so close() in another thread releases the
// mappings only once the last fetch in flight and the last packed-word view
// are done with them.

#include <Python.h>
#include <pybind11/eval.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Misc/BaseTables.h"
#include "Misc/Fail.h"
#include "Misc/Genome.h"
#include "Misc/SetFolder.h"
#include "Misc/RecordDigests.h"
#include "Misc/Regions.h"
#include "Misc/SetStatistics.h"
#include "Misc/SetPaths.h"
#include "Misc/SetWindows.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/TwoBitSet.h"

namespace py = pybind11;

namespace {

using SharedSet = std::shared_ptr<const SquashedSet>;

// What a Set reads: one squashed set, or a genome, whose records live in its
// member sets (each opened on first use). Records are numbered over the
// whole of it; locate() gives the set and record index that hold one.
class Source {
 public:
  struct Record {
    std::string_view name;
    uint64_t first;  // positions before it, over the whole set or genome
    uint32_t length;
  };
  // The records that hold one; `set` null for a .2bit file read in place.
  struct Located {
    const RecordReader& records;
    const SquashedSet* set;
    size_t index;
    // A folder's set, which the folder may let go once many are open: held
    // while this lives (null for a set or a genome, which keep theirs).
    std::shared_ptr<const SquashedSet> keep;
  };

  explicit Source(SharedSet set) : set_(std::move(set)), one_(set_.get()) {}
  explicit Source(std::shared_ptr<const TwoBitSet> twoBit) : twoBit_(std::move(twoBit)), one_(twoBit_.get()) {}
  explicit Source(std::shared_ptr<const Genome> genome) : genome_(std::move(genome)) {
    uint64_t first = 0;
    for (const GenomeRecord& record : genome_->records()) {
      firsts_.push_back(first);
      first += record.length;
    }
  }

  explicit Source(std::shared_ptr<const SetFolder> folder) : folder_(std::move(folder)) {
    uint64_t first = 0;
    for (size_t i = 0; i < folder_->recordCount(); ++i) {
      const CatalogListRow row = folder_->record(i);
      folderNames_.push_back(row.name);
      firsts_.push_back(first);
      lengths_.push_back(static_cast<uint32_t>(row.length));
      first += row.length;
    }
  }

  bool isGenome() const { return genome_ != nullptr; }
  bool isTwoBit() const { return twoBit_ != nullptr; }
  const SetFolder* folder() const { return folder_.get(); }
  size_t recordCount() const {
    return folder_ ? folderNames_.size() : genome_ ? genome_->recordCount() : one_->recordCount();
  }
  Record record(size_t index) const {
    if (folder_) return {folderNames_[index], firsts_[index], lengths_[index]};
    if (genome_) {
      const GenomeRecord& record = genome_->record(index);
      return {record.name, firsts_[index], record.length};
    }
    const SetRecord& record = one_->record(index);
    return {record.name, record.first, record.length};
  }
  // A damaged or replaced member ends in fail(): ValueError here.
  Located locate(size_t index) const {
    if (folder_) {
      SetOpenFailure failure;
      const std::optional<SetFolder::Located> at = folder_->locate(index, failure);
      if (!at) throw std::invalid_argument(failure.message);
      return {*at->set, &*at->set, at->record, at->set};
    }
    if (!genome_) return {*one_, set_.get(), index, nullptr};
    const SquashedSet& member = genome_->setOf(index);
    return {member, &member, genome_->recordInSet(index), nullptr};
  }
  size_t findRecord(std::string_view name) const {
    if (folder_) {
      const size_t index = folder_->findRecord(name);
      return index == SetFolder::npos ? SquashedSet::npos : index == SetFolder::ambiguous ? SquashedSet::ambiguous : index;
    }
    if (!genome_) return one_->findRecord(name);
    const size_t index = genome_->findRecord(name);
    return index == Genome::npos ? SquashedSet::npos : index == Genome::ambiguous ? SquashedSet::ambiguous : index;
  }
  std::string ambiguityMessage(std::string_view name) const {
    if (folder_) {
      SetOpenFailure failure;
      std::vector<std::string> holders;
      for (const SetFolder::Place& place : folder_->find(name, 2)) holders.push_back(folder_->basePathOf(place, failure));
      if (holders.size() == 2 && holders[0] != holders[1])
        return "name '" + std::string(name) + "' is in both " + holders[0] + " and " + holders[1];
      return "name '" + std::string(name) + "' names 2 or more records of " + (holders.empty() ? folder_->path() : holders[0]);
    }
    if (!genome_) return one_->ambiguityMessage(name);
    size_t count = 0;
    for (const GenomeRecord& record : genome_->records()) count += record.name == name;
    return "name '" + std::string(name) + "' names " + std::to_string(count) + " records";
  }
  // A folder's: its first record's set's.
  std::string_view commentLine() const {
    if (folder_) return folder_->recordCount() == 0 ? std::string_view() : locate(0).records.commentLine();
    return genome_ ? genome_->setOf(0).commentLine() : one_->commentLine();
  }
  std::string basePath() const { return folder_ ? folder_->path() : genome_ ? genome_->path() : one_->basePath(); }
  // Null for a genome or a folder (its words lie in several sets) and a .2bit file.
  const SharedSet& set() const { return set_; }
  // Null for a genome.
  const RecordReader* single() const { return one_; }
  const std::shared_ptr<const TwoBitSet>& twoBit() const { return twoBit_; }

 private:
  SharedSet set_;
  std::shared_ptr<const TwoBitSet> twoBit_;
  const RecordReader* one_ = nullptr;  // set_ or twoBit_
  std::shared_ptr<const Genome> genome_;
  std::shared_ptr<const SetFolder> folder_;
  std::vector<std::string> folderNames_;  // a folder's records, for the names handed out
  std::vector<uint32_t> lengths_;
  std::vector<uint64_t> firsts_;
};

using SharedSource = std::shared_ptr<const Source>;

// Fetches of more positions than this run without the interpreter lock:
// decoding them takes several microseconds, releasing the lock a fraction of one.
constexpr uint32_t unlockedFetchPositions = 4096;

[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

// A fork waits for the reads that run without the interpreter lock, so that
// no child inherits a set half-way through building one of its tables (a
// lock held, a group of records being made, by a thread the child does not
// have). Reads under the lock cannot be in flight: the forking thread holds
// it. The mappings are shared and read-only and the set keeps no file
// offset, so a child reads the parent's open sets as they are.
pthread_rwlock_t forkGate = PTHREAD_RWLOCK_INITIALIZER;

class UnlockedRead {
 public:
  UnlockedRead() { pthread_rwlock_rdlock(&forkGate); }
  ~UnlockedRead() { pthread_rwlock_unlock(&forkGate); }
  UnlockedRead(const UnlockedRead&) = delete;
  UnlockedRead& operator=(const UnlockedRead&) = delete;

 private:
  py::gil_scoped_release unlocked_;  // released first, taken back last
};

void registerForkHandlers(py::module_& module) {
  const py::module_ os = py::module_::import("os");
  if (!py::hasattr(os, "register_at_fork")) return;
  module.attr("_fork_handlers") = py::make_tuple(
      py::cpp_function([] { pthread_rwlock_wrlock(&forkGate); }),
      py::cpp_function([] { pthread_rwlock_unlock(&forkGate); }),
      py::cpp_function([] { pthread_rwlock_init(&forkGate, nullptr); }));
  const py::tuple handlers = module.attr("_fork_handlers");
  os.attr("register_at_fork")(py::arg("before") = handlers[0], py::arg("after_in_parent") = handlers[1],
                              py::arg("after_in_child") = handlers[2]);
}

// The reader tells that a file could not be opened or mapped, not why: the
// first of the set's files that cannot be opened gives the errno, raised the
// way Python's own open() raises it (FileNotFoundError, PermissionError, ...).
[[noreturn]] void raiseUnreadable(const std::string& basePath, const std::string& message) {
  for (const char* suffix : {packedBasesSuffix, validRegionsSuffix}) {
    std::string path = basePath + suffix;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
      int error = errno;
      py::str name(path);
      errno = error;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
      throw py::error_already_set();
    }
    ::close(descriptor);
  }
  raise(PyExc_OSError, message);
}

// Damage the reader finds after open (in a part of the set's extra file read
// when first used) reaches fail(); in this module it raises ValueError.
[[noreturn]] void raiseDamage(std::string_view message, int) { throw std::invalid_argument(std::string(message)); }

// `path` is the set's base path or the path of one of its files.
SharedSet openSet(const std::string& path, bool verify);

// The calls that read a set's words and runs (windows, codes, runs, counts,
// statistics) are not made for a .2bit file read in place.
const char* const twoBitRefusal = "not for a .2bit file read in place: squash it first (packtool DIR FILE.2bit)";

const SquashedSet& squashedOf(const Source::Located& at) {
  if (!at.set) raise(PyExc_ValueError, twoBitRefusal);
  return *at.set;
}

// A .2bit file read in place: OSError for a file that cannot be opened or
// mapped, ValueError for a damaged one.
std::shared_ptr<const TwoBitSet> openTwoBit(const std::string& path) {
  std::string message;
  std::shared_ptr<const TwoBitSet> records = TwoBitSet::tryOpen(path, message);
  if (records) return records;
  raise(message.find(": could not ") != std::string::npos ? PyExc_OSError : PyExc_ValueError, message);
}

// `path` names a genome (DIR/NAME or DIR/NAME.genome) or a set.
SharedSource openSource(const std::string& path, bool verify) {
  if (isTwoBitFile(path)) return std::make_shared<const Source>(openTwoBit(path));
  if (std::filesystem::is_directory(path)) {
    SetOpenFailure failure;
    SetFolder::Options options;
    options.sets.verify = verify;
    // --verify reads every set, as the tool's does.
    if (verify) options.reading = SetFolder::Reading::everySet;
    std::shared_ptr<const SetFolder> folder = SetFolder::tryOpen(path, failure, options);
    if (!folder) raise(failure.kind == SetOpenFailureKind::unreadable ? PyExc_FileNotFoundError : PyExc_ValueError,
                       failure.message);
    return std::make_shared<const Source>(std::move(folder));
  }
  if (Genome::manifestPathOf(path).empty()) return std::make_shared<const Source>(openSet(path, verify));
  SetOpenFailure failure;
  std::shared_ptr<const Genome> genome = Genome::tryOpen(path, failure, {.verify = verify});
  if (!genome) raise(failure.kind == SetOpenFailureKind::unreadable ? PyExc_FileNotFoundError : PyExc_ValueError,
                     failure.message);
  return std::make_shared<const Source>(std::move(genome));
}

SharedSet openSet(const std::string& path, bool verify) {
  const std::string basePath = setBasePathOf(path);
  SetOpenFailure failure;
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure, {.verify = verify});
  if (set) return SharedSet(std::move(set));
  if (failure.kind == SetOpenFailureKind::unreadable) {
    const std::string hint = unsquashedInputHint(path);
    if (!hint.empty()) raise(PyExc_FileNotFoundError, hint);
    raiseUnreadable(basePath, failure.message);
  }
  raise(PyExc_ValueError, failure.message);
}

// A position argument; values beyond 64 bits are bad ranges, not overflows.
int64_t positionArgument(PyObject* value) {
  int64_t position = PyLong_AsLongLong(value);
  if (position == -1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
    PyErr_Clear();
    raise(PyExc_ValueError, "position out of range: " + py::repr(value).cast<std::string>());
  }
  return position;
}

// An end argument: one past every position clips like any end past the
// record, however many bits it takes; a negative one stays a bad range.
int64_t endArgument(PyObject* value) {
  int overflow = 0;
  long long position = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (position == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0) raise(PyExc_ValueError, "position out of range: " + py::repr(value).cast<std::string>());
  return position;
}

// A record name given as str or as bytes.
std::optional<std::string_view> nameArgument(PyObject* value) {
  Py_ssize_t length = 0;
  if (PyUnicode_Check(value)) {
    const char* name = PyUnicode_AsUTF8AndSize(value, &length);
    if (!name) throw py::error_already_set();
    return std::string_view(name, static_cast<size_t>(length));
  }
  if (PyBytes_Check(value)) return std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
  return std::nullopt;
}

// Strings of this many letters or more ask for huge pages: taking the fresh
// memory's page faults 4 KiB at a time cost more than decoding into it (a
// whole 250 MB record came out at 0.8 GB/s, against 3.7 GB/s decoded into a
// buffer already touched).
constexpr size_t hugePageLetters = size_t{8} << 20;

py::str newAsciiString(size_t length, char*& letters) {
  PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
  if (!text) throw py::error_already_set();
  letters = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(text));
  if (length >= hugePageLetters) {
    constexpr uintptr_t hugePage = uintptr_t{2} << 20;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(letters) + hugePage - 1) & ~(hugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(letters) + length) & ~(hugePage - 1);
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a hint: failure is harmless
  }
  return py::reinterpret_steal<py::str>(text);
}

// The read-only buffer behind packed_words(): it keeps the reader alive for
// as long as any view of it lives.
struct PackedWords {
  SharedSet set;
};

// `text` holding fetched letters; a byte the input held beyond ASCII makes
// it a str of code points 0-255 instead.
py::str asStored(const RecordReader& set, size_t index, bool upper, py::str& text, const char* letters, size_t count) {
  if (upper || set.letterRunCount(index) == 0 ||
      std::none_of(letters, letters + count, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::move(text);
  PyObject* latin1 = PyUnicode_DecodeLatin1(letters, static_cast<Py_ssize_t>(count), nullptr);
  if (!latin1) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(latin1);
}

class Set;

// One record, for `set[name][start:end]`.
struct Record {
  py::object owner;  // the Set
  size_t index;
};

class Set {
 public:
  Set(const std::filesystem::path& path, bool verify) : source_(openSource(path.string(), verify)), verify_(verify) {}

  bool verified() const { return verify_; }

  // For calls that make Python objects while they read the set: an allocation
  // may run a finaliser that closes it, so they hold their own reference.
  SharedSource shared() const {
    reader();
    return source_;
  }
  const Source& reader() const {
    if (!source_) raise(PyExc_ValueError, "I/O operation on a closed set");
    return *source_;
  }
  void close() {
    source_.reset();
    recordsCache_ = py::object();
    lengthsCache_ = py::object();
  }

  size_t recordIndex(std::string_view name) const {
    size_t index = reader().findRecord(name);
    if (index == SquashedSet::npos) {
      // The name as given: one that is not UTF-8 is told as bytes.
      PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
      if (!text) {
        PyErr_Clear();
        text = PyBytes_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
      }
      PyErr_SetObject(PyExc_KeyError, py::reinterpret_steal<py::object>(text).ptr());
      throw py::error_already_set();
    }
    if (index == SquashedSet::ambiguous) raise(PyExc_ValueError, reader().ambiguityMessage(name));
    return index;
  }

  // Checks start and end against the record's length: the end is clipped to
  // it, a start past it or past the end is refused.
  PositionRange range(size_t index, int64_t start, std::optional<int64_t> end) const {
    const Source::Record record = reader().record(index);
    int64_t length = record.length;
    int64_t stop = end ? std::min(*end, length) : length;
    if (start < 0 || (end && *end < 0))
      raise(PyExc_ValueError, "negative position in range " + describe(record, start, end));
    if (start > length)
      raise(PyExc_ValueError, "start past the end of " + std::string(record.name) + " (" +
                                  std::to_string(length) + " positions) in range " + describe(record, start, end));
    if (start > stop) raise(PyExc_ValueError, "start after end in range " + describe(record, start, end));
    return {static_cast<uint32_t>(start), static_cast<uint32_t>(stop)};
  }

  // Letters as stored (case, IUPAC codes), or with `upper` upper-case A/C/G/T and N only.
  py::str fetchRange(size_t index, PositionRange range, bool reverseComplement, bool upper = false) const {
    char* letters = nullptr;
    py::str text = newAsciiString(range.end - range.begin, letters);
    // Closed sets and members that cannot be opened raise before the lock is given up.
    const Source::Located held = reader().locate(index);
    auto fill = [&](const RecordReader& set) {
      if (upper)
        set.fetchUpper(held.index, range.begin, range.end, letters, reverseComplement);
      else
        set.fetch(held.index, range.begin, range.end, letters, reverseComplement);
    };
    if (range.end - range.begin <= unlockedFetchPositions) {
      fill(held.records);
      return asStored(held.records, held.index, upper, text, letters, range.end - range.begin);
    }
    SharedSource source = source_;  // close() in another thread leaves this one alive
    {
      UnlockedRead unlocked;
      fill(held.records);
    }
    return asStored(held.records, held.index, upper, text, letters, range.end - range.begin);
  }

  py::str fetch(std::string_view name, int64_t start, std::optional<int64_t> end, bool reverseComplement,
                bool upper) const {
    size_t index = recordIndex(name);
    return fetchRange(index, range(index, start, end), reverseComplement, upper);
  }

  // A region as the command line writes it (Misc/Regions.h): "name",
  // "name:start-end", "name:start", "name:-end", "{name}:start-end", 1-based
  // and inclusive; a record's whole name is taken as it is.
  py::str fetchRegion(std::string_view text, bool reverseComplement, bool upper) const {
    const Source& source = reader();
    Region region;
    const auto isRecordName = [&source](std::string_view name) { return source.findRecord(name) != SquashedSet::npos; };
    switch (parseRegionText(text, isRecordName, region)) {
      case RegionError::none: break;
      case RegionError::unparsable: raise(PyExc_ValueError, "unparsable region " + quoted(text));
      case RegionError::startAfterEnd: raise(PyExc_ValueError, "start after end in region " + quoted(text));
      case RegionError::numberTooLarge: raise(PyExc_ValueError, "number too large in region " + quoted(text));
    }
    const size_t index = recordIndex(region.name);
    std::optional<int64_t> end;
    if (region.end != regionToRecordEnd) end = static_cast<int64_t>(region.end);
    return fetchRange(index, range(index, static_cast<int64_t>(region.begin), end), reverseComplement, upper);
  }

  uint32_t validBases(std::string_view name, const py::int_& start, const std::optional<py::int_>& end) const {
    size_t index = recordIndex(name);
    PositionRange checked = range(index, positionArgument(start.ptr()),
                                  end ? std::optional<int64_t>(endArgument(end->ptr())) : std::nullopt);
    const Source::Located held = reader().locate(index);
    return held.records.validBases(held.index, checked.begin, checked.end);
  }

  // The names are made once per open set; each access hands out a list of
  // them of its own (a copy of 10^5 entries takes a millisecond, making them
  // tens of milliseconds), so that no caller's change reaches the set's.
  py::list records() const {
    if (!recordsCache_) {
      SharedSource held = shared();
      py::list names(held->recordCount());
      for (size_t i = 0; i < held->recordCount(); ++i) {
        const std::string_view name = held->record(i).name;
        names[i] = py::str(name.data(), name.size());
      }
      recordsCache_ = std::move(names);
    }
    reader();
    return py::reinterpret_steal<py::list>(PySequence_List(recordsCache_.ptr()));
  }

  // A read-only mapping (Lengths), made once per open set and handed out
  // itself: a loop over 20,000 records that asks for each one's length
  // copies nothing. A name that two records hold has no one length:
  // ValueError when it is asked for.
  py::object lengths() const {
    if (!lengthsCache_) {
      SharedSource held = shared();
      py::dict lengths, shared;
      for (size_t i = 0; i < held->recordCount(); ++i) {
        const Source::Record record = held->record(i);
        py::str name(record.name.data(), record.name.size());
        if (PyDict_Contains(lengths.ptr(), name.ptr()) == 1) {
          shared[name] = py::str(held->ambiguityMessage(record.name));
          continue;
        }
        py::int_ length(record.length);
        if (PyDict_SetItem(lengths.ptr(), name.ptr(), length.ptr()) != 0) throw py::error_already_set();
      }
      lengthsCache_ = py::module_::import("packtool").attr("Lengths")(lengths, shared);
    }
    reader();
    return lengthsCache_;
  }

  // Valid runs as (first, last) inclusive, the way the set stores them: in the
  // record's positions for one record, in the set's (or genome's) positions for all.
  py::list regions(std::optional<std::string_view> name) const {
    SharedSource held = shared();
    const Source& source = *held;
    py::list runs;
    auto addRuns = [&](size_t index, uint64_t offset) {
      const Source::Located at = source.locate(index);
      for (PositionRange run : squashedOf(at).validRuns(at.index))
        runs.append(py::make_tuple(offset + run.begin, offset + run.end - 1));
    };
    if (name) {
      addRuns(recordIndex(*name), 0);
    } else {
      for (size_t i = 0; i < source.recordCount(); ++i) addRuns(i, source.record(i).first);
    }
    return runs;
  }

  py::object packedWords() const {
    const SharedSet& set = reader().set();
    if (!set && reader().isTwoBit()) raise(PyExc_ValueError, twoBitRefusal);
    if (!set) raise(PyExc_ValueError, "a genome keeps its packed words in several sets: open a member set for them");
    // The words go out raw, past the checks the fetches make: a damaged
    // block must be an error here, not bases in the caller's hands.
    set->checkPackedPositions(0, uint64_t{set->packedWords().size()} * 16);
    py::memoryview view(py::cast(PackedWords{set}));
    try {
      return py::module_::import("numpy").attr("frombuffer")(view, "<u4");
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_ImportError)) throw;
      return view;
    }
  }

  std::string repr() const {
    if (!source_) return "<packtool.Set closed>";
    SharedSource held = source_;
    return std::string("<packtool.Set ") + (held->folder() ? "folder " : held->isGenome() ? "genome " : "") +
           py::repr(py::str(held->basePath())).cast<std::string>() + " with " +
           std::to_string(held->recordCount()) + (held->recordCount() == 1 ? " record>" : " records>");
  }

 private:
  static std::string quoted(std::string_view text) {
    std::string quoted(1, '\'');  // built by appending: g++ 12 warns falsely on "'" + std::string
    quoted += shownText(text);
    quoted += '\'';
    return quoted;
  }

  static std::string describe(const Source::Record& record, int64_t start, std::optional<int64_t> end) {
    return std::string(record.name) + "[" + std::to_string(start) + ":" + (end ? std::to_string(*end) : "") + "]";
  }

  SharedSource source_;  // null once closed
  bool verify_;
  mutable py::object recordsCache_;
  mutable py::object lengthsCache_;
};

const Set& setOf(const Record& record) { return record.owner.cast<const Set&>(); }

// The set's records as Record objects, in set order.
py::list recordObjects(const py::object& self) {
  const Set& set = self.cast<const Set&>();
  py::list records(set.reader().recordCount());
  for (size_t i = 0; i < records.size(); ++i) records[i] = py::cast(Record{self, i});
  return records;
}

py::list recordItems(const py::object& self) {
  const Set& set = self.cast<const Set&>();
  py::list names = set.records();
  py::list items(names.size());
  for (size_t i = 0; i < names.size(); ++i) items[i] = py::make_tuple(names[i], Record{self, i});
  return items;
}

std::string_view recordHeader(const Record& r, SharedSource& held) {
  held = setOf(r).shared();
  const Source::Located at = held->locate(r.index);
  std::string_view header = at.records.headerLine(at.index);
  if (header.starts_with('>')) header.remove_prefix(1);
  return header;
}

py::str recordItem(const Record& record, const py::object& key) {
  const Set& set = setOf(record);
  int64_t length = set.reader().record(record.index).length;
  if (py::isinstance<py::slice>(key)) {
    Py_ssize_t start = 0, stop = 0, step = 0, count = 0;
    if (!key.cast<py::slice>().compute(static_cast<Py_ssize_t>(length), &start, &stop, &step, &count))
      throw py::error_already_set();
    if (step != 1) raise(PyExc_ValueError, "record slices take no step");
    PositionRange range{static_cast<uint32_t>(start), static_cast<uint32_t>(std::max(start, stop))};
    return set.fetchRange(record.index, range, false);
  }
  // Any integer: one beyond 64 bits is out of range like any other.
  Py_ssize_t position = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
  if (position == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (position < 0) position += length;
  if (position < 0 || position >= length) raise(PyExc_IndexError, "record position out of range");
  auto at = static_cast<uint32_t>(position);
  return set.fetchRange(record.index, {at, at + 1}, false);
}

// Set.fetch, its arguments parsed by hand: the generic pybind11 dispatch of
// four arguments with defaults cost as much as the C++ fetch of 100 positions
// and left the module slower per call than a C extension reading .2bit files.
constexpr const char* fetchParameters[] = {"name", "start", "end", "reverse_complement", "upper"};
constexpr Py_ssize_t fetchParameterCount = 5;
constexpr Py_ssize_t fetchPositionalCount = 4;  // `upper` is keyword-only

[[noreturn]] void raiseTypeError(const std::string& message) { raise(PyExc_TypeError, "fetch() " + message); }


PyObject* fetchArguments(PyObject* self, PyObject* const* args, Py_ssize_t positional, PyObject* keywordNames) {
  PyObject* values[fetchParameterCount] = {};
  if (positional > fetchPositionalCount) raiseTypeError("takes at most 4 positional arguments");
  std::copy(args, args + positional, values);
  Py_ssize_t keywords = keywordNames ? PyTuple_GET_SIZE(keywordNames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(keywordNames, k);
    Py_ssize_t slot = 0;
    while (slot < fetchParameterCount && PyUnicode_CompareWithASCIIString(keyword, fetchParameters[slot]) != 0) ++slot;
    if (slot == fetchParameterCount) raiseTypeError("got an unexpected keyword argument " + py::repr(keyword).cast<std::string>());
    if (values[slot]) raiseTypeError(std::string("got multiple values for argument '") + fetchParameters[slot] + "'");
    values[slot] = args[positional + k];
  }
  if (!values[0]) raiseTypeError("missing required argument 'name'");
  const std::optional<std::string_view> name = nameArgument(values[0]);
  if (!name) raiseTypeError("argument 'name' must be str or bytes");
  int64_t start = values[1] ? positionArgument(values[1]) : 0;
  std::optional<int64_t> end;
  if (values[2] && values[2] != Py_None) end = endArgument(values[2]);
  int reverseComplement = values[3] ? PyObject_IsTrue(values[3]) : 0;
  if (reverseComplement < 0) throw py::error_already_set();
  int upper = values[4] ? PyObject_IsTrue(values[4]) : 0;
  if (upper < 0) throw py::error_already_set();
  const Set& set = py::handle(self).cast<const Set&>();
  // Without positions, the name may be a region of the command line's syntax.
  if (!values[1] && !end) return set.fetchRegion(*name, reverseComplement != 0, upper != 0).release().ptr();
  return set.fetch(*name, start, end, reverseComplement != 0, upper != 0).release().ptr();
}

PyObject* fetchEntry(PyObject* self, PyObject* const* args, Py_ssize_t positional, PyObject* keywordNames) {
  try {
    return fetchArguments(self, args, positional, keywordNames);
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::invalid_argument& damage) {
    PyErr_SetString(PyExc_ValueError, damage.what());
  }
  return nullptr;
}

PyMethodDef fetchMethod = {
    "fetch", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fetchEntry)), METH_FASTCALL | METH_KEYWORDS,
    "fetch($self, /, name, start=0, end=None, reverse_complement=False, *, upper=False)\n--\n\n"
    "The letters of positions [start, end) of a record as its input held them (case and letters other\n"
    "than A, C, G, T kept, from the set's extra file); without the extra file, or with upper=True,\n"
    "upper-case A, C, G, T, and N where the set holds no valid base. end defaults to the record's end\n"
    "and is clipped to it. Without start and end, name may be a region as the command line writes it:\n"
    "'chr1:1-100', 'chr1:100', 'chr1:-100', '{odd:name}:1-10' (1-based, inclusive). KeyError for an\n"
    "unknown record, ValueError for a name two records hold, a bad region, a negative position or a\n"
    "start past the end or past the record's end."};


// ---- Arrays: windows and records as numpy arrays, for training loops ----

// Integers as one int64 array; TypeError for anything that is not integers.
py::array_t<int64_t> integerArray(const py::handle& values, const char* what) {
  py::array array = py::array::ensure(values);
  if (!array || (array.dtype().kind() != 'i' && array.dtype().kind() != 'u' && array.size() != 0))
    raise(PyExc_TypeError, std::string(what) + " must be integers");
  if (array.ndim() != 1) raise(PyExc_ValueError, std::string(what) + " must be one-dimensional");
  return py::array_t<int64_t, py::array::c_style | py::array::forcecast>(array);
}

size_t checkedRecordIndex(const Source& set, int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= set.recordCount())
    raise(PyExc_IndexError, "record index " + std::to_string(index) + " out of range (" +
                                std::to_string(set.recordCount()) + " records)");
  return static_cast<size_t>(index);
}

// The record of each of `count` windows: `names` is one name (str or bytes)
// for all, or one name or record index per window. A list of names repeats
// the same few objects: each is looked up once in a row.
void windowRecords(const Set& set, const py::handle& names, std::vector<SetWindow>& windows) {
  const Source& reader = set.reader();
  if (const std::optional<std::string_view> name = nameArgument(names.ptr())) {
    const size_t index = set.recordIndex(*name);
    for (SetWindow& window : windows) window.record = index;
    return;
  }
  const bool indexArray = py::isinstance<py::array>(names) &&
                          std::string_view("iub").find(py::reinterpret_borrow<py::array>(names).dtype().kind()) !=
                              std::string_view::npos;
  if (indexArray) {
    const py::array_t<int64_t> indexes = integerArray(names, "record indexes");
    if (static_cast<size_t>(indexes.size()) != windows.size())
      raise(PyExc_ValueError, "names and starts differ in length");
    const int64_t* index = indexes.data();
    for (size_t i = 0; i < windows.size(); ++i) windows[i].record = checkedRecordIndex(reader, index[i]);
    return;
  }
  const py::object sequence = py::reinterpret_steal<py::object>(PySequence_Fast(names.ptr(), "names must be a name or a sequence"));
  if (!sequence) throw py::error_already_set();
  if (static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr())) != windows.size())
    raise(PyExc_ValueError, "names and starts differ in length");
  PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
  PyObject* previous = nullptr;
  size_t previousIndex = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    PyObject* item = items[i];
    if (item != previous) {
      if (const std::optional<std::string_view> name = nameArgument(item)) {
        previousIndex = set.recordIndex(*name);
      } else if (PyLong_Check(item)) {
        previousIndex = checkedRecordIndex(reader, positionArgument(item));
      } else {
        raise(PyExc_TypeError, "names must be str, bytes or record indexes");
      }
      previous = item;
    }
    windows[i].record = previousIndex;
  }
}

// Each window's record, numbered over the set, genome or folder, to the set
// that holds it and its index there; `held` keeps a folder's sets open.
void locateWindows(const Source& source, std::vector<SetWindow>& windows,
                   std::vector<std::shared_ptr<const SquashedSet>>& held) {
  size_t previous = SIZE_MAX;
  SetWindow located;
  for (SetWindow& window : windows) {
    if (window.record != previous) {
      previous = window.record;
      const Source::Located at = source.locate(window.record);
      if (at.keep && (held.empty() || held.back() != at.keep)) held.push_back(at.keep);
      located.set = &squashedOf(at);
      located.record = at.index;
    }
    window.set = located.set;
    window.record = located.record;
  }
}

bool minusStrand(PyObject* item) {
  if (const std::optional<std::string_view> strand = nameArgument(item)) {
    if (*strand == "-") return true;
    if (*strand == "+") return false;
  }
  raise(PyExc_ValueError, "a strand is '+' or '-', not " + py::repr(item).cast<std::string>());
}

// `strands`: None (all '+'), a str or bytes of one '+' or '-' per window, a
// numpy bool array (True for '-'), or a sequence of '+' and '-'.
void windowStrands(const py::handle& strands, std::vector<SetWindow>& windows) {
  if (strands.is_none()) return;
  auto needCount = [&](size_t count) {
    if (count != windows.size()) raise(PyExc_ValueError, "strands and starts differ in length");
  };
  if (const std::optional<std::string_view> text = nameArgument(strands.ptr())) {
    needCount(text->size());
    for (size_t i = 0; i < windows.size(); ++i) {
      if ((*text)[i] != '+' && (*text)[i] != '-')
        raise(PyExc_ValueError, "a strand is '+' or '-', not " + py::repr(py::str(text->substr(i, 1))).cast<std::string>());
      windows[i].reverseComplement = (*text)[i] == '-';
    }
    return;
  }
  if (py::isinstance<py::array>(strands) && py::reinterpret_borrow<py::array>(strands).dtype().kind() == 'b') {
    const auto minus = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(strands);
    needCount(static_cast<size_t>(minus.size()));
    for (size_t i = 0; i < windows.size(); ++i) windows[i].reverseComplement = minus.data()[i];
    return;
  }
  const py::object sequence = py::reinterpret_steal<py::object>(PySequence_Fast(strands.ptr(), "strands must be a sequence"));
  if (!sequence) throw py::error_already_set();
  needCount(static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence.ptr())));
  PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
  for (size_t i = 0; i < windows.size(); ++i) windows[i].reverseComplement = minusStrand(items[i]);
}

// Starts that far out are refused even with padding: start + length must stay a number.
constexpr int64_t farthestStart = int64_t{1} << 62;

std::string describeWindow(size_t i, const SetWindow& window, uint32_t rowLength) {
  const SetRecord& record = window.set->record(window.record);
  return "window " + std::to_string(i) + " (" + std::string(record.name) + "[" + std::to_string(window.start) + ":" +
         std::to_string(window.start + windowLength(window, rowLength)) + "], " + std::to_string(record.length) +
         " positions)";
}

// The length of the batch's rows: `length` for every window, or, with
// per-window `ends`, the longest window, each window given its own length.
uint32_t rowLengthOf(const std::optional<int64_t>& length, const py::object& ends, std::vector<SetWindow>& windows) {
  if (length.has_value() == !ends.is_none())
    raise(PyExc_TypeError, length ? "windows() takes a length or ends, not both" : "windows() needs a length or ends");
  constexpr uint64_t longest = INT32_MAX;
  if (length) {
    if (*length < 0 || static_cast<uint64_t>(*length) > longest) raise(PyExc_ValueError, "length must be 0 to 2**31 - 1");
    return static_cast<uint32_t>(*length);
  }
  const py::array_t<int64_t> endArray = integerArray(ends, "ends");
  if (static_cast<size_t>(endArray.size()) != windows.size()) raise(PyExc_ValueError, "ends and starts differ in length");
  uint32_t rowLength = 0;
  for (size_t i = 0; i < windows.size(); ++i) {
    const int64_t start = windows[i].start, end = endArray.data()[i];
    if (end < start)
      raise(PyExc_ValueError, "window " + std::to_string(i) + " ends before it starts (start " + std::to_string(start) +
                                  ", end " + std::to_string(end) + ")");
    // Exact for any two int64 with end >= start.
    const uint64_t positions = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
    if (positions > longest) raise(PyExc_ValueError, "window " + std::to_string(i) + " is longer than 2**31 - 1 positions");
    windows[i].length = static_cast<uint32_t>(positions);
    rowLength = std::max(rowLength, *windows[i].length);
  }
  return rowLength;
}

void checkWindows(const std::vector<SetWindow>& windows, uint32_t length, bool pad) {
  for (size_t i = 0; i < windows.size(); ++i) {
    const SetWindow& window = windows[i];
    if (window.start < -farthestStart || window.start > farthestStart)
      raise(PyExc_ValueError, "start out of range in " + describeWindow(i, window, length));
    if (!pad && !windowInside(window, length))
      raise(PyExc_ValueError, describeWindow(i, window, length) +
                                  " runs past the record's ends; pad=True fills such positions with N");
  }
}

enum class Encoding { codes, oneHot };

Encoding encodingArgument(std::string_view encoding) {
  if (encoding == "codes") return Encoding::codes;
  if (encoding == "onehot") return Encoding::oneHot;
  raise(PyExc_ValueError, "encoding is 'codes' or 'onehot', not '" + std::string(encoding) + "'");
}

// A table of 256 codes, one per letter (the byte's value), for codes().
BaseSymbols codeSymbols(const py::handle& table) {
  if (table.is_none()) return BaseSymbols::codes();
  const py::array_t<int64_t> values = integerArray(table, "table");
  if (values.size() != 256) raise(PyExc_ValueError, "table must hold 256 codes, one per byte value");
  std::array<uint8_t, 256> codes{};
  for (size_t c = 0; c < 256; ++c) {
    const int64_t code = values.data()[c];
    if (code < 0 || code > 255) raise(PyExc_ValueError, "table codes must be 0 to 255");
    codes[c] = static_cast<uint8_t>(code);
  }
  return BaseSymbols::codes(codes);
}

BaseSymbols oneHotSymbols(const py::dtype& dtype, double nValue) {
  if (dtype.equal(py::dtype::of<float>())) {
    const float one = 1, zero = 0, other = static_cast<float>(nValue);
    return BaseSymbols::oneHot(sizeof(float), &one, &zero, &other);
  }
  const bool isBool = dtype.kind() == 'b';
  if (nValue != static_cast<double>(static_cast<uint8_t>(nValue)) || (isBool && nValue > 1))
    raise(PyExc_ValueError, std::string("n_value must be ") + (isBool ? "0 or 1" : "0 to 255") + " for this dtype");
  const uint8_t one = 1, zero = 0, other = static_cast<uint8_t>(nValue);
  return BaseSymbols::oneHot(1, &one, &zero, &other);
}

py::dtype arrayType(Encoding encoding, const py::object& dtype) {
  const py::dtype uint8 = py::dtype::of<uint8_t>();
  if (dtype.is_none()) return uint8;
  const py::dtype asked = py::dtype::from_args(dtype);
  if (asked.equal(uint8)) return uint8;
  if (encoding == Encoding::oneHot && (asked.equal(py::dtype::of<bool>()) || asked.equal(py::dtype::of<float>()))) return asked;
  raise(PyExc_TypeError, std::string("dtype ") + py::str(py::handle(asked)).cast<std::string>() + " is not one of " +
                             (encoding == Encoding::codes ? "uint8" : "uint8, bool, float32") + " for this encoding");
}

// The array to fill: `out` when given (its rows may lie apart, each window's
// positions side by side), a new one otherwise; `stride` the bytes between rows.
py::array outputArray(const py::object& out, const std::vector<py::ssize_t>& shape, const py::dtype& dtype,
                      size_t& stride) {
  const size_t rowBytes = static_cast<size_t>(dtype.itemsize()) *
                          static_cast<size_t>(std::accumulate(shape.begin() + 1, shape.end(), py::ssize_t{1}, std::multiplies<>()));
  stride = rowBytes;
  if (out.is_none()) return py::array(dtype, shape);
  if (!py::isinstance<py::array>(out)) raise(PyExc_TypeError, "out must be a numpy array");
  py::array array = py::reinterpret_borrow<py::array>(out);
  if (!array.dtype().equal(dtype))
    raise(PyExc_TypeError, "out has dtype " + py::str(py::handle(array.dtype())).cast<std::string>() + " where " +
                               py::str(py::handle(dtype)).cast<std::string>() + " is needed");
  auto shapeText = [](std::vector<py::ssize_t> dims) {
    py::tuple tuple(dims.size());
    for (size_t i = 0; i < dims.size(); ++i) tuple[i] = dims[i];
    return py::repr(tuple).cast<std::string>();
  };
  std::vector<py::ssize_t> given(array.shape(), array.shape() + array.ndim());
  if (given != shape) raise(PyExc_ValueError, "out has shape " + shapeText(given) + " where " + shapeText(shape) + " is needed");
  if (!array.writeable()) raise(PyExc_ValueError, "out is read-only");
  // Within a row, elements side by side; rows apart by any whole number of rows or more.
  py::ssize_t inner = dtype.itemsize();
  for (py::ssize_t axis = array.ndim() - 1; axis >= 1; --axis) {
    if (array.shape(axis) > 1 && array.strides(axis) != inner)
      raise(PyExc_ValueError, "out must hold each window's values side by side (a view of whole rows)");
    inner *= array.shape(axis);
  }
  if (shape[0] > 1 && (array.strides(0) < static_cast<py::ssize_t>(rowBytes)))
    raise(PyExc_ValueError, "out's rows overlap or run backwards");
  if (shape[0] > 1) stride = static_cast<size_t>(array.strides(0));
  return array;
}

unsigned threadCount(int threads) {
  if (threads < 1) raise(PyExc_ValueError, "threads must be 1 or more");
  return static_cast<unsigned>(threads);
}

// Fills `array` (rows `stride` apart) and the mask with `windows`, without
// the interpreter lock.
void fillArrays(const Set& set, const std::vector<SetWindow>& windows, uint32_t length, const BaseSymbols& symbols,
                py::array& array, size_t stride, py::array* lowerCase, unsigned threads) {
  const SharedSource held = set.shared();  // the windows' sets live while it does
  const WindowOutput output{static_cast<unsigned char*>(array.mutable_data()), stride,
                            lowerCase ? static_cast<unsigned char*>(lowerCase->mutable_data()) : nullptr};
  UnlockedRead unlocked;
  fillWindows(windows, length, symbols, output, threads);
}

py::object windowArrays(const Set& set, const py::object& names, const py::object& starts,
                        const std::optional<int64_t>& length, const py::object& ends, const py::object& strands,
                        std::string_view encodingName, const py::object& dtype, const py::object& out, int threads,
                        bool pad, bool lowerCase, const py::object& table, double nValue) {
  const Source& reader = set.reader();
  const Encoding encoding = encodingArgument(encodingName);
  const py::array_t<int64_t> startArray = integerArray(starts, "starts");
  std::vector<SetWindow> windows(static_cast<size_t>(startArray.size()));
  for (size_t i = 0; i < windows.size(); ++i) windows[i].start = startArray.data()[i];
  const uint32_t rowLength = rowLengthOf(length, ends, windows);
  windowRecords(set, names, windows);
  std::vector<std::shared_ptr<const SquashedSet>> held;  // until the windows are filled
  locateWindows(reader, windows, held);
  windowStrands(strands, windows);
  checkWindows(windows, rowLength, pad);

  if (encoding == Encoding::codes && nValue != 0)
    raise(PyExc_ValueError, "n_value is for encoding='onehot'; codes take a table");
  if (encoding == Encoding::oneHot && !table.is_none()) raise(PyExc_ValueError, "table is for encoding='codes'");
  const py::dtype type = arrayType(encoding, dtype);
  const BaseSymbols symbols = encoding == Encoding::codes ? codeSymbols(table) : oneHotSymbols(type, nValue);
  std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(windows.size()), static_cast<py::ssize_t>(rowLength)};
  if (encoding == Encoding::oneHot) shape.push_back(4);
  size_t stride = 0;
  py::array array = outputArray(out, shape, type, stride);
  std::optional<py::array> mask;
  if (lowerCase) mask = py::array(py::dtype::of<bool>(), std::vector<py::ssize_t>{shape[0], shape[1]});
  fillArrays(set, windows, rowLength, symbols, array, stride, mask ? &*mask : nullptr, threadCount(threads));
  if (mask) return py::make_tuple(array, *mask);
  return array;
}

// One record's range, or all of it, checked as fetch checks it.
std::pair<size_t, PositionRange> recordRange(const Set& set, std::string_view name, const py::int_& start,
                                             const std::optional<py::int_>& end) {
  const size_t index = set.recordIndex(name);
  return {index, set.range(index, positionArgument(start.ptr()),
                           end ? std::optional<int64_t>(endArgument(end->ptr())) : std::nullopt)};
}

py::array recordCodes(const Set& set, std::string_view name, const py::int_& start, const std::optional<py::int_>& end,
                      bool reverseComplement, const py::object& table) {
  const auto [index, range] = recordRange(set, name, start, end);
  const BaseSymbols symbols = codeSymbols(table);
  const SharedSource held = set.shared();
  const Source::Located at = held->locate(index);
  const std::vector<SetWindow> window = {{&squashedOf(at), at.index, range.begin, reverseComplement, std::nullopt}};
  py::array codes(py::dtype::of<uint8_t>(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(range.end - range.begin)});
  fillArrays(set, window, range.end - range.begin, symbols, codes, 0, nullptr, 1);
  return codes;
}

// Runs as an (n, 2) int64 array of half-open [start, end) rows.
py::array runArray(const std::vector<PositionRange>& runs) {
  py::array_t<int64_t> rows(std::vector<py::ssize_t>{static_cast<py::ssize_t>(runs.size()), 2});
  int64_t* row = rows.mutable_data();
  for (const PositionRange& run : runs) {
    *row++ = run.begin;
    *row++ = run.end;
  }
  return rows;
}

py::array recordRuns(const Set& set, std::string_view name, const py::int_& start, const std::optional<py::int_>& end,
                     bool lowerCase) {
  const auto [index, range] = recordRange(set, name, start, end);
  const SharedSource held = set.shared();
  const Source::Located at = held->locate(index);
  return runArray(lowerCase ? lowerCaseRunsIn(squashedOf(at), at.index, range.begin, range.end)
                            : invalidRunsIn(squashedOf(at), at.index, range.begin, range.end));
}

py::dict baseCounts(const Set& set, std::string_view name, const py::int_& start, const std::optional<py::int_>& end) {
  const auto [index, range] = recordRange(set, name, start, end);
  const SharedSource held = set.shared();
  const Source::Located at = held->locate(index);
  const std::array<uint64_t, 4> counts = squashedOf(at).baseCounts(at.index, range.begin, range.end);
  py::dict result;
  for (unsigned code = 0; code < 4; ++code) result[py::str(std::string(1, baseNames[code]))] = counts[code];
  result["N"] = (range.end - range.begin) - (counts[0] + counts[1] + counts[2] + counts[3]);
  return result;
}

// The figures of one record, or of the whole set or genome (with the length
// figures) when no name is given, as --stats counts them. A genome's members
// are opened (and checked) before the lock is given up.
py::dict statistics(const Set& set, const std::optional<std::string_view>& name) {
  const SharedSource held = set.shared();
  const size_t first = name ? set.recordIndex(*name) : 0;
  const size_t last = name ? first + 1 : held->recordCount();
  std::vector<Source::Located> records;
  std::vector<uint64_t> lengths;
  for (size_t i = first; i < last; ++i) {
    records.push_back(held->locate(i));
    squashedOf(records.back());  // a .2bit file read in place: refused
    lengths.push_back(held->record(i).length);
  }
  SequenceStatistics whole;
  {
    UnlockedRead unlocked;
    for (const Source::Located& record : records) whole += recordStatistics(*record.set, record.index);
  }
  py::dict result;
  result["length"] = whole.length;
  for (const auto& [key, value] : {std::pair{"A", whole.a}, {"C", whole.c}, {"G", whole.g}, {"T", whole.t}, {"N", whole.n},
                                   {"other", whole.other}, {"gap_letters", whole.gapLetters},
                                   {"lower", whole.lowerCase}, {"N_runs", whole.nRuns}})
    result[key] = value;
  result["gc"] = whole.gcFraction();
  if (name) return result;
  const LengthSummary summary = summarizeLengths(lengths);
  result["num_seqs"] = summary.count;
  result["min_len"] = summary.min;
  result["max_len"] = summary.max;
  result["avg_len"] = summary.mean;
  result["N50"] = summary.n50;
  result["L50"] = summary.l50;
  return result;
}

py::dict recordDigests(const Set& set, std::string_view name) {
  const SharedSource held = set.shared();
  const Source::Located record = held->locate(set.recordIndex(name));
  RecordDigests digests;
  {
    UnlockedRead unlocked;
    digests = digestRecord(record.records, record.index, {.md5 = true, .sha512t24u = true});
  }
  py::dict result;
  result["md5"] = digests.md5;
  result["sha512t24u"] = digests.sha512t24u;
  return result;
}

// Pickled as its path, its open option and the version it read: the process
// that unpickles it opens the set again and refuses one that changed since.
py::tuple versionTuple(const SetVersion& version) {
  py::list fields;
  for (const FileStamp* file : {&version.files.packedBases, &version.files.validRegions, &version.files.recordIndex})
    for (uint64_t field : {file->size, file->hash, file->device, file->inode}) fields.append(field);
  fields.append(version.files.hasRecordIndex);
  fields.append(version.extrasHash);
  return py::tuple(fields);
}

// A genome is its manifest: the member sets it names are checked against it
// as they open, so the manifest's hash stands for the whole genome.
py::tuple sourceVersion(const Source& source) {
  if (const std::shared_ptr<const TwoBitSet>& twoBit = source.twoBit()) {
    const FileInstance& file = twoBit->fileInstance();
    return py::make_tuple("2bit", twoBit->mappedBytes().size(), file.device, file.inode, file.modified);
  }
  if (source.folder()) return py::make_tuple("folder", source.folder()->version());
  if (!source.isGenome()) return versionTuple(source.set()->version());
  std::ifstream file(Genome::manifestPathOf(source.basePath()), std::ios::binary);
  const std::string manifest((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.good() && !file.eof()) raise(PyExc_OSError, "could not read the manifest of " + source.basePath());
  return py::make_tuple("manifest", contentHash(manifest.data(), manifest.size()));
}

py::tuple pickledSet(const Set& set) {
  const SharedSource held = set.shared();
  return py::make_tuple(held->basePath(), set.verified(), sourceVersion(*held));
}

Set unpickledSet(const py::tuple& state) {
  if (state.size() != 3) raise(PyExc_ValueError, "not a pickled packtool.Set");
  const std::string path = state[0].cast<std::string>();
  Set set(std::filesystem::path(path), state[1].cast<bool>());
  if (!sourceVersion(set.reader()).equal(state[2]))
    raise(PyExc_ValueError, "set changed since it was pickled: " + path);
  return set;
}

}  // namespace

PYBIND11_MODULE(packtool, module) {
  setFailureHandler(raiseDamage);
  module.doc() =
      "Squashed sets from Python: records, valid runs and 0-based half-open fetches.\n\n"
      "    with packtool.open('sets/chr1.fa') as s:\n"
      "        s.fetch('chr1', 1000, 1100)\n\n"
      "Errors are exceptions: FileNotFoundError for a missing set, ValueError for a damaged\n"
      "set or a bad range, KeyError for an unknown record. One Set may be used from several\n"
      "threads; long fetches run without the interpreter lock.";

  py::class_<PackedWords>(module, "_PackedWords", py::buffer_protocol())
      .def_buffer([](const PackedWords& words) {
        static const uint32_t noWords = 0;
        std::span<const uint32_t> span = words.set->packedWords();
        const uint32_t* data = span.empty() ? &noWords : span.data();
        return py::buffer_info(const_cast<uint32_t*>(data), sizeof(uint32_t), "I", 1,
                               {static_cast<py::ssize_t>(span.size())}, {sizeof(uint32_t)}, true);
      });

  // Declared before the methods that return them, so that their signatures name them.
  py::class_<Record> recordClass(module, "Record", "One record of a Set; slicing it fetches: record[start:end].");
  py::class_<Set> setClass(module, "Set",
                           "A squashed set opened read-only. Records are named by their header's first word; "
                           "positions are 0-based, ranges half-open.");
  // Record lengths by name, read-only: a Mapping, so that keys, items, get,
  // comparison with a dict and the rest come with it.
  py::exec(R"(
import collections.abc as _abc

class Lengths(_abc.Mapping):
    '''Record name -> length in letters, read-only. A name two records share raises ValueError.'''
    __slots__ = ('_lengths', '_shared')

    def __init__(self, lengths, shared):
        self._lengths = lengths
        self._shared = shared

    def __getitem__(self, name):
        if isinstance(name, (bytes, bytearray)):
            try:
                name = bytes(name).decode('utf-8')
            except UnicodeDecodeError:
                raise KeyError(name) from None
        if name in self._shared:
            raise ValueError(self._shared[name])
        return self._lengths[name]

    def __iter__(self):
        yield from self._lengths
        yield from self._shared

    def __len__(self):
        return len(self._lengths) + len(self._shared)

    def __contains__(self, name):
        return name in self._lengths or name in self._shared

    def __repr__(self):
        return 'packtool.Lengths(%r)' % (self._lengths,)
)", module.attr("__dict__"));
  module.attr("Lengths").attr("__module__") = "packtool";

  setClass.def_property_readonly("records", &Set::records, "The record names, in set order.")
      .def_property_readonly("lengths", &Set::lengths,
                             "Record name -> length in letters (a read-only Mapping); ValueError for a name two\n"
                             "records share, when it is asked for.")
      .def_property_readonly(
          "comment", [](const Set& s) { SharedSource held = s.shared(); std::string_view c = held->commentLine(); return py::str(c.data(), c.size()); },
          "The set's comment line: its input's first line, '>' included.")
      .def_property_readonly(
          "path", [](const Set& s) { return s.reader().basePath(); }, "The set's path without suffix.")
      .def("valid_bases", &Set::validBases, py::arg("name"), py::arg("start") = 0, py::arg("end") = py::none(),
           "The number of valid bases (not N) in positions [start, end) of a record, by default all of it.")
      .def("regions", &Set::regions, py::arg("name") = py::none(),
           "The runs of valid bases as (first, last) pairs, last inclusive: of one record in its own\n"
           "positions, or without a name of the whole set in the set's positions.")
      .def("packed_words", &Set::packedWords,
           "The .2bpb words in place, without copying: 16 bases each (A=0, C=1, G=2, T=3), the first in the\n"
           "two most significant bits. A read-only numpy uint32 array when numpy is installed, a read-only\n"
           "memoryview otherwise; it keeps the mapping alive after close(). A damaged block raises ValueError.")
      .def("close", &Set::close, "Releases the set; later calls raise ValueError. Closing twice is harmless.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Set& s, const py::args&) { s.close(); })
      .def("__len__", [](const Set& s) { return s.reader().recordCount(); })
      .def("__iter__", [](const Set& s) { return py::iter(s.records()); }, "The record names, in set order.")
      .def("keys", &Set::records, "The record names, in set order.")
      .def("values", &recordObjects, "The records (Record objects), in set order.")
      .def("items", &recordItems, "(name, Record) pairs, in set order.")
      .def("__contains__",
           [](const Set& s, std::string_view name) { return s.reader().findRecord(name) != SquashedSet::npos; })
      .def("__contains__", [](const Set&, const py::object&) { return false; })
      .def("__getitem__", [](py::object self, std::string_view name) {
             return Record{self, self.cast<const Set&>().recordIndex(name)};
           }, py::arg("name"), "The record called name, to slice: s[name][start:end].")
      .def("__repr__", &Set::repr)
      .def("windows", &windowArrays, py::arg("names"), py::arg("starts"), py::arg("length") = py::none(), py::kw_only(),
           py::arg("ends") = py::none(), py::arg("strands") = py::none(), py::arg("encoding") = "codes", py::arg("dtype") = py::none(),
           py::arg("out") = py::none(), py::arg("threads") = 1, py::arg("pad") = false, py::arg("lower_case") = false,
           py::arg("table") = py::none(), py::arg("n_value") = 0.0,
           "Many windows of `length` positions as one numpy array, without a Python object per window.\n"
           "names: one name (str or bytes) for all, or one name or record index per window; starts: 0-based\n"
           "starts (a sequence or an integer array); ends= in place of length: each window's own end, the\n"
           "rows as long as the longest window, a shorter window's row ending in N; strands: None, a str such as '+-+', a sequence of '+'\n"
           "and '-', or a bool array (True for '-'); a '-' window is the reverse complement.\n"
           "encoding='codes': shape (n, length), uint8, A, C, G, T, N 0..4, or `table`'s code of each letter\n"
           "(256 codes indexed by the letter's byte; a lower-case letter takes its upper-case one's).\n"
           "encoding='onehot': shape (n, length, 4) in the order A, C, G, T, dtype uint8 (default), bool or\n"
           "float32, every other letter all n_value (0 by default).\n"
           "A window reaching past either end of its record is a ValueError; with pad=True the positions\n"
           "outside take N. out: an array of the right shape and dtype to fill (rows of a larger array\n"
           "too) and return. lower_case=True returns (array, mask), mask True where the input was lower\n"
           "case. threads splits the windows; the interpreter lock is released for the whole batch.")
      .def("codes", &recordCodes, py::arg("name"), py::arg("start") = 0, py::arg("end") = py::none(), py::kw_only(),
           py::arg("reverse_complement") = false, py::arg("table") = py::none(),
           "The codes of positions [start, end) of a record as a uint8 array (A, C, G, T, N 0..4, or\n"
           "`table`'s, as for windows); start and end are checked as fetch checks them.")
      .def("lower_case_runs", [](const Set& s, std::string_view name, const py::int_& start,
                                 const std::optional<py::int_>& end) { return recordRuns(s, name, start, end, true); },
           py::arg("name"), py::arg("start") = 0, py::arg("end") = py::none(),
           "The runs of lower-case (soft-masked) positions in [start, end) of a record, clipped to it, as an\n"
           "(n, 2) int64 array of half-open [first, end) rows; none without the set's extra file.")
      .def("n_runs", [](const Set& s, std::string_view name, const py::int_& start,
                        const std::optional<py::int_>& end) { return recordRuns(s, name, start, end, false); },
           py::arg("name"), py::arg("start") = 0, py::arg("end") = py::none(),
           "The runs of positions without a valid base (N, other letters) in [start, end) of a record,\n"
           "clipped to it, as an (n, 2) int64 array of half-open [first, end) rows.")
      .def("base_counts", &baseCounts, py::arg("name"), py::arg("start") = 0, py::arg("end") = py::none(),
           "A dict of the A, C, G, T (either case) in [start, end) of a record, and N for the other positions.")
      .def("stats", &statistics, py::arg("name") = py::none(),
           "A dict of figures of a record, or of the whole set or genome without a name, counted from the packed\n"
           "words as `packtool --stats` counts them: length, A, C, G, T, N, other, gap_letters, lower, N_runs, gc\n"
           "(a fraction); for the whole set also num_seqs, min_len, max_len, avg_len, N50, L50.")
      .def("digests", &recordDigests, py::arg("name"),
           "A dict of a record's digests, of its letters in upper case: md5 (a dictionary's M5) and\n"
           "sha512t24u (its refget identifier, without the 'SQ.').")
      .def(py::pickle(&pickledSet, &unpickledSet));
  setClass.attr("fetch") = py::reinterpret_steal<py::object>(
      PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(setClass.ptr()), &fetchMethod));

  recordClass
      .def_property_readonly("name", [](const Record& r) {
        SharedSource held = setOf(r).shared();
        std::string_view name = held->record(r.index).name;
        return py::str(name.data(), name.size());
      }, "The record's name: its header's first word.")
      .def_property_readonly("header", [](const Record& r) {
        SharedSource held;
        std::string_view header = recordHeader(r, held);
        return py::str(header.data(), header.size());
      }, "The record's header line without '>': the whole line with the set's extra file; without it as\n"
         "far as the set keeps it, the whole first header line for the first record, the name for the others.")
      .def("__len__", [](const Record& r) { return setOf(r).reader().record(r.index).length; })
      .def("__getitem__", &recordItem, py::arg("key"), "record[start:end] or record[position]: the letters.")
      .def("__str__", [](const Record& r) {
        const Set& set = setOf(r);
        return set.fetchRange(r.index, {0, set.reader().record(r.index).length}, false);
      }, "The record's letters, all of them.")
      .def("__repr__", [](const Record& r) {
        SharedSource held = setOf(r).shared();
        const Source::Record record = held->record(r.index);
        return "<packtool.Record " + py::repr(py::str(record.name.data(), record.name.size())).cast<std::string>() +
               " of " + std::to_string(record.length) + " positions>";
      });

  module.def("open", [](const std::filesystem::path& path, bool verify) { return Set(path, verify); }, py::arg("path"),
             py::kw_only(), py::arg("verify") = false,
             "Opens the squashed set at path (without suffix, or the path of one of its files): path.2bpb,\n"
             "path.vld, for several records path.idx, and path.extra when the squash wrote one; or the genome\n"
             "at path (path.genome and its member sets), its records in input order, with the same API\n"
             "(but packed_words(), which a genome's member sets hold apart).\n"
             "FileNotFoundError when a file is missing (or path is a FASTA file still to squash), ValueError\n"
             "when the set is damaged or its files disagree with the stamp in path.extra (checked by size and\n"
             "inode; with verify=True by content). Use it in a with statement, or call close().");
  module.attr("__version__") = PACKTOOL_VERSION;
  registerForkHandlers(module);
}
