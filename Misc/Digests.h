#pragma once
// Message digests of sequences, as sequence dictionaries and sequence
// registries name them: MD5 (the M5 of a dictionary line) and SHA-512 with
// its truncated, URL-safe base64 form (the refget "sha512t24u" identifier).
// Both are fed in pieces of any size and give the digest of everything fed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class Md5 {
 public:
  Md5();
  void update(const void* data, size_t size);
  // The digest of everything fed; the object is spent afterwards.
  std::array<uint8_t, 16> finish();

 private:
  void block(const uint8_t* data);
  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes fed
  uint8_t buffer_[64];
  size_t buffered_ = 0;
};

class Sha512 {
 public:
  Sha512();
  void update(const void* data, size_t size);
  // The digest of everything fed; the object is spent afterwards.
  std::array<uint8_t, 64> finish();

 private:
  void block(const uint8_t* data);
  uint64_t state_[8];
  uint64_t length_ = 0;  // bytes fed (the format allows 2^128 bits; 2^64 bytes is plenty)
  uint8_t buffer_[128];
  size_t buffered_ = 0;
};

// Lower-case hexadecimal, two digits a byte.
std::string hexDigits(std::span<const uint8_t> bytes);

// The refget identifier of a SHA-512 digest: its first 24 bytes in base64
// with the URL-safe alphabet ('-' and '_'), 32 characters, no padding.
std::string sha512t24u(const std::array<uint8_t, 64>& digest);
