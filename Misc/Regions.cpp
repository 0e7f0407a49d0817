#include "Misc/Regions.h"

namespace {

enum class Number { ok, bad, tooLarge };

// Digits, with commas between them where `commas` allows; at least one digit.
Number parseNumber(std::string_view text, bool commas, uint64_t& value) {
  value = 0;
  bool digits = false, tooLarge = false;
  for (char c : text) {
    if (c == ',' && commas) continue;
    if (c < '0' || c > '9') return Number::bad;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (largestRegionNumber - digit) / 10) tooLarge = true;
    if (!tooLarge) value = value * 10 + digit;
    digits = true;
  }
  if (!digits) return Number::bad;
  return tooLarge ? Number::tooLarge : Number::ok;
}

RegionError errorOf(Number number) {
  return number == Number::bad ? RegionError::unparsable : RegionError::numberTooLarge;
}

// "start", "start-", "start-end" or "-end" (1-based, inclusive) to [begin, end).
RegionError parseRange(std::string_view text, Region& region) {
  const size_t dash = text.find('-');
  uint64_t start = 1;
  if (dash != 0) {
    if (Number n = parseNumber(text.substr(0, dash), true, start); n != Number::ok) return errorOf(n);
    if (start == 0) return RegionError::unparsable;
  } else if (text.size() == 1) {
    return RegionError::unparsable;  // a dash alone
  }
  region.begin = start - 1;
  region.end = regionToRecordEnd;
  if (dash == std::string_view::npos || dash + 1 == text.size()) return RegionError::none;
  if (Number n = parseNumber(text.substr(dash + 1), true, region.end); n != Number::ok) return errorOf(n);
  return region.begin >= region.end ? RegionError::startAfterEnd : RegionError::none;
}

RegionError parseBracedName(std::string_view text, Region& region) {
  const size_t close = text.rfind('}');
  if (close == std::string_view::npos || close < 2) return RegionError::unparsable;
  region.name = text.substr(1, close - 1);
  const std::string_view rest = text.substr(close + 1);
  if (rest.empty()) return RegionError::none;
  if (rest[0] != ':') return RegionError::unparsable;
  return parseRange(rest.substr(1), region);
}

bool startsWithWord(std::string_view line, std::string_view word) {
  return line.size() > word.size() && line.starts_with(word) && (line[word.size()] == ' ' || line[word.size()] == '\t');
}

}  // namespace

RegionError parseRegionText(std::string_view text, const std::function<bool(std::string_view)>& isRecordName,
                            Region& region) {
  region = Region{text};
  if (isRecordName(text)) return RegionError::none;
  if (text.starts_with('{')) return parseBracedName(text, region);
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return RegionError::none;
  region.name = text.substr(0, colon);
  return parseRange(text.substr(colon + 1), region);
}

RegionError parseBedLine(std::string_view line, Region& region, BedColumns* columns) {
  constexpr size_t read = 6;  // chrom, begin, end, name, score, strand
  std::string_view fields[read];
  size_t count = 0;
  for (; count < read && !line.empty(); ++count) {
    const size_t tab = line.find('\t');
    fields[count] = line.substr(0, tab);
    line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
  }
  if (count < 3) return RegionError::unparsable;
  if (columns) *columns = BedColumns{fields[3], fields[5]};
  region = Region{fields[0]};
  if (fields[0].empty()) return RegionError::unparsable;
  const Number begin = parseNumber(fields[1], false, region.begin);
  const Number end = parseNumber(fields[2], false, region.end);
  if (begin == Number::bad || end == Number::bad) return RegionError::unparsable;
  if (begin == Number::tooLarge || end == Number::tooLarge) return RegionError::numberTooLarge;
  return region.begin > region.end ? RegionError::startAfterEnd : RegionError::none;
}

bool isBedComment(std::string_view line) {
  return line.starts_with('#') || startsWithWord(line, "track") || startsWithWord(line, "browser");
}

std::string bedRegionHeader(const Region& region) {
  return std::string(region.name) + ":" + std::to_string(region.begin + 1) + "-" + std::to_string(region.end);
}

std::string bedToolHeader(const Region& region, const BedColumns& columns, bool withName, bool withStrand) {
  std::string header;
  if (withName) header.append(columns.name).append("::");
  header.append(region.name).append(":").append(std::to_string(region.begin)).append("-").append(std::to_string(region.end));
  if (withStrand) header.append("(").append(columns.strand).append(")");
  return header;
}

std::string shownText(std::string_view text, bool cut) {
  if (text.size() > shownTextLimit) {
    text = text.substr(0, shownTextLimit);
    cut = true;
  }
  std::string shown;
  shown.reserve(text.size() + 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7f && byte != '\\') || byte == '\t') {
      shown += c;
      continue;
    }
    constexpr char hex[] = "0123456789abcdef";
    shown += "\\x";
    shown += hex[byte >> 4];
    shown += hex[byte & 15];
  }
  if (cut) shown += "...";
  return shown;
}
