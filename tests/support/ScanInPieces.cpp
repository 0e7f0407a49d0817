#include "support/ScanInPieces.h"

#include <algorithm>
#include <cstring>
#include <memory>

SquashScan scanInPieces(const std::string& input, SquashScanFunction kernel, const std::vector<size_t>& cuts,
                        const ScanLimits& limits) {
  SquashScan out;
  out.limits = limits;
  const size_t firstLineEnd = input.find('\n');
  SquashScanner scanner(out, input.size(), firstLineEnd, kernel);
  std::string left;  // the untaken end of the last piece
  size_t from = 0;
  std::vector<size_t> ends;
  for (size_t cut : cuts) {
    if (cut > firstLineEnd + 1 && cut > from && cut < input.size()) ends.push_back(from = cut);
  }
  ends.push_back(input.size());
  from = 0;
  for (size_t end : ends) {
    const std::string text = left + input.substr(from, end - from);
    from = end;
    std::unique_ptr<unsigned char[]> piece(new unsigned char[std::max<size_t>(text.size(), 1)]);
    std::memcpy(piece.get(), text.data(), text.size());
    const bool last = end == input.size();
    const size_t taken = scanner.scan(piece.get(), text.size(), last);
    left = text.substr(std::min(taken, text.size()));
  }
  return out;
}
