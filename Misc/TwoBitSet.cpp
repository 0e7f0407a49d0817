#include "Misc/TwoBitSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Misc/Fail.h"
#include "Misc/detail/BaseDecoder.h"

using namespace packutils::detail;

namespace {

// The first block of `blocks` that ends after `position`: blocks increase and
// do not overlap, so their ends increase too.
uint32_t firstBlockEndingAfter(const TwoBitBlocks& blocks, uint32_t position) {
  uint32_t low = 0, high = blocks.size();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const TwoBitBlock block = blocks[middle];
    if (uint64_t{block.start} + block.size <= position)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// Calls apply(from, to) for the parts of `blocks` inside [begin, end).
template <typename Apply>
void forEachBlockIn(const TwoBitBlocks& blocks, uint32_t begin, uint32_t end, Apply apply) {
  for (uint32_t i = firstBlockEndingAfter(blocks, begin); i < blocks.size(); ++i) {
    const TwoBitBlock block = blocks[i];
    if (block.start >= end) break;
    const uint32_t from = std::max(block.start, begin);
    const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{block.start} + block.size, end));
    if (from < to) apply(from, to);
  }
}

}  // namespace

bool isTwoBitFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char signature[4];
  const bool twoBit = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      ::pread(fd, signature, sizeof signature, 0) == sizeof signature &&
                      hasTwoBitSignature(signature, sizeof signature);
  ::close(fd);
  return twoBit;
}

TwoBitSet::TwoBitSet(const std::string& path) {
  std::string message;
  if (!open(path, message)) fail(message);
}

std::unique_ptr<TwoBitSet> TwoBitSet::tryOpen(const std::string& path, std::string& message) {
  std::unique_ptr<TwoBitSet> set(new TwoBitSet);
  if (!set->open(path, message)) return nullptr;
  return set;
}

bool TwoBitSet::open(const std::string& path, std::string& message) {
  path_ = path;
  const std::string prefix = "Error in TwoBitSet: ";
  if (!file_.open(path) || !file_.isRegularFile()) {
    message = prefix + "could not open file " + path;
    return false;
  }
  if (file_.size() > 0 && !file_.map()) {
    message = prefix + "could not memory map file " + path;
    return false;
  }
  std::string why;
  if (!view_.open(mappedBytes(), why)) {
    message = prefix + "damaged .2bit file " + path + ": " + why;
    return false;
  }
  const size_t count = view_.recordCount();
  records_.reserve(count);
  headerStarts_.reserve(count + 1);
  uint64_t first = 0;
  for (const TwoBitRecord& record : view_.records()) {
    uint64_t invalid = 0;
    for (uint32_t b = 0; b < record.nBlocks.size(); ++b) invalid += record.nBlocks[b].size;
    if (first + record.size > UINT32_MAX) {
      message = prefix + "file too large " + path;
      return false;
    }
    records_.push_back({record.name, static_cast<uint32_t>(first), record.size,
                        static_cast<uint32_t>(record.size - invalid)});
    first += record.size;
    headerStarts_.push_back(headers_.size());
    headers_ += '>';
    headers_ += record.name;
  }
  headerStarts_.push_back(headers_.size());
  names_.reserve(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) {
    const auto [entry, added] = names_.emplace(records_[i].name, i);
    if (!added) entry->second = ambiguous;
  }
  lowerCase_.reset(new LowerCase[records_.size()]);
  return true;
}

const SetRecord& TwoBitSet::record(size_t index) const {
  checkPrecondition(index < records_.size(), "TwoBitSet: record index inside the set");
  return records_[index];
}

const TwoBitRecord& TwoBitSet::fileRecord(size_t index) const {
  checkPrecondition(index < records_.size(), "TwoBitSet: record index inside the set");
  return view_.record(index);
}

std::string_view TwoBitSet::headerLine(size_t index) const {
  checkPrecondition(index < records_.size(), "TwoBitSet: record index inside the set");
  return std::string_view(headers_).substr(headerStarts_[index], headerStarts_[index + 1] - headerStarts_[index]);
}

size_t TwoBitSet::findRecord(std::string_view name) const {
  const auto entry = names_.find(name);
  return entry == names_.end() ? npos : entry->second;
}

std::string TwoBitSet::ambiguityMessage(std::string_view name) const {
  const size_t count = static_cast<size_t>(
      std::count_if(records_.begin(), records_.end(), [name](const SetRecord& r) { return r.name == name; }));
  return "name '" + std::string(name) + "' names " + std::to_string(count) + " records";
}

uint32_t TwoBitSet::lineWidth(size_t index) const { return record(index).length > 0 ? twoBitRecordLineWidth : 0; }

const LineEndMap& TwoBitSet::lineEnds(size_t index) const {
  static const LineEndMap none;
  (void)record(index);
  return none;
}

std::span<const CaseRun> TwoBitSet::lowerCaseRuns(size_t index) const {
  const TwoBitBlocks& masks = fileRecord(index).maskBlocks;
  LowerCase& made = lowerCase_[index];
  std::call_once(made.made, [&] {
    forEachJoinedBlock(masks, [&made](uint32_t start, uint32_t size) { made.runs.push_back({start, size}); });
  });
  return made.runs;
}

uint32_t TwoBitSet::validBases(size_t index, uint32_t begin, uint32_t end) const {
  checkRange(index, begin, end);
  uint32_t invalid = 0;
  forEachBlockIn(fileRecord(index).nBlocks, begin, end, [&](uint32_t from, uint32_t to) { invalid += to - from; });
  return end - begin - invalid;
}

void TwoBitSet::checkRange(size_t index, uint32_t begin, uint32_t end) const {
  checkPrecondition(begin <= end && end <= record(index).length, "TwoBitSet: range inside the record");
}

void TwoBitSet::fetchUpperForward(size_t index, uint32_t begin, uint32_t end, char* out) const {
  checkRange(index, begin, end);
  const TwoBitRecord& r = fileRecord(index);
  if (begin == end) return;
  decodeTwoBitBases(r.packed, begin, end - begin, out);
  forEachBlockIn(r.nBlocks, begin, end, [&](uint32_t from, uint32_t to) { std::memset(out + (from - begin), 'N', to - from); });
}

void TwoBitSet::fetchUpper(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement) const {
  fetchUpperForward(index, begin, end, out);
  if (reverseComplement) reverseComplementLetters(out, end - begin);
}

void TwoBitSet::fetch(size_t index, uint32_t begin, uint32_t end, char* out, bool reverseComplement) const {
  fetchUpperForward(index, begin, end, out);
  forEachBlockIn(fileRecord(index).maskBlocks, begin, end,
                 [&](uint32_t from, uint32_t to) { lowerCaseLetters(out + (from - begin), to - from); });
  if (reverseComplement) reverseComplementLetters(out, end - begin);
}
