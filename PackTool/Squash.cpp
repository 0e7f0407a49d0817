#include "Misc/Fail.h"
#include "PackTool/Operations.h"

void squash(const char*, const char*) { fail("Error in squash: not available yet"); }
