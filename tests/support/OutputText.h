#pragma once
// Small views of a program's captured output.

#include <string>

// The last non-empty line of `text`, without its line break.
inline std::string lastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.find_last_of('\n') + 1);
}
