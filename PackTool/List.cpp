// --list: not built yet.

#include "Misc/Fail.h"
#include "PackTool/Operations.h"

void listRecords(const char*) {
  fail("packtool: --list is not available in this build");
}
