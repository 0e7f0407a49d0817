#include "Misc/FolderCatalog.h"

#include <algorithm>
#include <functional>

#include "Misc/SetExtras.h"
#include "Misc/detail/TabbedText.h"

namespace {

using packutils::detail::fieldsOf;
using packutils::detail::hex16;
using packutils::detail::parseDecimal;
using packutils::detail::parseHex16;
using packutils::detail::TextLines;

constexpr std::string_view firstLine = "packtool-catalog\t1";

bool validName(std::string_view name) { return !name.empty() && name.find_first_of(" \t\n") == name.npos; }


bool parseCountLine(std::string_view line, std::string_view word, uint64_t& count) {
  const std::vector<std::string_view> f = fieldsOf(line);
  return f.size() == 2 && f[0] == word && parseDecimal(f[1], count);
}

bool parseSetLine(std::string_view line, uint64_t& index, CatalogSet& set) {
  const std::vector<std::string_view> f = fieldsOf(line);
  if (f.size() != 4 || !parseDecimal(f[0], index) || !validName(f[1]) || (f[2] != "set" && f[2] != "genome"))
    return false;
  set = {std::string(f[1]), f[2] == "genome", 0};
  return parseHex16(f[3], set.stamp);
}

bool parseListLine(std::string_view line) {
  const std::vector<std::string_view> f = fieldsOf(line);
  uint64_t number = 0;
  return f.size() == 3 && validName(f[0]) && parseDecimal(f[1], number) && parseDecimal(f[2], number);
}

bool parseNameLine(std::string_view line, CatalogName& name) {
  const std::vector<std::string_view> f = fieldsOf(line);
  uint64_t set = 0, member = 0;
  if (f.size() != 4 || !validName(f[0]) || !parseDecimal(f[1], set) || !parseDecimal(f[2], member) ||
      !parseDecimal(f[3], name.record) || set > UINT32_MAX || member > UINT32_MAX)
    return false;
  name.name = std::string(f[0]);
  name.set = static_cast<uint32_t>(set);
  name.member = static_cast<uint32_t>(member);
  return true;
}

// The first line of `section` (whole lines) for which `before(line)` is
// false, `before` being true for a leading run of its lines: its offset.
size_t firstLineNotBefore(std::string_view section, const std::function<bool(std::string_view)>& before) {
  size_t low = 0, high = section.size();
  while (low < high) {
    size_t start = (low + high) / 2;
    while (start > low && section[start - 1] != '\n') --start;
    const size_t end = section.find('\n', start);
    if (before(section.substr(start, end - start))) {
      low = end + 1;
    } else {
      high = start;
    }
  }
  return low;
}

// Consumes `count` lines of `lines` that `parse` accepts; the section's text.
bool takeSection(TextLines& lines, uint64_t count, const std::function<bool(std::string_view)>& parse,
                 std::string_view& section) {
  const char* begin = lines.at();
  std::string_view line;
  for (uint64_t i = 0; i < count; ++i)
    if (!lines.next(line) || !parse(line)) return false;
  section = {begin, static_cast<size_t>(lines.at() - begin)};
  return true;
}

}  // namespace

std::string encodeFolderCatalog(FolderCatalogContent content) {
  std::sort(content.names.begin(), content.names.end(), [](const CatalogName& a, const CatalogName& b) {
    return a.name != b.name ? a.name < b.name : a.set < b.set;
  });
  std::string text(firstLine);
  text += "\nsets\t" + std::to_string(content.sets.size()) + '\n';
  for (size_t i = 0; i < content.sets.size(); ++i) {
    const CatalogSet& set = content.sets[i];
    text += std::to_string(i) + '\t' + set.name + (set.genome ? "\tgenome\t" : "\tset\t") + hex16(set.stamp) + '\n';
  }
  text += "list\t" + std::to_string(content.list.size()) + '\n';
  for (const CatalogListRow& row : content.list)
    text += row.name + '\t' + std::to_string(row.length) + '\t' + std::to_string(row.validBases) + '\n';
  text += "names\t" + std::to_string(content.names.size()) + '\n';
  for (const CatalogName& name : content.names)
    text += name.name + '\t' + std::to_string(name.set) + '\t' + std::to_string(name.member) + '\t' +
            std::to_string(name.record) + '\n';
  text += "end\t" + hex16(contentHash(text.data(), text.size())) + '\n';
  return text;
}

