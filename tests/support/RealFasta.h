#pragma once
// The real-data tests read the public FASTA files in REAL_FASTA_DIR (a CMake
// cache variable); without that folder they are skipped, saying why.

#include <gtest/gtest.h>

#include <filesystem>

#define SKIP_WITHOUT_REAL_FASTA()                              \
  if (!std::filesystem::is_directory(REAL_FASTA_DIR))          \
  GTEST_SKIP() << "no real FASTA folder at " << REAL_FASTA_DIR \
               << " (configure with -DREAL_FASTA_DIR=<folder> to run this test)"
