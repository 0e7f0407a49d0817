#pragma once
// For the harnesses of the library's tab-separated texts, which end in an
// "end" line holding the hash of everything before it: the same text with
// that hash made right, so that the fuzzer's changes get past the check and
// reach the lines before it.

#include <string>

#include "Misc/SetExtras.h"
#include "Misc/detail/TabbedText.h"

inline std::string withEndHashMadeRight(const std::string& text) {
  const size_t endLine = text.rfind("end\t");
  if (endLine == std::string::npos || (endLine > 0 && text[endLine - 1] != '\n')) return text;
  return text.substr(0, endLine) + "end\t" + packutils::detail::hex16(contentHash(text.data(), endLine)) + "\n";
}
