#include "Misc/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

MappedFile::~MappedFile() {
  unmap();
  closeDescriptor();
}

bool MappedFile::open(const std::string& path) {
  unmap();
  closeDescriptor();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 && adopt(fd);
}

bool MappedFile::adopt(int fd) {
  unmap();
  closeDescriptor();
  fd_ = fd;
  size_ = ::lseek(fd_, 0, SEEK_END);
  struct stat info;
  const bool known = ::fstat(fd_, &info) == 0;
  device_ = known ? static_cast<uint64_t>(info.st_dev) : 0;
  inode_ = known ? static_cast<uint64_t>(info.st_ino) : 0;
  return true;
}

bool MappedFile::isRegularFile() const {
  struct stat info;
  return fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

bool MappedFile::map(int extraFlags) {
  if (fd_ < 0 || size_ < 0) return false;
  if (size_ > 0) {
    void* p = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED | extraFlags, fd_, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<const unsigned char*>(p);
    mappedSize_ = static_cast<size_t>(size_);
  }
  closeDescriptor();
  return true;
}

void MappedFile::unmap() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), mappedSize_);
  data_ = nullptr;
  mappedSize_ = 0;
}

void MappedFile::closeDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// The whole pages inside data[0..size), as [begin, end), begin <= end.
std::pair<uintptr_t, uintptr_t> wholePagesOf(const unsigned char* data, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  return {begin, std::max(begin, end)};
}

void adviseWholePages(const unsigned char* data, size_t size, int advice) {
  const auto [begin, end] = wholePagesOf(data, size);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void populateMappedPages(const unsigned char* data, size_t size) {
#ifdef MADV_POPULATE_READ
  adviseWholePages(data, size, MADV_POPULATE_READ);
#else
  (void)data;
  (void)size;
#endif
}

void releaseMappedPages(const unsigned char* data, size_t size) { adviseWholePages(data, size, MADV_DONTNEED); }
