#pragma once
// A whole file mapped read-only into memory: the one mapping mechanism of the
// squasher, the unsquasher and the squashed set reader. It only reports what
// happened; each user prints its own messages. A mapped file must not be
// truncated while mapped: reading a page past its new end raises SIGBUS in the
// reading process, which the library does not handle (the tool reports it).

#include <cstddef>
#include <cstdint>
#include <string>

// Sizes, counts and positions of a squashed set are 32-bit signed: files of
// 2^31 bytes or more are refused by every user.
inline constexpr int64_t maxMappableFileSize = INT32_MAX;

// What the file system tells of one file instance beyond its bytes: where it
// lies (device and inode, kept by a rename), when its bytes last changed
// (modification time, to the nanosecond the file system keeps), and when the
// instance was made (birth time, 0 where the file system gives none). A file
// rewritten in place changes its modification time; a new file that got the
// number of a removed one has its own birth time.
struct FileInstance {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t modified = 0;  // nanoseconds since the epoch
  uint64_t born = 0;      // nanoseconds since the epoch; 0: not known
};

// The instance of the open file `fd`. False (all 0) when it cannot be told.
bool readFileInstance(int fd, FileInstance& instance);

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `path` read-only (without blocking on a FIFO) and takes its size as
  // the offset of its end. False when the file cannot be opened.
  bool open(const std::string& path);
  // As open(), on the descriptor `fd`, which the object owns from now on
  // (closed even when this fails). False when its end cannot be sought.
  bool adopt(int fd);
  // True when the opened file is a regular file.
  bool isRegularFile() const;
  // Size in bytes as measured by open(); -1 when the end cannot be sought.
  int64_t size() const { return size_; }
  // The opened file's device and inode (fstat at open()): equal for two
  // paths to one file, and kept by a rename; 0 when fstat failed.
  uint64_t device() const { return instance_.device; }
  uint64_t inode() const { return instance_.inode; }
  // The whole instance (readFileInstance at open()).
  const FileInstance& instance() const { return instance_; }

  // Maps the whole opened file read-only and shared, then closes the
  // descriptor. An empty file is not mapped (mapping 0 bytes fails): it gives
  // an empty range. `extraFlags` are added to the mmap flags (for example
  // MAP_POPULATE). False when the mapping fails.
  bool map(int extraFlags = 0);
  // Releases the mapping now (the destructor does it otherwise).
  void unmap();

  const unsigned char* begin() const { return data_; }
  const unsigned char* end() const { return data_ + mappedSize_; }
  size_t mappedSize() const { return mappedSize_; }

 private:
  void closeDescriptor();

  int fd_ = -1;
  int64_t size_ = -1;
  FileInstance instance_;
  const unsigned char* data_ = nullptr;
  size_t mappedSize_ = 0;
};

// Hints about part data[0..size) of a mapping, both on the whole pages that
// lie inside it (the pages it shares with its neighbours are left alone) and
// both only aids: a refused call changes nothing that is read.
// Maps the pages in with one call, cheaper than faulting them in as they are
// read (where the system has MADV_POPULATE_READ; nothing elsewhere).
void populateMappedPages(const unsigned char* data, size_t size);
// Drops the pages from the mapping: a later read maps them in again.
void releaseMappedPages(const unsigned char* data, size_t size);