bool FolderCatalogView::open(std::string_view text, std::string& why, bool everyLine) {
  const auto anyLine = [](std::string_view) { return true; };
  TextLines lines(text);
  std::string_view line;
  uint64_t count = 0;
  if (!lines.next(line) || line != firstLine) return why = "not a folder catalog", false;

  if (!lines.next(line) || !parseCountLine(line, "sets", count)) return why = "bad set count", false;
  setCount_ = static_cast<size_t>(count);
  uint64_t expected = 0;
  std::string previous;
  auto setLine = [&](std::string_view l) {
    uint64_t index = 0;
    CatalogSet set;
    if (!parseSetLine(l, index, set) || index != expected++ || (index > 0 && !(previous < set.name))) return false;
    previous = std::move(set.name);
    return true;
  };
  if (!takeSection(lines, count, everyLine ? std::function<bool(std::string_view)>(setLine) : anyLine, sets_))
    return why = "bad set line", false;

  if (!lines.next(line) || !parseCountLine(line, "list", count)) return why = "bad list count", false;
  if (!takeSection(lines, count, everyLine ? std::function<bool(std::string_view)>(parseListLine) : anyLine, list_))
    return why = "bad list line", false;

  if (!lines.next(line) || !parseCountLine(line, "names", count)) return why = "bad name count", false;
  CatalogName last;
  bool first = true;
  auto nameLine = [&](std::string_view l) {
    CatalogName name;
    if (!parseNameLine(l, name) || name.set >= setCount_) return false;
    if (!first && (name.name < last.name || (name.name == last.name && name.set < last.set))) return false;
    first = false;
    last = std::move(name);
    return true;
  };
  if (!takeSection(lines, count, everyLine ? std::function<bool(std::string_view)>(nameLine) : anyLine, names_))
    return why = "bad name line", false;

  const size_t hashed = static_cast<size_t>(lines.at() - text.data());
  uint64_t stored = 0;
  const std::vector<std::string_view> end = lines.next(line) ? fieldsOf(line) : std::vector<std::string_view>{};
  if (end.size() != 2 || end[0] != "end" || !parseHex16(end[1], stored)) return why = "cut short", false;
  if (!lines.rest().empty()) return why = "bytes after the end", false;
  if (stored != contentHash(text.data(), hashed)) return why = "hash mismatch", false;
  return true;
}

CatalogSet FolderCatalogView::set(size_t index) const {
  const size_t at = firstLineNotBefore(sets_, [index](std::string_view line) {
    uint64_t k = 0;
    parseDecimal(line.substr(0, line.find('\t')), k);
    return k < index;
  });
  const std::string_view line = sets_.substr(at, sets_.find('\n', at) - at);
  uint64_t k = 0;
  CatalogSet set;
  parseSetLine(line, k, set);  // checked at open
  return set;
}

std::vector<CatalogName> FolderCatalogView::find(std::string_view name, size_t limit) const {
  size_t at = firstLineNotBefore(names_, [name](std::string_view line) { return line.substr(0, line.find('\t')) < name; });
  std::vector<CatalogName> found;
  while (at < names_.size() && found.size() < limit) {
    const size_t end = names_.find('\n', at);
    const std::string_view line = names_.substr(at, end - at);
    if (line.substr(0, line.find('\t')) != name) break;
    CatalogName entry;
    parseNameLine(line, entry);  // checked at open
    found.push_back(std::move(entry));
    at = end + 1;
  }
  return found;
}

std::vector<uint64_t> FolderCatalogView::recordsPerSet() const {
  std::vector<uint64_t> counts(setCount_, 0);
  TextLines names(names_);
  std::string_view line;
  while (names.next(line)) {
    const size_t tab = line.find('\t');
    uint64_t set = 0;
    // The quick check at open leaves the lines' fields to the hash.
    if (tab != line.npos && parseDecimal(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1), set) && set < counts.size())
      ++counts[set];
  }
  return counts;
}

FolderCatalogContent FolderCatalogView::content() const {
  FolderCatalogContent content;
  TextLines sets(sets_), list(list_), names(names_);
  std::string_view line;
  uint64_t index = 0;
  while (sets.next(line)) parseSetLine(line, index, content.sets.emplace_back());
  while (list.next(line)) {
    const std::vector<std::string_view> f = fieldsOf(line);
    CatalogListRow& row = content.list.emplace_back();
    row.name = std::string(f[0]);
    parseDecimal(f[1], row.length);
    parseDecimal(f[2], row.validBases);
  }
  while (names.next(line)) parseNameLine(line, content.names.emplace_back());
  return content;
}

namespace {
bool before(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}
}  // namespace

bool folderCatalogFresh(const struct stat& folder, const struct stat& catalog) {
  const timespec& confirmedAt = catalog.st_mtim;
  return !before(confirmedAt, folder.st_mtim) && !before(folder.st_mtim, confirmedAt) &&
         before(confirmedAt, catalog.st_ctim);
}
