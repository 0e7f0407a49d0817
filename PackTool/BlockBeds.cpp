// --mask-bed and --n-bed: the soft-masked (lower-case) runs and the N runs of
// every record of a set, a .2bit file or a directory of sets, as BED lines
// "name<TAB>begin<TAB>end" (0-based, half-open), in record order.

#include <functional>

#include "Misc/SetStatistics.h"
#include "Misc/SquashedSet.h"
#include "Misc/TwoBitSet.h"
#include "PackTool/FastaOutput.h"
#include "PackTool/Operations.h"
#include "PackTool/Options.h"
#include "PackTool/SetDirectory.h"

namespace {

void writeBedLine(FastaOutput& out, std::string_view name, uint64_t begin, uint64_t end) {
  out.write(name);
  out.write('\t');
  out.writeNumber(begin);
  out.write('\t');
  out.writeNumber(end);
  out.write('\n');
}

}  // namespace

void writeBlockBed(const Options& options) {
  const char* const operation = options.form == Form::maskBed ? "mask-bed" : "n-bed";
  FastaOutput out(operation, 1);
  forEachRecordReader(options.operands[0], operation, {.verify = options.verify}, [&](const RecordReader& set) {
    const auto* twoBit = dynamic_cast<const TwoBitSet*>(&set);
    for (size_t i = 0; i < set.recordCount(); ++i) {
      const std::string_view name = set.record(i).name;
      const auto write = [&](uint32_t begin, uint32_t end) { writeBedLine(out, name, begin, end); };
      if (options.form == Form::maskBed) {
        for (const CaseRun& run : set.lowerCaseRuns(i)) write(run.first, run.first + run.count);
      } else if (twoBit) {
        twoBit->forEachNRun(i, write);
      } else {
        forEachNRun(dynamic_cast<const SquashedSet&>(set), i, write);
      }
    }
  });
  out.flush();
}
