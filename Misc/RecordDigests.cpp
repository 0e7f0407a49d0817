#include "Misc/RecordDigests.h"

#include <algorithm>
#include <memory>

#include "Misc/RecordReader.h"

RecordDigester::RecordDigester(DigestKinds kinds) : kinds_(kinds), upper_(new char[pieceSize]) {}

void RecordDigester::update(const char* letters, size_t count) {
  for (size_t done = 0; done < count;) {
    const size_t step = std::min(pieceSize, count - done);
    // Dictionaries digest the sequence in upper case.
    for (size_t i = 0; i < step; ++i) {
      const char c = letters[done + i];
      upper_[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
    }
    if (kinds_.md5) md5_.update(upper_.get(), step);
    if (kinds_.sha512t24u) sha_.update(upper_.get(), step);
    done += step;
  }
}

RecordDigests RecordDigester::finish() {
  RecordDigests digests;
  if (kinds_.md5) digests.md5 = hexDigits(md5_.finish());
  if (kinds_.sha512t24u) digests.sha512t24u = sha512t24u(sha_.finish());
  md5_ = Md5();
  sha_ = Sha512();
  return digests;
}

RecordDigests digestRecord(const RecordReader& set, size_t index, DigestKinds kinds) {
  constexpr uint32_t pieceSize = uint32_t{1} << 18;
  const std::unique_ptr<char[]> piece(new char[pieceSize]);
  RecordDigester digester(kinds);
  const uint32_t length = set.record(index).length;
  for (uint32_t begin = 0; begin < length;) {
    const uint32_t end = begin + std::min(pieceSize, length - begin);
    set.fetch(index, begin, end, piece.get());
    digester.update(piece.get(), end - begin);
    begin = end;
  }
  return digester.finish();
}
