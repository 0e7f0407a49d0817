#include "Misc/Fail.h"
#include "PackTool/Operations.h"

void unsquash(const char*) { fail("Error in unsquash: not available yet"); }
