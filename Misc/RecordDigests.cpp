#include "Misc/RecordDigests.h"

#include <algorithm>
#include <memory>

#include "Misc/Digests.h"
#include "Misc/RecordReader.h"

RecordDigests digestRecord(const RecordReader& set, size_t index, DigestKinds kinds) {
  constexpr uint32_t pieceSize = uint32_t{1} << 18;
  const std::unique_ptr<char[]> piece(new char[pieceSize]);
  Md5 md5;
  Sha512 sha;
  const uint32_t length = set.record(index).length;
  for (uint32_t begin = 0; begin < length;) {
    const uint32_t end = begin + std::min(pieceSize, length - begin);
    set.fetch(index, begin, end, piece.get());
    char* const letters = piece.get();
    const uint32_t count = end - begin;
    // Dictionaries digest the sequence in upper case.
    for (uint32_t i = 0; i < count; ++i)
      if (letters[i] >= 'a' && letters[i] <= 'z') letters[i] = static_cast<char>(letters[i] - ('a' - 'A'));
    if (kinds.md5) md5.update(letters, count);
    if (kinds.sha512t24u) sha.update(letters, count);
    begin = end;
  }
  RecordDigests digests;
  if (kinds.md5) digests.md5 = hexDigits(md5.finish());
  if (kinds.sha512t24u) digests.sha512t24u = sha512t24u(sha.finish());
  return digests;
}
