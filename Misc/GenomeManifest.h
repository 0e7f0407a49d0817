#pragma once
// The manifest of a genome: the one small file that makes several squashed
// sets one genome. A genome is what one squash makes of one input of any size:
// its records, whole and in input order, in the fewest member sets that each
// stay under the size a set can hold, and this file, which names the members
// and every record. The manifest is the genome's only entry point: it is put
// in place last, by one rename, so a reader sees the old genome or the new one.
//
// Layout: text, one item per line, fields separated by tabs, every line ended
// by a line feed:
//
//   packtool-genome<TAB>1
//   members<TAB>M
//   member<TAB>PATH<TAB>PACKED<TAB>REGIONS<TAB>INDEX<TAB>EXTRAS      (M lines)
//   records<TAB>R
//   NAME<TAB>LENGTH<TAB>MEMBER<TAB>RECORD                           (R lines)
//   end<TAB>HASH
//
// PATH is the member's base path relative to the manifest's folder (no
// leading '/', no "." or ".." part). PACKED, REGIONS and INDEX are the sizes
// and content hashes of the member's .2bpb, .vld and .idx as "SIZE:HASH"
// (decimal size, 16 lower-case hex digits; "0:0000000000000000" for a member
// without .idx), EXTRAS the hash stored at the end of its extra file (16 hex
// digits, all 0 for a member without one); the hashes of the three files are
// 0 for a member without an extra file, whose squash did not hash them. NAME
// is the record's name (its header's first word, without '>': no tab, line
// feed or space), LENGTH its positions (decimal, below 2^31), MEMBER the
// member that holds it (0-based) and RECORD its index there. Records are in
// input order, so members are in order too: each member's records follow the
// previous member's, from its record 0 on, leaving none out. HASH is
// contentHash() (Misc/SetExtras.h) of every byte before the "end" line, 16
// hex digits. Nothing follows that line.
//
// Parsing checks all of it, so that a damaged or cut manifest is refused
// rather than read. Nothing here opens a file or prints.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a manifest keeps of one member set: where it is and what its files
// held when the genome was written.
struct GenomeMember {
  std::string path;  // base path, relative to the manifest's folder
  uint64_t packedSize = 0, packedHash = 0;
  uint64_t regionsSize = 0, regionsHash = 0;
  uint64_t indexSize = 0, indexHash = 0;
  uint64_t extrasHash = 0;  // 0 for a member without an extra file
  friend bool operator==(const GenomeMember&, const GenomeMember&) = default;
};

struct GenomeManifestRecord {
  std::string name;
  uint32_t length = 0;
  uint32_t member = 0;
  uint32_t record = 0;  // index in the member set
  friend bool operator==(const GenomeManifestRecord&, const GenomeManifestRecord&) = default;
};

struct GenomeManifest {
  std::vector<GenomeMember> members;
  std::vector<GenomeManifestRecord> records;  // in input order
  friend bool operator==(const GenomeManifest&, const GenomeManifest&) = default;
};

// The suffix of a genome's manifest: the genome DIR/NAME is DIR/NAME.genome.
inline constexpr const char* genomeManifestSuffix = ".genome";

// The manifest's text. The manifest must be valid (validGenomeManifest).
std::string encodeGenomeManifest(const GenomeManifest& manifest);

// Parses and checks `text`; nothing, with `why` saying what is wrong in a few
// words, when it is not a whole, valid manifest.
std::optional<GenomeManifest> parseGenomeManifest(std::string_view text, std::string& why);

// The checks parseGenomeManifest makes on the content: paths, names,
// lengths, and records that fill the members in order.
bool validGenomeManifest(const GenomeManifest& manifest, std::string& why);
