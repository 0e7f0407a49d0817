#include "PackTool/BgzfWriter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The most text a block holds: so much that even stored uncompressed, with
// its header and trailer, a block stays within the 64 KiB its size field counts.
constexpr size_t blockText = 0xff00;
constexpr size_t largestBlock = 1 << 16;
constexpr size_t headerSize = 18, trailerSize = 8;
constexpr unsigned char blockHeader[16] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0};
constexpr unsigned char endOfFile[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C',
                                         2,    0,    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

void putLittleEndian(unsigned char* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The deflate data of text[0..size) as one stored block, for text that does
// not compress; returns its size.
size_t storeBlock(const unsigned char* text, size_t size, unsigned char* out) {
  out[0] = 1;  // the final block, stored
  putLittleEndian(out + 1, size, 2);
  putLittleEndian(out + 3, ~size & 0xffff, 2);
  std::memcpy(out + 5, text, size);
  return size + 5;
}

// One block of text[0..size) into out (largestBlock bytes); returns its size.
size_t compressBlock(const unsigned char* text, size_t size, unsigned char* out, unsigned char* levelBuffer) {
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = 1;
  stream.level_buf = levelBuffer;
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.end_of_stream = 1;
  stream.next_in = const_cast<unsigned char*>(text);
  stream.avail_in = static_cast<uint32_t>(size);
  stream.next_out = out + headerSize;
  stream.avail_out = static_cast<uint32_t>(largestBlock - headerSize - trailerSize);
  const size_t body = isal_deflate_stateless(&stream) == COMP_OK ? stream.total_out
                                                                 : storeBlock(text, size, out + headerSize);
  std::memcpy(out, blockHeader, sizeof blockHeader);
  const size_t total = headerSize + body + trailerSize;
  putLittleEndian(out + 16, total - 1, 2);
  putLittleEndian(out + headerSize + body, crc32_gzip_refl(0, text, size), 4);
  putLittleEndian(out + headerSize + body + 4, size, 4);
  return total;
}

}  // namespace

bool writeBgzf(const unsigned char* text, size_t size, unsigned threads, const BgzfSink& sink,
               std::vector<BgzfBlockStart>& blockStarts) {
  threads = std::max(1u, threads);
  const size_t blocks = (size + blockText - 1) / blockText;
  // A batch of blocks per thread at a time, compressed side by side, then written in order.
  constexpr size_t blocksPerThread = 32;
  const size_t batch = blocksPerThread * threads;
  const std::unique_ptr<unsigned char[]> out(new unsigned char[batch * largestBlock]);
  const std::unique_ptr<unsigned char[]> levelBuffers(new unsigned char[threads * ISAL_DEF_LVL1_DEFAULT]);
  std::vector<size_t> sizes(batch);
  uint64_t written = 0;
  for (size_t first = 0; first < blocks; first += batch) {
    const size_t count = std::min(batch, blocks - first);
    const auto compress = [&](unsigned thread) {
      for (size_t b = thread; b < count; b += threads) {
        const size_t begin = (first + b) * blockText, length = std::min(blockText, size - begin);
        sizes[b] = compressBlock(text + begin, length, out.get() + b * largestBlock,
                                 levelBuffers.get() + thread * ISAL_DEF_LVL1_DEFAULT);
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < threads && t < count; ++t) helpers.emplace_back(compress, t);
      compress(0);
    }
    for (size_t b = 0; b < count; ++b) {
      if (first + b > 0) blockStarts.push_back({written, (first + b) * blockText});
      if (!sink(out.get() + b * largestBlock, sizes[b])) return false;
      written += sizes[b];
    }
  }
  return sink(endOfFile, sizeof endOfFile);
}

std::string gziIndex(const std::vector<BgzfBlockStart>& blockStarts) {
  std::string index(8 + 16 * blockStarts.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(index.data());
  putLittleEndian(out, blockStarts.size(), 8);
  for (size_t i = 0; i < blockStarts.size(); ++i) {
    putLittleEndian(out + 8 + 16 * i, blockStarts[i].compressed, 8);
    putLittleEndian(out + 16 + 16 * i, blockStarts[i].uncompressed, 8);
  }
  return index;
}
