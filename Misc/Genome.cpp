#include "Misc/Genome.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Misc/Fail.h"

namespace {

constexpr std::string_view failurePrefix = "Error in Genome: ";
// Far more than a manifest of 10^7 records needs.
constexpr off_t largestManifest = off_t{1} << 31;

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The whole file at `path`; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& text, bool& tooLarge) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  tooLarge = read && info.st_size > largestManifest;
  if (read && !tooLarge) {
    text.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (read && done < text.size()) {
      const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
      if (got < 0 && errno == EINTR) continue;
      read = got > 0;
      if (read) done += static_cast<size_t>(got);
    }
    // A file that grew under the read is another manifest than the one measured.
    char more = 0;
    read = read && ::read(fd, &more, 1) == 0;
  }
  ::close(fd);
  return read && !tooLarge;
}

SetOpenFailure failureOf(SetOpenFailureKind kind, const std::string& what, const std::string& path) {
  return {kind, std::string(failurePrefix) + what + " " + path};
}

}  // namespace

std::string Genome::manifestPathOf(const std::string& path) {
  if (path.ends_with(genomeManifestSuffix) && isRegularFile(path)) return path;
  const std::string manifest = path + genomeManifestSuffix;
  return isRegularFile(manifest) ? manifest : std::string();
}

Genome::Genome(const std::string& path, const SetOpenOptions& options) {
  options_ = options;
  SetOpenFailure failure;
  if (!load(path, failure)) fail(failure.message);
}

std::unique_ptr<Genome> Genome::tryOpen(const std::string& path, SetOpenFailure& failure,
                                        const SetOpenOptions& options) {
  std::unique_ptr<Genome> genome(new Genome());
  genome->options_ = options;
  if (!genome->load(path, failure)) return nullptr;
  return genome;
}

Genome::~Genome() = default;

bool Genome::load(const std::string& path, SetOpenFailure& failure) {
  manifestPath_ = manifestPathOf(path);
  if (manifestPath_.empty()) {
    failure = failureOf(SetOpenFailureKind::unreadable, "could not open file", path + genomeManifestSuffix);
    return false;
  }
  path_ = manifestPath_.substr(0, manifestPath_.size() - std::string_view(genomeManifestSuffix).size());
  const size_t slash = manifestPath_.rfind('/');
  folder_ = slash == std::string::npos ? std::string() : manifestPath_.substr(0, slash + 1);
  std::string text;
  bool tooLarge = false;
  if (!readWholeFile(manifestPath_, text, tooLarge)) {
    failure = failureOf(tooLarge ? SetOpenFailureKind::tooLarge : SetOpenFailureKind::unreadable,
                        tooLarge ? "file too large" : "could not open file", manifestPath_);
    return false;
  }
  std::string why;
  std::optional<GenomeManifest> parsed = parseGenomeManifest(text, why);
  if (!parsed) {
    failure = failureOf(SetOpenFailureKind::damaged, "damaged file (" + why + ")", manifestPath_);
    return false;
  }
  manifest_ = std::move(*parsed);
  records_.reserve(manifest_.records.size());
  for (const GenomeManifestRecord& r : manifest_.records) {
    records_.push_back({r.name, r.length, r.member, r.record});
    size_ += r.length;
  }
  members_.resize(manifest_.members.size());
  buildNameTable();
  return true;
}

void Genome::buildNameTable() {
  byName_.reserve(records_.size());
  for (size_t i = 0; i < records_.size(); ++i) {
    auto [entry, added] = byName_.emplace(records_[i].name, i);
    if (!added) entry->second = ambiguous;
  }
}

const GenomeRecord& Genome::record(size_t index) const {
  checkPrecondition(index < records_.size(), "Genome::record: index < recordCount()");
  return records_[index];
}

size_t Genome::findRecord(std::string_view name) const {
  const auto entry = byName_.find(name);
  return entry == byName_.end() ? npos : entry->second;
}

std::string Genome::memberBasePath(size_t index) const {
  checkPrecondition(index < memberCount(), "Genome::memberBasePath: index < memberCount()");
  return folder_ + manifest_.members[index].path;
}

std::unique_ptr<SquashedSet> Genome::openMember(size_t index, SetOpenFailure& failure) const {
  const std::string basePath = memberBasePath(index);
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure, options_);
  if (!set) return nullptr;
  const std::string mismatch = genomeMemberMismatch(manifest_, index, *set);
  if (!mismatch.empty()) {
    failure = failureOf(SetOpenFailureKind::damaged, "genome changed or damaged (member " + mismatch + "):",
                        basePath);
    return nullptr;
  }
  return set;
}

const SquashedSet* Genome::tryMember(size_t index, SetOpenFailure& failure) const {
  checkPrecondition(index < memberCount(), "Genome::member: index < memberCount()");
  const std::lock_guard lock(opening_);
  if (!members_[index]) members_[index] = openMember(index, failure);
  return members_[index].get();
}

const SquashedSet& Genome::member(size_t index) const {
  SetOpenFailure failure;
  const SquashedSet* set = tryMember(index, failure);
  if (!set) fail(failure.message);
  return *set;
}

std::string genomeMemberMismatch(const GenomeManifest& manifest, size_t member, const SquashedSet& set) {
  const GenomeMember& expected = manifest.members[member];
  const SetVersion version = set.version();
  const SetStamp& files = version.files;
  if (files.packedBases.size != expected.packedSize || files.validRegions.size != expected.regionsSize ||
      files.recordIndex.size != expected.indexSize)
    return "file sizes differ";
  if (files.packedBases.hash != expected.packedHash || files.validRegions.hash != expected.regionsHash ||
      files.recordIndex.hash != expected.indexHash || version.extrasHash != expected.extrasHash)
    return "file hashes differ";
  size_t count = 0;
  for (const GenomeManifestRecord& record : manifest.records) {
    if (record.member != member) continue;
    if (record.record >= set.recordCount() || set.record(record.record).name != record.name)
      return "record names differ";
    // Without an extra file a set keeps no positions after its last valid base.
    if (set.hasExtras() && set.record(record.record).length != record.length) return "record lengths differ";
    ++count;
  }
  if (count != set.recordCount()) return "record counts differ";
  return {};
}
