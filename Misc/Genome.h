#pragma once
// Genome: a genome of any size read as one thing, beside SquashedSet.
//
// A genome DIR/NAME is the manifest DIR/NAME.genome (Misc/GenomeManifest.h)
// and the member sets it names, which squash writes in the folder
// DIR/NAME.parts. Each member is an ordinary squashed set holding whole
// records of the input, in input order; the manifest lists every record
// (name, length, which member, which record there). Opening reads and checks
// the manifest alone: a member is opened the first time one of its records
// is used, and checked then against what the manifest says of its files, so
// that a member replaced or damaged behind the manifest is refused, never
// read as part of this genome.
//
// Records are numbered in input order over the whole genome; positions given
// to the queries are relative to a record, as for SquashedSet.
//
// Ownership and lifetime: the genome owns its members (opened ones stay open
// while it lives); what it returns points into it. Thread safety: every
// member may be called from any number of threads at the same time; a member
// is opened once, by the first thread that needs it.
//
// Failure: the constructor and member() report through fail() (Misc/Fail.h)
// with one line "Error in Genome: " + what + " " + the file at fault, status
// 1; tryOpen() and tryMember() return null and describe the failure instead.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Misc/GenomeManifest.h"
#include "Misc/SquashedSet.h"

// One record of a genome. `name` points into the genome.
struct GenomeRecord {
  std::string_view name;
  uint32_t length = 0;  // positions, valid and invalid, as the input held them
  uint32_t member = 0;  // the member set that holds it
  uint32_t record = 0;  // its index in that set
};

class Genome {
 public:
  static constexpr size_t npos = SIZE_MAX;
  static constexpr size_t ambiguous = SIZE_MAX - 1;

  // The genome `path` names: the genome's path (DIR/NAME) or its manifest's
  // (DIR/NAME.genome). Empty when `path` names no genome. Looks at the file
  // system only.
  static std::string manifestPathOf(const std::string& path);

  // Opens the genome at `path` (see manifestPathOf). `options` apply to every
  // member as it is opened. Fails through fail().
  explicit Genome(const std::string& path, const SetOpenOptions& options = {});
  static std::unique_ptr<Genome> tryOpen(const std::string& path, SetOpenFailure& failure,
                                         const SetOpenOptions& options = {});
  ~Genome();
  Genome(const Genome&) = delete;
  Genome& operator=(const Genome&) = delete;

  // The genome's path (DIR/NAME, without ".genome").
  const std::string& path() const { return path_; }
  const std::string& manifestPath() const { return manifestPath_; }
  const GenomeManifest& manifest() const { return manifest_; }

  size_t recordCount() const { return records_.size(); }
  std::span<const GenomeRecord> records() const { return records_; }
  const GenomeRecord& record(size_t index) const;
  // The index of the record called `name`: npos when none, `ambiguous` when
  // two or more records hold it.
  size_t findRecord(std::string_view name) const;
  // Positions in the whole genome.
  uint64_t size() const { return size_; }

  size_t memberCount() const { return manifest_.members.size(); }
  // The base path of member `index` (DIR/NAME.parts/...).
  std::string memberBasePath(size_t index) const;
  // Member `index`, opened on first use and checked against the manifest.
  const SquashedSet& member(size_t index) const;
  const SquashedSet* tryMember(size_t index, SetOpenFailure& failure) const;
  // Member `index` opened anew, checked as member() checks it, and owned by
  // the caller: for callers that bound how many sets they keep mapped.
  std::unique_ptr<SquashedSet> openMember(size_t index, SetOpenFailure& failure) const;

  // The member set and its record index of genome record `index`.
  const SquashedSet& setOf(size_t index) const { return member(record(index).member); }
  size_t recordInSet(size_t index) const { return record(index).record; }

 private:
  Genome() = default;
  bool load(const std::string& path, SetOpenFailure& failure);
  void buildNameTable();

  std::string path_, manifestPath_, folder_;
  SetOpenOptions options_;
  GenomeManifest manifest_;
  std::vector<GenomeRecord> records_;
  std::unordered_map<std::string_view, size_t> byName_;
  uint64_t size_ = 0;
  mutable std::mutex opening_;
  mutable std::vector<std::unique_ptr<SquashedSet>> members_;
};

// Whether the opened `set` is the member the manifest describes: its files'
// sizes and hashes as its extra file stamps them, the extra file's own hash,
// and the records the manifest gives it (count, names, lengths). Empty when
// it is; otherwise what differs, in a few words.
std::string genomeMemberMismatch(const GenomeManifest& manifest, size_t member, const SquashedSet& set);
