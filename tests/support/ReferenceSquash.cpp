#include "support/ReferenceSquash.h"

#include "Misc/BaseTables.h"

namespace {

std::string firstWord(const std::string& input, size_t from) {
  size_t end = from;
  while (end < input.size() && input[end] != ' ' && input[end] != '\n') ++end;
  return input.substr(from, end - from);
}

std::string lineAt(const std::string& input, size_t from) {
  const size_t lf = input.find('\n', from);
  return input.substr(from, lf == std::string::npos ? std::string::npos : lf - from);
}

// A record as the plain scan sees it: its header, the bytes of its positions
// and how many came before the first line feed it skipped.
struct PlainRecord {
  std::string header;
  std::string bytes;
  size_t firstLine = std::string::npos;
  std::vector<LineEndRun> lineEnds;
};

void addLineEnd(PlainRecord& record, unsigned char kind) {
  const auto at = static_cast<uint32_t>(record.bytes.size() - 1);
  std::vector<LineEndRun>& runs = record.lineEnds;
  if (!runs.empty() && runs.back().letter == kind && runs.back().first + runs.back().count == at) {
    ++runs.back().count;
  } else {
    runs.push_back({at, 1, kind});
  }
}

ExtraRecord extraRecordOf(const PlainRecord& plain) {
  ExtraRecord record;
  record.header = plain.header;
  record.length = static_cast<uint32_t>(plain.bytes.size());
  record.lineWidth = static_cast<uint32_t>(plain.firstLine == std::string::npos ? plain.bytes.size() : plain.firstLine);
  record.lineEnds = plain.lineEnds;
  for (size_t i = 0; i < plain.bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(plain.bytes[i]);
    const auto at = static_cast<uint32_t>(i);
    if (c >= 'a' && c <= 'z') {
      if (!record.lowerCase.empty() && record.lowerCase.back().first + record.lowerCase.back().count == at) {
        ++record.lowerCase.back().count;
      } else {
        record.lowerCase.push_back({at, 1});
      }
    }
    if (std::string("ACGTNacgtn").find(static_cast<char>(c)) == std::string::npos) {
      LetterRun* last = record.letters.empty() ? nullptr : &record.letters.back();
      if (last && last->letter == c && last->first + last->count == at) {
        ++last->count;
      } else {
        record.letters.push_back({at, 1, c});
      }
    }
  }
  return record;
}

}  // namespace

SquashScan referenceSquashScan(const std::string& input) {
  SquashScan out;
  size_t cursor = input.find('\n');
  if (cursor == std::string::npos) return out;
  std::vector<PlainRecord> records{{input.substr(0, cursor), "", std::string::npos, {}}};
  bool inRun = false;
  auto closeRun = [&] {
    if (!inRun) return;
    out.regions.back().last = static_cast<uint32_t>(out.positions - 1);
    out.validBases += out.positions - static_cast<int32_t>(out.regions.back().first);
    inRun = false;
  };
  const size_t n = input.size();
  bool afterHeader = false;
  bool onPosition = false;  // the cursor is on a byte taken as a position
  for (;;) {
    if (!afterHeader) {
      // One step: one byte on, or two when the next byte is a line feed.
      const bool skip = cursor + 1 < n && input[cursor + 1] == '\n';
      if (onPosition) {
        // A line feed taken as a position is an empty line, a carriage
        // return before a skipped one a CR LF line end; a line feed skipped
        // after any other position ends the record's first line.
        PlainRecord& record = records.back();
        const unsigned char taken = static_cast<unsigned char>(input[cursor]);
        if (taken == '\n') addLineEnd(record, skip ? lineEndTwoEmptyLines : lineEndEmptyLine);
        if (taken == '\r' && skip) addLineEnd(record, lineEndCrLf);
        if (skip && taken != '\n' && record.firstLine == std::string::npos) record.firstLine = record.bytes.size();
      }
      cursor += skip ? 2 : 1;
      if (cursor >= n) break;
    }
    afterHeader = false;
    onPosition = false;
    unsigned char c = static_cast<unsigned char>(input[cursor]);
    if (c == '>') {
      if (out.indexEntries == 0) {
        out.index += "0\t" + firstWord(input, 0) + "\n";
        ++out.indexEntries;
      }
      out.index += std::to_string(out.positions) + "\t" + firstWord(input, cursor) + "\n";
      ++out.indexEntries;
      records.push_back({lineAt(input, cursor), "", std::string::npos, {}});
      size_t lf = input.find('\n', cursor);
      closeRun();
      if (lf == std::string::npos || lf + 1 >= n) break;
      cursor = lf + 1;
      afterHeader = true;  // the byte after a header line is a position unless it starts a header
      continue;
    }
    records.back().bytes += static_cast<char>(c);
    onPosition = true;
    if (out.positions % 16 == 0) out.words.push_back(0);
    uint32_t v = static_cast<uint32_t>(whichBase[c]);
    if (v == 255) {
      v = 0;
      closeRun();
    } else if (!inRun) {
      out.regions.push_back({static_cast<uint32_t>(out.positions), 0});
      inRun = true;
    }
    out.words.back() = (out.words.back() << 2) | v;
    ++out.positions;
  }
  closeRun();
  if (out.positions % 16 != 0) out.words.back() <<= 2 * (16 - out.positions % 16);
  std::vector<ExtraRecord> extras;
  for (const PlainRecord& record : records) extras.push_back(extraRecordOf(record));
  // The first step from the first line's line feed skips an empty line's.
  extras.front().emptyLineAfterHeader = input.find('\n') + 1 < n && input[input.find('\n') + 1] == '\n';
  extras.back().endsWithoutLineBreak = input.back() != '\n';
  out.records = ExtraRecords(extras);
  return out;
}
std::string scanDifference(const SquashScan& got, const SquashScan& expected) {
  if (got.positions != expected.positions) return "positions";
  if (got.validBases != expected.validBases) return "validBases";
  if (got.words != expected.words) return "words";
  if (got.regions.size() != expected.regions.size()) return "regions";
  for (size_t i = 0; i < got.regions.size(); ++i)
    if (got.regions[i].first != expected.regions[i].first || got.regions[i].last != expected.regions[i].last)
      return "regions";
  if (got.index != expected.index) return "index";
  if (got.indexEntries != expected.indexEntries) return "indexEntries";
  if (got.records.size() != expected.records.size()) return "record count";
  for (size_t i = 0; i < got.records.size(); ++i) {
    const ExtraRecord a = got.records.copy(i), b = expected.records.copy(i);
    if (a.header != b.header) return "header of record " + std::to_string(i);
    if (a.length != b.length) return "length of record " + std::to_string(i);
    if (a.lineWidth != b.lineWidth) return "line width of record " + std::to_string(i);
    if (a.lowerCase != b.lowerCase) return "lower-case runs of record " + std::to_string(i);
    if (a.letters != b.letters) return "letter runs of record " + std::to_string(i);
    if (a.lineEnds != b.lineEnds) return "line ends of record " + std::to_string(i);
    if (a.endsWithoutLineBreak != b.endsWithoutLineBreak) return "final line break of record " + std::to_string(i);
    if (a.emptyLineAfterHeader != b.emptyLineAfterHeader) return "empty line after the header of record " + std::to_string(i);
  }
  return "";
}
