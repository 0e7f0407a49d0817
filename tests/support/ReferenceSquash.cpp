#include "support/ReferenceSquash.h"

#include "Misc/BaseTables.h"

namespace {

std::string firstWord(const std::string& input, size_t from) {
  size_t end = from;
  while (end < input.size() && input[end] != ' ' && input[end] != '\n') ++end;
  return input.substr(from, end - from);
}

}  // namespace

SquashScan referenceSquashScan(const std::string& input) {
  SquashScan out;
  size_t cursor = input.find('\n');
  if (cursor == std::string::npos) return out;
  bool inRun = false;
  auto closeRun = [&] {
    if (!inRun) return;
    out.regions.back().last = static_cast<uint32_t>(out.positions - 1);
    out.validBases += out.positions - static_cast<int32_t>(out.regions.back().first);
    inRun = false;
  };
  const size_t n = input.size();
  bool skipHeaderTest = false;
  for (;;) {
    if (!skipHeaderTest) {
      // One step: one byte on, or two when the next byte is a line feed.
      cursor += (cursor + 1 < n && input[cursor + 1] == '\n') ? 2 : 1;
      if (cursor >= n) break;
    }
    unsigned char c = static_cast<unsigned char>(input[cursor]);
    if (c == '>' && !skipHeaderTest) {
      if (out.indexEntries == 0) {
        out.index += "0\t" + firstWord(input, 0) + "\n";
        ++out.indexEntries;
      }
      out.index += std::to_string(out.positions) + "\t" + firstWord(input, cursor) + "\n";
      ++out.indexEntries;
      size_t lf = input.find('\n', cursor);
      closeRun();
      if (lf == std::string::npos || lf + 1 >= n) break;
      cursor = lf + 1;
      skipHeaderTest = true;  // the byte after a header line is a position
      continue;
    }
    skipHeaderTest = false;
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
  return "";
}
