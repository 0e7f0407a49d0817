// --per-record: not built yet.

#include "Misc/Fail.h"
#include "PackTool/Operations.h"

int squashPerRecord(const Options&) {
  fail("packtool: --per-record is not available in this build");
}
