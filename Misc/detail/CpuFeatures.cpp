#include "Misc/detail/CpuFeatures.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Misc/Fail.h"

namespace kernels {

namespace {

constexpr Level levels[] = {Level::portable, Level::sse2, Level::avx2};

// Exactly the features of PACKTOOL_TARGET_AVX2.
bool processorRunsAvx2() {
#ifdef PACKTOOL_HAS_AVX2
  __builtin_cpu_init();  // may run before the constructors that would do it
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

bool isBuilt(Level level) {
  switch (level) {
    case Level::portable: return true;
#ifdef PACKTOOL_HAS_SSE2
    case Level::sse2: return true;
#endif
#ifdef PACKTOOL_HAS_AVX2
    case Level::avx2: return true;
#endif
    default: return false;
  }
}

Level highestRunning() {
  Level highest = Level::portable;
  for (Level level : levels)
    if (runs(level)) highest = level;
  return highest;
}

Level levelFromEnvironment() {
  const char* wanted = std::getenv("PACKTOOL_KERNEL");
  if (wanted == nullptr || *wanted == '\0') return highestRunning();
  for (Level level : levels) {
    if (std::strcmp(wanted, nameOf(level)) != 0) continue;
    if (!isBuilt(level)) fail(std::string("Error in PACKTOOL_KERNEL: kernel ") + wanted + " is not supported by this build");
    if (!runs(level)) fail(std::string("Error in PACKTOOL_KERNEL: kernel ") + wanted + " is not supported by this processor");
    return level;
  }
  fail(std::string("Error in PACKTOOL_KERNEL: unknown kernel \"") + wanted + "\" (portable, sse2 or avx2)");
}

// Checked before main, so that a wrong name stops a program before it has
// done anything.
[[maybe_unused]] const Level checkedAtStart = chosenLevel();

}  // namespace

const char* nameOf(Level level) {
  switch (level) {
    case Level::portable: return "portable";
    case Level::sse2: return "sse2";
    case Level::avx2: return "avx2";
  }
  return "?";
}

bool runs(Level level) {
  if (!isBuilt(level)) return false;
  if (level == Level::avx2) {
    static const bool avx2 = processorRunsAvx2();
    return avx2;
  }
  return true;
}

Level chosenLevel() {
  static const Level level = levelFromEnvironment();
  return level;
}

}  // namespace kernels
