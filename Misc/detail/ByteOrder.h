#pragma once
// Little-endian fields read from and appended to byte buffers, the same on
// every host: the set's files, its extra file and the .2bit header all store
// their numbers this way.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

namespace packutils::detail {

inline uint32_t loadLittleEndian32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t loadLittleEndian64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline void appendLittleEndian32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

inline void appendLittleEndian64(std::string& out, uint64_t v) {
  appendLittleEndian32(out, static_cast<uint32_t>(v));
  appendLittleEndian32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace packutils::detail
