#include "Misc/GenomeManifest.h"


#include "Misc/SetExtras.h"
#include "Misc/detail/TabbedText.h"

namespace {

using packutils::detail::fieldsOf;
using packutils::detail::hex16;
using packutils::detail::parseDecimal;
using packutils::detail::parseHex16;
using packutils::detail::TextLines;

constexpr std::string_view firstLine = "packtool-genome\t1";
constexpr uint64_t largestLength = (uint64_t{1} << 31) - 1;

std::string sizeAndHash(uint64_t size, uint64_t hash) { return std::to_string(size) + ":" + hex16(hash); }

bool parseSizeAndHash(std::string_view text, uint64_t& size, uint64_t& hash) {
  const size_t colon = text.find(':');
  return colon != text.npos && parseDecimal(text.substr(0, colon), size) && parseHex16(text.substr(colon + 1), hash);
}

// "WORD<TAB>COUNT".
bool parseCountLine(std::string_view line, std::string_view word, uint64_t& count) {
  const std::vector<std::string_view> fields = fieldsOf(line);
  return fields.size() == 2 && fields[0] == word && parseDecimal(fields[1], count);
}

bool parseMember(std::string_view line, GenomeMember& member) {
  const std::vector<std::string_view> f = fieldsOf(line);
  if (f.size() != 6 || f[0] != "member") return false;
  member.path = std::string(f[1]);
  return parseSizeAndHash(f[2], member.packedSize, member.packedHash) &&
         parseSizeAndHash(f[3], member.regionsSize, member.regionsHash) &&
         parseSizeAndHash(f[4], member.indexSize, member.indexHash) && parseHex16(f[5], member.extrasHash);
}

bool parseRecord(std::string_view line, GenomeManifestRecord& record) {
  const std::vector<std::string_view> f = fieldsOf(line);
  uint64_t length = 0, member = 0, index = 0;
  if (f.size() != 4 || !parseDecimal(f[1], length) || !parseDecimal(f[2], member) || !parseDecimal(f[3], index))
    return false;
  if (length > largestLength || member > UINT32_MAX || index > UINT32_MAX) return false;
  record = {std::string(f[0]), static_cast<uint32_t>(length), static_cast<uint32_t>(member),
            static_cast<uint32_t>(index)};
  return true;
}

// A relative path that stays inside the manifest's folder.
bool validMemberPath(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.ends_with('/')) return false;
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  for (size_t from = 0; from <= path.size();) {
    const size_t slash = std::min(path.find('/', from), path.size());
    const std::string_view part = path.substr(from, slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    from = slash + 1;
  }
  return true;
}

bool validName(std::string_view name) {
  return !name.empty() && name.find_first_of(" \t\n") == name.npos;
}

}  // namespace

bool validGenomeManifest(const GenomeManifest& manifest, std::string& why) {
  for (const GenomeMember& member : manifest.members) {
    if (!validMemberPath(member.path)) return why = "bad member path", false;
  }
  uint32_t member = 0, next = 0;  // where the next record must be
  for (const GenomeManifestRecord& record : manifest.records) {
    if (!validName(record.name)) return why = "bad record name", false;
    if (record.length > largestLength) return why = "record too long", false;
    if (record.member == member + 1 && next > 0) ++member, next = 0;
    if (record.member != member || record.record != next) return why = "records out of order", false;
    ++next;
  }
  const size_t used = manifest.records.empty() ? 0 : size_t{member} + 1;
  if (used != manifest.members.size()) return why = "a member without records", false;
  return true;
}

std::string encodeGenomeManifest(const GenomeManifest& manifest) {
  std::string text(firstLine);
  text += "\nmembers\t" + std::to_string(manifest.members.size()) + '\n';
  for (const GenomeMember& m : manifest.members) {
    text += "member\t" + m.path + '\t' + sizeAndHash(m.packedSize, m.packedHash) + '\t' +
            sizeAndHash(m.regionsSize, m.regionsHash) + '\t' + sizeAndHash(m.indexSize, m.indexHash) + '\t' +
            hex16(m.extrasHash) + '\n';
  }
  text += "records\t" + std::to_string(manifest.records.size()) + '\n';
  for (const GenomeManifestRecord& r : manifest.records) {
    text += r.name;
    text += '\t' + std::to_string(r.length) + '\t' + std::to_string(r.member) + '\t' + std::to_string(r.record) + '\n';
  }
  text += "end\t" + hex16(contentHash(text.data(), text.size())) + '\n';
  return text;
}

std::optional<GenomeManifest> parseGenomeManifest(std::string_view text, std::string& why) {
  TextLines lines(text);
  std::string_view line;
  uint64_t count = 0;
  if (!lines.next(line) || line != firstLine) return why = "not a genome manifest", std::nullopt;
  GenomeManifest manifest;
  // Counts are held to what the text could hold before anything is reserved.
  if (!lines.next(line) || !parseCountLine(line, "members", count) || count > text.size())
    return why = "bad member count", std::nullopt;
  manifest.members.resize(count);
  for (GenomeMember& member : manifest.members)
    if (!lines.next(line) || !parseMember(line, member)) return why = "bad member line", std::nullopt;
  if (!lines.next(line) || !parseCountLine(line, "records", count) || count > text.size())
    return why = "bad record count", std::nullopt;
  manifest.records.resize(count);
  for (GenomeManifestRecord& record : manifest.records)
    if (!lines.next(line) || !parseRecord(line, record)) return why = "bad record line", std::nullopt;
  const size_t hashed = lines.consumed();
  uint64_t stored = 0;
  const std::vector<std::string_view> end = lines.next(line) ? fieldsOf(line) : std::vector<std::string_view>{};
  if (end.size() != 2 || end[0] != "end" || !parseHex16(end[1], stored)) return why = "cut short", std::nullopt;
  if (!lines.rest().empty()) return why = "bytes after the end", std::nullopt;
  if (stored != contentHash(text.data(), hashed)) return why = "hash mismatch", std::nullopt;
  if (!validGenomeManifest(manifest, why)) return std::nullopt;
  return manifest;
}
