#pragma once
// The pieces of the library's small tab-separated text files (the genome
// manifest, the folder catalog): whole lines, tab-separated fields, and the
// strict numbers they hold, so that each such file reads one way.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace packutils::detail {

// `value` as 16 lower-case hexadecimal digits.
std::string hex16(uint64_t value);

// The fields of `line` between its tabs (one field where it has none).
std::vector<std::string_view> fieldsOf(std::string_view line);

// A decimal number without sign or leading zero that fits 64 bits.
bool parseDecimal(std::string_view text, uint64_t& value);

// Exactly 16 lower-case hexadecimal digits, as hex16 writes them.
bool parseHex16(std::string_view text, uint64_t& value);

// The whole lines of a text one at a time; a last line without its line
// feed is not a whole line and stays in rest().
class TextLines {
 public:
  explicit TextLines(std::string_view text) : rest_(text) {}
  // The next whole line, without its line feed; false at the end.
  bool next(std::string_view& line) {
    const size_t lf = rest_.find('\n');
    if (lf == rest_.npos) return false;
    line = rest_.substr(0, lf);
    consumed_ += lf + 1;
    rest_.remove_prefix(lf + 1);
    return true;
  }
  size_t consumed() const { return consumed_; }
  const char* at() const { return rest_.data(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
  size_t consumed_ = 0;
};

}  // namespace packutils::detail
