#pragma once
// .2bit fixtures for the format and tool tests.

#include <string>

// The same .2bit file with every field in the other byte order (the bases,
// bytes, stay as they are).
std::string swappedTwoBit(const std::string& file);
