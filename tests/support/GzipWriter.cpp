#include "support/GzipWriter.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <stdexcept>
#include <vector>

namespace {

std::string deflate(const std::string& text, uint16_t gzipFlag) {
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  std::vector<unsigned char> out(text.size() + text.size() / 8 + 1024);
  stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uint32_t>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uint32_t>(out.size());
  stream.end_of_stream = 1;
  stream.gzip_flag = gzipFlag;
  if (isal_deflate_stateless(&stream) != COMP_OK) throw std::runtime_error("deflate failed");
  return std::string(reinterpret_cast<char*>(out.data()), stream.total_out);
}

void appendLittleEndian(std::string& s, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string blockMember(const std::string& text) {
  const std::string body = deflate(text, IGZIP_DEFLATE);
  std::string member("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  appendLittleEndian(member, static_cast<uint32_t>(member.size() + 2 + body.size() + 8 - 1), 2);
  member += body;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  appendLittleEndian(member, crc32_gzip_refl(0, bytes, text.size()), 4);
  appendLittleEndian(member, static_cast<uint32_t>(text.size()), 4);
  return member;
}

}  // namespace

std::string gzipMember(const std::string& text) { return deflate(text, IGZIP_GZIP); }

std::string blockedGzip(const std::string& text, size_t blockSize) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += blockSize) out += blockMember(text.substr(at, blockSize));
  return out + blockMember("");
}
