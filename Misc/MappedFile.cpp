#include "Misc/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

uint64_t nanoseconds(const statx_timestamp& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

}  // namespace

bool readFileInstance(int fd, FileInstance& instance) {
  instance = {};
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MTIME | STATX_BTIME, &info) != 0) return false;
  instance.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  instance.inode = info.stx_ino;
  instance.modified = nanoseconds(info.stx_mtime);
  instance.born = info.stx_mask & STATX_BTIME ? nanoseconds(info.stx_btime) : 0;
  return true;
}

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
  (void)readFileInstance(fd_, instance_);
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
  // The mapping outlives its descriptor, so holding one costs no open file.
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
  // The start rounds up and the end down. With 4096-byte pages, address 5000 and size 10000 give
  // 8192 to 12288, one whole page.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  // A range inside a single page would round to an end below its begin; max makes it empty.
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
