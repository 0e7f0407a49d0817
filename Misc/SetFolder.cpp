#include "Misc/SetFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Misc/SetExtras.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/detail/InputStream.h"  // OpenDirectory
#include "Misc/detail/TabbedText.h"

uint64_t catalogStampOf(const SquashedSet& set) {
  const SetVersion version = set.version();
  const FileStamp* files[] = {&version.files.packedBases, &version.files.validRegions, &version.files.recordIndex};
  std::string bytes;
  auto add = [&bytes](uint64_t value) { bytes.append(reinterpret_cast<const char*>(&value), sizeof value); };
  for (const FileStamp* file : files) add(file->size), add(file->hash), add(file->device), add(file->inode);
  add(version.extrasHash);
  return contentHash(bytes.data(), bytes.size());
}

uint64_t catalogStampOf(const Genome& genome) {
  const std::string text = encodeGenomeManifest(genome.manifest());
  return contentHash(text.data(), text.size());
}

std::optional<std::vector<FolderEntry>> folderEntries(const std::string& directory) {
  const packutils::detail::OpenDirectory folder{opendir(directory.c_str())};
  if (!folder) return std::nullopt;
  const std::string_view regionSuffix = validRegionsSuffix, manifestSuffix = genomeManifestSuffix;
  std::vector<FolderEntry> entries;
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name(entry->d_name);
    if (name.ends_with(regionSuffix) && name.size() > regionSuffix.size())
      entries.push_back({std::string(name.substr(0, name.size() - regionSuffix.size())), false});
    else if (name.ends_with(manifestSuffix) && name.size() > manifestSuffix.size())
      entries.push_back({std::string(name.substr(0, name.size() - manifestSuffix.size())), true});
  }
  // In name order, so that what is read from them does not depend on the file system.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    return a.name != b.name ? a.name < b.name : a.genome < b.genome;
  });
  std::vector<FolderEntry> kept;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].genome || i + 1 == entries.size() || entries[i + 1].name != entries[i].name)
      kept.push_back(std::move(entries[i]));
  return kept;
}

namespace {

void addRecordsOf(const SquashedSet& set, uint32_t member, CatalogPiece& piece) {
  for (size_t r = 0; r < set.recordCount(); ++r) {
    const SetRecord& record = set.record(r);
    piece.rows.push_back({std::string(record.name), record.length, record.validBases});
    piece.names.push_back({std::string(record.name), 0, member, r});
  }
}

}  // namespace

std::optional<CatalogPiece> readCatalogPiece(const std::string& directory, const FolderEntry& entry,
                                             SetOpenFailure& failure, const SetOpenOptions& options,
                                             const OpenedSetGuard& guard) {
  const std::string basePath = directory + "/" + entry.name;
  CatalogPiece piece;
  piece.set = {entry.name, entry.genome, 0};
  if (!entry.genome) {
    const std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure, options);
    if (!set) return std::nullopt;
    const std::shared_ptr<void> guarded = guard ? guard(*set) : nullptr;
    piece.set.stamp = catalogStampOf(*set);
    addRecordsOf(*set, 0, piece);
    return piece;
  }
  const std::unique_ptr<Genome> genome = Genome::tryOpen(basePath, failure, options);
  if (!genome) return std::nullopt;
  piece.set.stamp = catalogStampOf(*genome);
  for (size_t member = 0; member < genome->memberCount(); ++member) {
    const std::unique_ptr<SquashedSet> set = genome->openMember(member, failure);
    if (!set) return std::nullopt;
    const std::shared_ptr<void> guarded = guard ? guard(*set) : nullptr;
    addRecordsOf(*set, static_cast<uint32_t>(member), piece);
  }
  return piece;
}

FolderCatalogContent catalogContentOf(const std::vector<const CatalogPiece*>& pieces) {
  FolderCatalogContent content;
  for (const CatalogPiece* piece : pieces) {
    const uint32_t setLine = static_cast<uint32_t>(content.sets.size());
    content.sets.push_back(piece->set);
    content.list.insert(content.list.end(), piece->rows.begin(), piece->rows.end());
    for (CatalogName entry : piece->names) {
      entry.set = setLine;
      content.names.push_back(std::move(entry));
    }
  }
  return content;
}

namespace {

[[nodiscard]] bool failWith(SetOpenFailure& failure, SetOpenFailureKind kind, const std::string& what) {
  failure.kind = kind;
  failure.message = "Error in SetFolder: " + what;
  return false;
}

}  // namespace

