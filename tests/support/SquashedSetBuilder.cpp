#include "support/SquashedSetBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "Misc/BaseTables.h"
#include "Misc/MappedFile.h"
#include "support/PlainSetWalk.h"
#include "support/RunTool.h"

namespace {
bool isValidBase(char c) { return whichBase[static_cast<unsigned char>(c)] != 255; }
}  // namespace

std::string packedBytesFor(const std::string& sequence) {
  std::string bytes;
  for (size_t start = 0; start < sequence.size(); start += 16) {
    uint32_t word = 0;
    for (size_t i = 0; i < 16; ++i) {
      int32_t code = start + i < sequence.size() ? whichBase[static_cast<unsigned char>(sequence[start + i])] : 0;
      word = (word << 2) | static_cast<uint32_t>(code == 255 ? 0 : code);
    }
    appendLittleEndian32(bytes, word);
  }
  return bytes;
}

std::string regionFileBytes(const std::string& comment, const RegionList& regions) {
  std::string bytes = comment + "\n";
  for (auto [first, last] : regions) {
    appendLittleEndian32(bytes, first);
    appendLittleEndian32(bytes, last);
  }
  return bytes;
}

RegionList validRunsOf(const std::string& sequence) {
  RegionList runs;
  for (size_t i = 0; i < sequence.size();) {
    if (!isValidBase(sequence[i])) {
      ++i;
      continue;
    }
    size_t first = i;
    while (i < sequence.size() && isValidBase(sequence[i])) ++i;
    runs.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(i - 1));
  }
  return runs;
}

void writeSquashedSet(const std::string& basePath, const std::string& comment, const std::string& sequence) {
  writeFile(basePath + ".2bpb", packedBytesFor(sequence));
  writeFile(basePath + ".vld", regionFileBytes(comment, validRunsOf(sequence)));
}

std::string positionsOf(const std::string& fasta) {
  std::string positions;
  size_t lineStart = fasta.find('\n');
  bool afterHeader = false;
  while (lineStart != std::string::npos && ++lineStart < fasta.size()) {
    size_t lineEnd = std::min(fasta.find('\n', lineStart), fasta.size());
    std::string line = fasta.substr(lineStart, lineEnd - lineStart);
    bool header = !afterHeader && !line.empty() && line[0] == '>';
    if (!header) positions += line.empty() ? std::string("\n") : line;
    afterHeader = header;
    lineStart = lineEnd < fasta.size() ? lineEnd : std::string::npos;
  }
  return positions;
}

std::vector<ExtraRecord> extraRecordsOf(const std::string& fasta) {
  std::vector<ExtraRecord> records;
  for (size_t start = 0; start < fasta.size();) {
    const size_t end = std::min(fasta.find('\n', start), fasta.size());
    const std::string line = fasta.substr(start, end - start);
    start = end + 1;
    if (records.empty() || line.starts_with('>')) {
      records.push_back({line, 0, 0, {}, {}});
      continue;
    }
    ExtraRecord& record = records.back();
    if (record.lineWidth == 0) record.lineWidth = static_cast<uint32_t>(line.size());
    for (char c : line) {
      const uint32_t at = record.length++;
      if (std::islower(static_cast<unsigned char>(c))) {
        if (!record.lowerCase.empty() && record.lowerCase.back().first + record.lowerCase.back().count == at)
          ++record.lowerCase.back().count;
        else
          record.lowerCase.push_back({at, 1});
      }
      if (std::string_view("ACGTNacgtn").find(c) == std::string_view::npos) {
        LetterRun* last = record.letters.empty() ? nullptr : &record.letters.back();
        if (last && last->first + last->count == at && last->letter == static_cast<unsigned char>(c))
          ++last->count;
        else
          record.letters.push_back({at, 1, static_cast<unsigned char>(c)});
      }
    }
  }
  return records;
}

namespace {
FileStamp stampOfFile(const std::string& path) {
  MappedFile file;
  if (!file.open(path)) return {};
  const std::string bytes = readFile(path);
  const FileInstance& instance = file.instance();
  return {bytes.size(), contentHash(bytes.data(), bytes.size()), instance.device, instance.inode, instance.modified,
          instance.born};
}
}  // namespace

SetStamp stampOfSet(const std::string& basePath) {
  SetStamp stamp;
  stamp.packedBases = stampOfFile(basePath + ".2bpb");
  stamp.validRegions = stampOfFile(basePath + ".vld");
  stamp.hasRecordIndex = fileExists(basePath + ".idx");
  stamp.hasInstances = true;
  if (stamp.hasRecordIndex) stamp.recordIndex = stampOfFile(basePath + ".idx");
  return stamp;
}

void writeSetExtras(const std::string& basePath, const std::vector<ExtraRecord>& records) {
  writeFile(basePath + ".extra", encodeSetExtras(stampOfSet(basePath), records));
}
