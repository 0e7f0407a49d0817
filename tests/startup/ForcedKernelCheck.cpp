// Linked into every test program: a suite rerun with PACKTOOL_KERNEL naming a
// level this processor lacks stops at start with the dispatcher's one line,
// which ctest reads as a skip. Without it a suite that only runs the tool
// would see the tool's refusal as a failure of each of its tests.
#include "Misc/detail/CpuFeatures.h"

namespace {
[[maybe_unused]] const auto forcedKernelChecked = kernels::chosenLevel();
}
