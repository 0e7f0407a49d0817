// --dict, --digests and --sizes: what other tools index a genome by, from a
// set or a directory of sets. The digests of a set's records are made on
// several threads, a record each, then written in record order.

#include <string>
#include <vector>

#include "Misc/RecordDigests.h"
#include "Misc/RecordReader.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/IndexLines.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/RecordsInParallel.h"
#include "PackTool/SetDirectory.h"

namespace {

// The digests of every record of `set`, on up to `threads` threads.
std::vector<RecordDigests> digestsOf(const RecordReader& set, DigestKinds kinds, unsigned threads) {
  std::vector<RecordDigests> digests(set.recordCount());
  forEachRecordInParallel(digests.size(), threads, [&](size_t i) { digests[i] = digestRecord(set, i, kinds); });
  return digests;
}

}  // namespace

void writeDictionary(const Options& options) {
  FastaOutput out("dict", 1);
  out.write(dictionaryHeader);
  std::string line;
  forEachRecordReader(options.operands[0], "dict", {.verify = options.verify}, [&](const RecordReader& set, const ListedSet* listed) {
    // A genome's records are its input's, as a set's are: named by the genome, not by its members.
    const std::string& named = listed && listed->genome ? listed->genome->path() : set.basePath();
    const std::string uri = options.uri.empty() ? fileUri(named) : options.uri;
    const std::vector<RecordDigests> digests = digestsOf(set, {}, threadsToUse(options.threads));
    for (size_t i = 0; i < set.recordCount(); ++i) {
      line.clear();
      appendDictionaryLine(line, set.record(i).name, set.record(i).length, digests[i].md5, uri);
      out.write(line);
    }
  });
  out.flush();
}

void writeDigests(const Options& options) {
  FastaOutput out("digests", 1);
  std::string line;
  forEachRecordReader(options.operands[0], "digests", {.verify = options.verify}, [&](const RecordReader& set) {
    const std::vector<RecordDigests> digests =
        digestsOf(set, {.md5 = true, .sha512t24u = true}, threadsToUse(options.threads));
    for (size_t i = 0; i < set.recordCount(); ++i) {
      line.clear();
      appendDigestsLine(line, set.record(i).name, set.record(i).length, digests[i]);
      out.write(line);
    }
  });
  out.flush();
}

void writeSizes(const Options& options) {
  FastaOutput out("sizes", 1);
  std::string line;
  forEachRecordReader(options.operands[0], "sizes", {.verify = options.verify}, [&](const RecordReader& set) {
    for (const SetRecord& record : set.records()) {
      line.clear();
      appendSizesLine(line, record.name, record.length);
      out.write(line);
    }
  });
  out.flush();
}
