/*
 * Parses a signed decimal through a private cursor, so the caller's position and value change only
 * on success.
 */
#include "Misc/TextScan.h"

bool scanDecimalInt(const char*& p, int32_t& value) {
  const char* q = skipCSpace(p);
  bool negative = false;
  if (*q == '+' || *q == '-') negative = (*q++ == '-');
  if (!isDecimalDigit(*q)) return false;
  // Accumulate as a negative number so that the lowest value fits too.
  constexpr int64_t lowest = INT32_MIN;
  int64_t accumulated = 0;
  for (; isDecimalDigit(*q); ++q) {
    accumulated = accumulated * 10 - (*q - '0');
    if (accumulated < lowest) return false;
  }
  if (!negative) {
    // Unsigned 2147483648 accumulates to -2147483648, which passes the loop's check but has no
    // positive counterpart.
    if (accumulated < -int64_t{INT32_MAX}) return false;
    accumulated = -accumulated;
  }
  value = static_cast<int32_t>(accumulated);
  p = q;
  return true;
}
