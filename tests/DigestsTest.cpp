// MD5 and SHA-512 against the published test vectors and against the
// system's own md5sum and sha512sum on texts that cross every padding
// boundary, fed whole and in pieces; the refget form of a known sequence.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Misc/Digests.h"
#include "support/RunTool.h"

namespace {

std::string md5Of(const std::string& text) {
  Md5 md5;
  md5.update(text.data(), text.size());
  return hexDigits(md5.finish());
}

std::string sha512Of(const std::string& text) {
  Sha512 sha;
  sha.update(text.data(), text.size());
  return hexDigits(sha.finish());
}

// The first word of what `program` prints for the file holding `text`.
std::string systemDigest(const std::string& program, const std::string& text) {
  TempDir dir;
  writeFile(dir / "text", text);
  const std::string out = runProgram(program, {dir / "text"}).out;
  return out.substr(0, out.find(' '));
}

}  // namespace

TEST(Digests, PublishedVectors) {
  EXPECT_EQ(md5Of(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5Of("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5Of("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(sha512Of("abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(sha512Of(""),
            "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  // The refget identifier of the sequence ACGT.
  Sha512 acgt;
  acgt.update("ACGT", 4);
  EXPECT_EQ(sha512t24u(acgt.finish()), "aKF498dAxcJAqme6QYQ7EZ07-fiw8Kw2");
}

TEST(Digests, AgreeWithTheSystemToolsFedWholeOrInPieces) {
  std::mt19937 rng(32);
  std::uniform_int_distribution<int> letter(0, 255);
  for (size_t size : {1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 127, 128, 129, 1000, 100000}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>(letter(rng));
    Md5 md5;
    Sha512 sha;
    std::uniform_int_distribution<size_t> piece(0, 200);
    for (size_t at = 0; at < size;) {
      const size_t taken = std::min(size - at, piece(rng));
      md5.update(text.data() + at, taken);
      sha.update(text.data() + at, taken);
      at += taken;
    }
    EXPECT_EQ(hexDigits(md5.finish()), systemDigest("/usr/bin/md5sum", text)) << size;
    EXPECT_EQ(hexDigits(sha.finish()), systemDigest("/usr/bin/sha512sum", text)) << size;
    EXPECT_EQ(md5Of(text), systemDigest("/usr/bin/md5sum", text)) << size;
  }
}