std::unique_ptr<SetFolder> SetFolder::tryOpen(const std::string& directory, SetOpenFailure& failure,
                                              const Options& options) {
  std::unique_ptr<SetFolder> folder(new SetFolder);
  folder->path_ = directory;
  folder->options_ = options.sets;
  if (options.reading != Reading::everySet && !folder->openCatalog(failure)) return nullptr;
  if (folder->catalog_ != Catalog::fresh) {
    if (options.reading == Reading::catalogOnly) {
      folder->text_ = encodeFolderCatalog({});
      std::string why;
      (void)folder->view_.open(folder->text_, why, false);
    } else if (!folder->learnEverySet(options, failure)) {
      return nullptr;
    }
  }
  // The catalog's text is a function of what it holds: its hash line stands for it.
  const std::string_view text = folder->catalog_ == Catalog::fresh
                                    ? std::string_view(reinterpret_cast<const char*>(folder->file_.begin()), folder->file_.mappedSize())
                                    : std::string_view(folder->text_);
  folder->version_ = contentHash(text.data(), text.size());
  return folder;
}

SetFolder::~SetFolder() = default;

bool SetFolder::openCatalog(SetOpenFailure& failure) {
  const std::string path = path_ + "/" + folderCatalogName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // none
  // The file opened is the one whose times are checked.
  struct stat made {}, folder {};
  const bool fresh = ::fstat(fd, &made) == 0 && ::stat(path_.c_str(), &folder) == 0 && folderCatalogFresh(folder, made);
  if (!fresh) {
    ::close(fd);
    catalog_ = Catalog::stale;
    return true;
  }
  if (!file_.adopt(fd)) return failWith(failure, SetOpenFailureKind::unreadable, "could not open file " + path);
  if (static_cast<uint64_t>(file_.size()) > maxMappableFileSize)
    return failWith(failure, SetOpenFailureKind::damaged, "file too large " + path);
  if (!file_.map()) return failWith(failure, SetOpenFailureKind::unreadable, "could not memory map file " + path);
  std::string why;
  if (!view_.open({reinterpret_cast<const char*>(file_.begin()), file_.mappedSize()}, why, false))
    return failWith(failure, SetOpenFailureKind::damaged, "damaged file " + path + " (" + why + ")");
  catalog_ = Catalog::fresh;
  return true;
}

bool SetFolder::learnEverySet(const Options& options, SetOpenFailure& failure) {
  const std::optional<std::vector<FolderEntry>> entries = folderEntries(path_);
  if (!entries) return failWith(failure, SetOpenFailureKind::unreadable, "could not open directory " + path_);
  std::vector<CatalogPiece> pieces;
  for (const FolderEntry& entry : *entries) {
    std::optional<CatalogPiece> piece = readCatalogPiece(path_, entry, failure, options.sets, options.guard);
    if (!piece) return false;
    pieces.push_back(std::move(*piece));
  }
  std::vector<const CatalogPiece*> all;
  for (const CatalogPiece& piece : pieces) all.push_back(&piece);
  text_ = encodeFolderCatalog(catalogContentOf(all));
  std::string why;
  if (!view_.open(text_, why, false))  // made just now: cannot fail
    return failWith(failure, SetOpenFailureKind::damaged, "folder " + path_ + " read as " + why);
  return true;
}

void SetFolder::indexRecords() const {
  std::call_once(indexed_, [this] {
    // The list holds each set's records in turn, in set order.
    const std::vector<uint64_t> counts = view_.recordsPerSet();
    firstRecords_.assign(counts.size() + 1, 0);
    for (size_t i = 0; i < counts.size(); ++i) firstRecords_[i + 1] = firstRecords_[i] + counts[i];
    packutils::detail::TextLines lines(view_.listText());
    std::string_view line;
    while (lines.next(line)) rows_.push_back(line);
  });
}

size_t SetFolder::recordCount() const {
  indexRecords();
  return rows_.size();
}

CatalogListRow SetFolder::record(size_t index) const {
  indexRecords();
  const std::vector<std::string_view> f = packutils::detail::fieldsOf(rows_.at(index));
  CatalogListRow row;
  if (f.size() != 3) return row;  // the hash guards the lines of a catalog on disk
  row.name = std::string(f[0]);
  packutils::detail::parseDecimal(f[1], row.length);
  packutils::detail::parseDecimal(f[2], row.validBases);
  return row;
}

std::vector<SetFolder::Place> SetFolder::find(std::string_view name, size_t limit) const {
  std::vector<Place> places;
  for (const CatalogName& found : view_.find(name, limit)) places.push_back({found.set, found.member, found.record});
  return places;
}

SetFolder::Place SetFolder::placeOf(size_t index) const {
  indexRecords();
  const auto after = std::upper_bound(firstRecords_.begin(), firstRecords_.end() - 1, index);
  const size_t set = static_cast<size_t>(after - firstRecords_.begin()) - 1;
  return {set, 0, index - firstRecords_[set]};  // a genome's: its record index there, member still to find
}

