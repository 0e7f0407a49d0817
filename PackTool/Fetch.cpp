// --fetch: not built yet.

#include "Misc/Fail.h"
#include "PackTool/Operations.h"

int fetchRegions(const Options&) {
  fail("packtool: --fetch is not available in this build");
}
