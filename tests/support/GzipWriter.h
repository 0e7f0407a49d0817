#pragma once
// Compressed fixtures made in the test, so that no compressor has to be
// installed: gzip members and blocked gzip (every member stating its
// compressed size in an extra field, as block-wise readers expect).

#include <string>

// `text` as one gzip member.
std::string gzipMember(const std::string& text);

// `text` as blocked gzip, `blockSize` bytes of text per member (at most
// 65280), followed by the empty end-of-file member.
std::string blockedGzip(const std::string& text, size_t blockSize = 65280);