size_t SetFolder::findRecord(std::string_view name) const {
  const std::vector<CatalogName> found = view_.find(name, 2);
  if (found.empty()) return npos;
  if (found.size() > 1) return ambiguous;
  indexRecords();
  const CatalogName& at = found[0];
  if (!view_.set(at.set).genome) return static_cast<size_t>(firstRecords_[at.set] + at.record);
  // Within a genome: its records are listed member after member.
  SetOpenFailure failure;
  const std::shared_ptr<const Genome> genome = genomeOf(at.set, failure);
  if (!genome) return npos;
  const size_t inGenome = genome->findRecord(name);
  return inGenome >= Genome::ambiguous ? npos : static_cast<size_t>(firstRecords_[at.set] + inGenome);
}

std::shared_ptr<const Genome> SetFolder::genomeOf(size_t set, SetOpenFailure& failure) const {
  const std::lock_guard<std::mutex> lock(opening_);
  if (const auto held = genomes_.find(set); held != genomes_.end()) return held->second;
  const CatalogSet line = view_.set(set);
  std::shared_ptr<const Genome> genome = Genome::tryOpen(path_ + "/" + line.name, failure, options_);
  if (!genome) return nullptr;
  if (catalogStampOf(*genome) != line.stamp) {
    (void)failWith(failure, SetOpenFailureKind::stale,
                   "the genome " + genome->path() + " changed since the records of " + path_ + " were read");
    return nullptr;
  }
  genomes_.emplace(set, genome);
  return genome;
}

std::string SetFolder::basePathOf(const Place& place, SetOpenFailure& failure) const {
  const CatalogSet line = view_.set(place.set);
  if (!line.genome) return path_ + "/" + line.name;
  const std::shared_ptr<const Genome> genome = genomeOf(place.set, failure);
  return genome && place.member < genome->memberCount() ? genome->memberBasePath(place.member) : std::string();
}

std::unique_ptr<SquashedSet> SetFolder::openSet(const Place& place, SetOpenFailure& failure) const {
  const CatalogSet line = view_.set(place.set);
  if (line.genome) {
    const std::shared_ptr<const Genome> genome = genomeOf(place.set, failure);
    if (!genome) return nullptr;
    if (place.member >= genome->memberCount()) {
      (void)failWith(failure, SetOpenFailureKind::stale, "the genome " + genome->path() + " changed since the records of " + path_ + " were read");
      return nullptr;
    }
    return genome->openMember(place.member, failure);  // held to the manifest, which is held to its stamp
  }
  const std::string basePath = path_ + "/" + line.name;
  std::unique_ptr<SquashedSet> set = SquashedSet::tryOpen(basePath, failure, options_);
  if (set && catalogStampOf(*set) != line.stamp) {
    (void)failWith(failure, SetOpenFailureKind::stale,
                   "the set " + basePath + " changed since the records of " + path_ + " were read");
    return nullptr;
  }
  return set;
}

std::optional<SetFolder::Located> SetFolder::locate(size_t index, SetOpenFailure& failure) const {
  if (index >= recordCount()) {
    (void)failWith(failure, SetOpenFailureKind::damaged, "no record " + std::to_string(index) + " in " + path_);
    return std::nullopt;
  }
  Place place = placeOf(index);
  if (place.set >= setCount()) {
    (void)failWith(failure, SetOpenFailureKind::damaged, "damaged file " + path_ + "/" + folderCatalogName);
    return std::nullopt;
  }
  if (view_.set(place.set).genome) {
    const std::shared_ptr<const Genome> genome = genomeOf(place.set, failure);
    if (!genome || place.record >= genome->recordCount()) return std::nullopt;
    const GenomeRecord& record = genome->record(static_cast<size_t>(place.record));
    place.member = record.member;
    place.record = record.record;
  }
  {
    const std::lock_guard<std::mutex> lock(opening_);
    if (const auto held = sets_.find({place.set, place.member}); held != sets_.end())
      return Located{held->second, static_cast<size_t>(place.record)};
  }
  std::shared_ptr<const SquashedSet> set = openSet(place, failure);
  if (!set) return std::nullopt;
  const std::lock_guard<std::mutex> lock(opening_);
  // A folder holds more sets than a process may keep mapped: past a bound
  // the view lets go of those it holds (a caller's Located keeps its own).
  if (sets_.size() >= maxHeldSets) sets_.clear();
  sets_.emplace(std::pair{place.set, place.member}, set);
  return Located{set, static_cast<size_t>(place.record)};
}
