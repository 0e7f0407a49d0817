// Fuzzes each oligo reader and format detection on a file. The first byte
// picks the reader (and for the line readers the kernel); the rest is the
// file, or for a directory its entries, cut at each 0x01 byte. Every source
// is read to its end, rewound and read again: both passes must give the same
// oligos, names and scores, and end alike (a failure included). Fixed scores
// of every position are asked of each read as well. A crash, a sanitizer
// report, a leak while a failure unwinds, or a difference is a finding.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Misc/OligoSources.h"
#include "Misc/detail/TextScanKernels.h"
#include "support/FuzzSupport.h"
#include "support/OligoTranscript.h"

namespace {

enum class Reader { raw, fasta, brintOld, brintNew, score, detected, directory, count };

// A folder of its own for the directory cases, emptied for every input.
class EntryFolder {
 public:
  EntryFolder() {
    char name[] = "/tmp/oligo-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~EntryFolder() {
    clear();
    rmdir(path_.c_str());
  }
  void fill(const std::string& bytes) {
    clear();
    size_t start = 0;
    for (int entry = 0; start <= bytes.size(); ++entry) {
      size_t cut = bytes.find('\x01', start);
      if (cut == std::string::npos) cut = bytes.size();
      std::string path = path_ + "/" + static_cast<char>('a' + entry % 26) + std::to_string(entry);
      FILE* file = std::fopen(path.c_str(), "w");
      if (file == nullptr) std::abort();
      std::fwrite(bytes.data() + start, 1, cut - start, file);
      std::fclose(file);
      start = cut + 1;
    }
  }
  const char* path() const { return path_.c_str(); }

 private:
  void clear() {
    if (DIR* directory = opendir(path_.c_str())) {
      while (const dirent* entry = readdir(directory))
        if (entry->d_name[0] != '.') unlink((path_ + "/" + entry->d_name).c_str());
      closedir(directory);
    }
  }
  std::string path_;
};

OligoSource* makeSource(Reader reader, unsigned kernel, const char* path) {
  switch (reader) {
    case Reader::raw: return new OligoSourceRaw(path);
    case Reader::fasta: return new OligoSourceFasta(path);
    case Reader::brintOld:
    case Reader::brintNew: {
      OligoSourceBrint* source = reader == Reader::brintOld ? static_cast<OligoSourceBrint*>(new OligoSourceBrintOld(path))
                                                            : new OligoSourceBrintNew(path);
      std::vector<packutils::detail::PipelineLineKernel> kernels = packutils::detail::pipelineLineKernels();
      source->useKernel(kernels[kernel % kernels.size()].run);
      return source;
    }
    case Reader::score: {
      auto* source = new OligoSourceScore(path);
      std::vector<packutils::detail::QualityPositionKernel> kernels = packutils::detail::qualityPositionKernels();
      source->useKernel(kernels[kernel % kernels.size()].run);
      return source;
    }
    case Reader::detected:
    case Reader::directory:
    case Reader::count: break;
  }
  return OligoSource::getOligoSource(path);
}

OligoTranscript readWithScores(OligoSource& source) {
  const ScoreSource* scores = dynamic_cast<const ScoreSource*>(&source);
  ScoreSourceBasic basic(source, 3, 0, -2);
  return transcribe(source, scores ? scores : &basic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static EntryFolder folder;
  QuietStderr quiet;
  auto reader = static_cast<Reader>(data[0] % static_cast<unsigned>(Reader::count));
  unsigned kernel = data[0] / static_cast<unsigned>(Reader::count);
  InputFile file(data + 1, size - 1);
  const char* path = file.path();
  if (reader == Reader::directory) {
    folder.fill(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    path = folder.path();
  }
  std::unique_ptr<OligoSource> source;
  if (catchFailure([&] { source.reset(makeSource(reader, kernel, path)); }) || !source) return 0;
  OligoTranscript first = readWithScores(*source);
  // Rewinding repeats what construction did (a directory detects its first
  // entry again), so it succeeds as construction did.
  if (catchFailure([&] { source->rewind(); })) fuzzFinding("rewind failed");
  if (!(readWithScores(*source) == first)) fuzzFinding("a rewound source reads differently");
  return 0;
}
