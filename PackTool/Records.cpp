// --records: not built yet.

#include "Misc/Fail.h"
#include "PackTool/Operations.h"

void writeRecords(const char*) {
  fail("packtool: --records is not available in this build");
}
