#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "Misc/detail/TextScan.h"

using namespace packutils::detail;

// Integers read as "%d" reads them, for every digit count, sign, padding and
// following byte; out-of-range values are refused.
TEST(TextScan, DecimalIntsAgreeWithStrtol) {
  std::vector<std::string> numbers = {"0", "-0", "+7", "-", "+", "x", "", "2147483647", "2147483648",
                                      "-2147483648", "-2147483649", "00000000012", "99999999999"};
  std::string digits = "1234567890";
  for (size_t n = 1; n <= digits.size(); ++n) {
    numbers.push_back(digits.substr(0, n));
    // Takes the last n digits, so n = 1 gives "-0" and n = 2 gives "-90", while the unsigned form
    // takes the first n.
    numbers.push_back(std::string("-").append(digits, 10 - n, n));
  }
  const std::vector<std::string> followers = {"", " ", "\t", "-", "/", ":", "*", ".", "A", "\xFA", "\xFF"};
  const std::vector<std::string> paddings = {"", " \t", "    \n "};
  for (const std::string& number : numbers)
    for (const std::string& follower : followers)
      for (const std::string& padding : paddings)
        for (const std::string& tail : {std::string(), std::string(12, 'x')}) {
          std::string text = padding + number + follower + tail;
          char* refEnd = nullptr;
          // strtoll sets errno on overflow but does not reset it on success, so a value left by an
          // earlier round would make a good number look invalid.
          errno = 0;
          long long expected = std::strtoll(text.c_str(), &refEnd, 10);
          bool valid = refEnd != text.c_str() && errno == 0 && expected >= INT_MIN && expected <= INT_MAX;
          const char* p = text.c_str();
          int32_t value = 12345;
          bool ok = scanDecimalInt(p, value);
          ASSERT_EQ(ok, valid) << '"' << text << '"';
          if (ok) {
            EXPECT_EQ(value, expected) << text;
            EXPECT_EQ(p, refEnd) << text;
          } else {
            // A refused number leaves p at the very start, before the padding.
            EXPECT_EQ(p, text.c_str()) << text;
          }
        }
}

TEST(TextScan, TokenEndsStopAtWhiteSpaceAndTheBound) {
  std::string text = "A" + std::string(17, 'C') + std::string(1, '\0') + "G T";
  const char* p = text.c_str();
  const char* end = p + text.size();
  // "A" and 17 letters fill indexes 0 to 17, the NUL is at 18, G at 19 and the space at 20.
  EXPECT_EQ(findTokenEnd<true>(p, end) - p, 18);   // stops at the NUL
  EXPECT_EQ(findTokenEnd<false>(p, end) - p, 20);  // a NUL is a token byte
  EXPECT_EQ(findTokenEnd<false>(p, p + 5) - p, 5);
  for (char space : {' ', '\t', '\n', '\v', '\f', '\r'})
    for (size_t at : {0u, 3u, 9u, 16u}) {
      std::string word = std::string(20, 'a');
      word[at] = space;
      EXPECT_EQ(findTokenEnd<true>(word.c_str(), word.c_str() + word.size()) - word.c_str(), long(at));
    }
}
