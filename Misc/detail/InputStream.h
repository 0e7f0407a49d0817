#pragma once
// Stdio input streams and directory streams that close themselves, so that a
// failure handler that unwinds (Misc/Fail.h) leaves no stream open.

#include <dirent.h>

#include <cstdio>
#include <memory>

namespace packutils::detail {

struct StdioCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using InputStream = std::unique_ptr<FILE, StdioCloser>;

struct DirectoryCloser {
  void operator()(DIR* directory) const { closedir(directory); }
};
using OpenDirectory = std::unique_ptr<DIR, DirectoryCloser>;

// fopen(path, "r"); null, with errno set, when that fails.
InputStream openInputStream(const char* path);

// Opens an input that an oligo source reads, maybe twice (detection, then
// the reader; or again after a rewind): a regular file, or a directory
// (whose reads then fail as read errors). Anything else, a FIFO, a socket or
// a device, is refused before a byte is read, with "Error in <where>: not a
// regular file: <path>", status 1: it could not be read again, and a FIFO
// without a writer would never answer. The open itself does not block. Null,
// with errno set, when the path cannot be opened.
InputStream openRereadableInput(const char* path, const char* where);

}  // namespace packutils::detail
