// --dict, --digests and --sizes: what other tools index a genome by, from a
// set or a directory of sets. The digests of a set's records are made on
// several threads, a record each, then written in record order.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Misc/RecordDigests.h"
#include "Misc/SquashedSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/RecordsInParallel.h"
#include "PackTool/SetDirectory.h"

namespace {

// The digests of every record of `set`, on up to `threads` threads.
std::vector<RecordDigests> digestsOf(const SquashedSet& set, DigestKinds kinds, unsigned threads) {
  std::vector<RecordDigests> digests(set.recordCount());
  forEachRecordInParallel(digests.size(), threads, [&](size_t i) { digests[i] = digestRecord(set, i, kinds); });
  return digests;
}

// `path` made absolute against the working directory, as a file URI.
std::string fileUri(const std::string& path) {
  if (path.starts_with('/')) return "file://" + path;
  std::string relative = path;
  while (relative.starts_with("./")) relative.erase(0, 2);
  std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
  return "file://" + std::string(cwd ? cwd.get() : ".") + "/" + relative;
}

}  // namespace

void writeDictionary(const Options& options) {
  FastaOutput out("dict", 1);
  out.write("@HD\tVN:1.0\tSO:unsorted\n");
  forEachSet(options.operands[0], "dict", {.verify = options.verify}, [&](const SquashedSet& set, const ListedSet& listed) {
    // A genome's records are its input's, as a set's are: named by the genome, not by its members.
    const std::string& named = listed.genome ? listed.genome->path() : set.basePath();
    const std::string uri = options.uri.empty() ? fileUri(named) : options.uri;
    const std::vector<RecordDigests> digests = digestsOf(set, {}, threadsToUse(options.threads));
    for (size_t i = 0; i < set.recordCount(); ++i) {
      out.write("@SQ\tSN:");
      out.write(set.record(i).name);
      out.write("\tLN:");
      out.writeNumber(set.record(i).length);
      out.write("\tM5:");
      out.write(digests[i].md5);
      out.write("\tUR:");
      out.write(uri);
      out.write('\n');
    }
  });
  out.flush();
}

void writeDigests(const Options& options) {
  FastaOutput out("digests", 1);
  forEachSet(options.operands[0], "digests", {.verify = options.verify}, [&](const SquashedSet& set) {
    const std::vector<RecordDigests> digests =
        digestsOf(set, {.md5 = true, .sha512t24u = true}, threadsToUse(options.threads));
    for (size_t i = 0; i < set.recordCount(); ++i) {
      out.write(set.record(i).name);
      out.write('\t');
      out.writeNumber(set.record(i).length);
      out.write('\t');
      out.write(digests[i].md5);
      out.write("\tSQ.");
      out.write(digests[i].sha512t24u);
      out.write('\n');
    }
  });
  out.flush();
}

void writeSizes(const Options& options) {
  FastaOutput out("sizes", 1);
  forEachSet(options.operands[0], "sizes", {.verify = options.verify}, [&](const SquashedSet& set) {
    for (const SetRecord& record : set.records()) {
      out.write(record.name);
      out.write('\t');
      out.writeNumber(record.length);
      out.write('\n');
    }
  });
  out.flush();
}
