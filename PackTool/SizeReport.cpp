#include "Misc/Fail.h"
#include "PackTool/Operations.h"

void outputSizesToXML(const char*, DIR* directory) {
  closedir(directory);
  fail("Error in outputSizesToXML: not available yet");
}
