// reencodeExtras SET OUT none|packed|all: writes OUT.extra, the extra file of
// SET (a base path) written again with no block hashes, with the .2bpb's
// alone (as squashes wrote them before the other files had any), or with
// those of every file (as squash writes them now); everything else as it was.
// OUT's .2bpb, .vld and .idx are meant to be hard links to SET's, so that the
// stamp names them: the same set, read with and without each kind of check,
// for the block-check figures of doc/performance.md.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Misc/MappedFile.h"
#include "Misc/OutputFile.h"
#include "Misc/SetExtras.h"

namespace {

std::vector<uint64_t> blocksOfFile(const std::string& path, uint32_t blockSize) {
  MappedFile file;
  if (!file.open(path) || file.size() == 0 || !file.map()) return {};
  return blockHashesOf(file.begin(), file.mappedSize(), blockSize);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "none") != 0 && std::strcmp(argv[3], "packed") != 0 &&
                    std::strcmp(argv[3], "all") != 0)) {
    std::fprintf(stderr, "usage: reencodeExtras SET OUT none|packed|all\n");
    return 1;
  }
  const std::string set = argv[1], out = argv[2], kind = argv[3];
  MappedFile extras;
  SetExtrasView view;
  std::string why;
  if (!extras.open(set + setExtrasSuffix) || !extras.map() ||
      !view.open({extras.begin(), extras.mappedSize()}, why)) {
    std::fprintf(stderr, "reencodeExtras: cannot read %s%s %s\n", set.c_str(), setExtrasSuffix, why.c_str());
    return 1;
  }
  std::vector<ExtraRecord> records(view.recordCount());
  for (size_t i = 0; i < records.size(); ++i)
    if (!view.decodeRecord(i, records[i])) {
      std::fprintf(stderr, "reencodeExtras: record %zu damaged\n", i + 1);
      return 1;
    }
  SetFileBlocks blocks;
  blocks.allFiles = kind == "all";
  blocks.packedBases = blocksOfFile(set + ".2bpb", blocks.blockSize);
  if (blocks.allFiles) {
    blocks.validRegions = blocksOfFile(set + ".vld", blocks.blockSize);
    blocks.recordIndex = blocksOfFile(set + ".idx", blocks.blockSize);
  }
  const std::string bytes = encodeSetExtras(view.stamp(), records, kind == "none" ? nullptr : &blocks);
  const std::string path = out + setExtrasSuffix;
  OutputFile file;
  if (!file.create(path) || !file.write(bytes.data(), bytes.size()) || !file.close()) {
    std::fprintf(stderr, "reencodeExtras: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
