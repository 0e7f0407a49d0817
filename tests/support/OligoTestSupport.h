#pragma once
// Helpers for the oligo source suites: drain a source, name fixtures, capture
// what a call prints on standard error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Misc/OligoSources.h"

// "oligo|name" for every oligo the source yields from where it stands;
// "(null)" stands for a null name.
inline std::vector<std::string> drainOligos(OligoSource& source) {
  std::vector<std::string> items;
  while (const char* oligo = source.getNextOligo()) {
    const char* name = source.getLastName();
    items.push_back(std::string(oligo) + "|" + (name ? name : "(null)"));
  }
  return items;
}

inline std::string oligoFixture(const std::string& name) {
  return std::string(TEST_DATA_DIR) + "/oligo/" + name;
}

template <typename Call>
std::string stderrOf(Call call) {
  testing::internal::CaptureStderr();
  call();
  return testing::internal::GetCapturedStderr();
}
