#pragma once
// The digests of a set's records as sequence dictionaries and registries take
// them: of the record's letters in upper case (its soft-masked bases and
// IUPAC codes as the extra file keeps them; a set without one gives A, C, G,
// T and N), all of its positions, nothing else. MD5 is a dictionary's M5,
// sha512t24u the refget identifier (Misc/Digests.h).

#include <cstddef>
#include <memory>
#include <string>

#include "Misc/Digests.h"

class RecordReader;

struct RecordDigests {
  std::string md5;         // 32 lower-case hex digits, empty when not asked for
  std::string sha512t24u;  // 32 base64url characters, empty when not asked for
};

struct DigestKinds {
  bool md5 = true;
  bool sha512t24u = false;
};

// The digests of a record's letters handed over piece by piece, in order, as
// they stand: each piece is digested in upper case.
class RecordDigester {
 public:
  explicit RecordDigester(DigestKinds kinds = {.md5 = true, .sha512t24u = true});
  void update(const char* letters, size_t count);
  // The digests of everything handed over; the digester starts afresh.
  RecordDigests finish();

 private:
  static constexpr size_t pieceSize = size_t{1} << 16;
  DigestKinds kinds_;
  Md5 md5_;
  Sha512 sha_;
  std::unique_ptr<char[]> upper_;
};

// The digests of record `index` of `set`, decoded a piece at a time (memory
// does not grow with the record).
RecordDigests digestRecord(const RecordReader& set, size_t index, DigestKinds kinds = {});
