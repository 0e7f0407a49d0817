#pragma once
// Reader of a squashed set for other programs: maps the packed-base file and
// the valid-region file whole (read-only, shared, descriptors closed at once)
// and exposes their words and region records in place. It copies and decodes
// nothing; construction costs the same whatever the size of the set. The set
// must not be truncated while a reader holds it: reading past a file's new
// end raises SIGBUS in the program, and the library installs no handler.
//
// The ten members are read through public read-only accessors that carry the
// members' names (reader.wordFileSize_(), reader.pRegionsBegin_(), ...); the
// holder cannot change them, so the destructor always releases exactly what
// was mapped. The range pointers are valid only while the reader lives.
//
// Construction prints its progress on standard error and ends the process
// with status 1 (through fail) when a file cannot be opened or mapped, when a
// file holds 2^31 bytes or more, or when the region file has no line feed
// ending its comment line. An empty packed-base file (a set without bases) is
// not mapped: its map pointer is null and the word range is empty.

#include <cstdint>
#include <string>

#include "Misc/MappedFile.h"

class FileReader {
 public:
  // `basePath` is the set's path without suffix; ".2bpb" and ".vld" are always
  // appended, even when it already ends in one of them.
  explicit FileReader(const char* basePath);
  // Prints one "FileReader: unmapping " line per file and unmaps it, the
  // packed-base file first.
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  const std::string& wordFileName_() const { return wordFileName; }
  const std::string& regionFileName_() const { return regionFileName; }
  int32_t wordFileSize_() const { return wordFileSize; }
  int32_t regionFileSize_() const { return regionFileSize; }
  const unsigned char* pWordFileMap_() const { return wordFile.begin(); }
  const unsigned char* pRegionFileMap_() const { return regionFile.begin(); }

  // Packed words, little-endian as on disk: wordFileSize_() / 4 of them. The
  // end is a byte pointer because the file length need not be a multiple of 4.
  const uint32_t* pWordsBegin_() const;
  const unsigned char* pWordsEnd_() const { return wordFile.end(); }

  // ValidRegion records, (end - begin) / 8 of them. They start right after the
  // comment line and are in general not aligned: read them with memcpy.
  const unsigned char* pRegionsBegin_() const { return pRegionsBegin; }
  const unsigned char* pRegionsEnd_() const { return regionFile.end(); }

 private:
  static int32_t openAndMeasure(MappedFile& file, const std::string& name, const char* openedLinePrefix);
  const unsigned char* printCommentLine() const;

  std::string wordFileName;
  std::string regionFileName;
  MappedFile wordFile;
  MappedFile regionFile;
  int32_t wordFileSize = 0;
  int32_t regionFileSize = 0;
  const unsigned char* pRegionsBegin = nullptr;
};
