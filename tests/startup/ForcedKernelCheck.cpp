// Linked into every test program: a suite rerun with PACKTOOL_KERNEL naming a
// level this processor lacks stops at start with the tool's one line for it,
// which ctest reads as a skip. Without it a suite that only runs the tool
// would see the tool's refusal as a failure of each of its tests, and a
// suite of the library would run at another level than the one it names.
#include "Misc/Fail.h"
#include "Misc/detail/CpuFeatures.h"

namespace {
[[maybe_unused]] const bool forcedKernelChecked = [] {
  if (auto refusal = packutils::detail::kernels::forcedLevelRefusal()) fail(*refusal);
  return true;
}();
}
