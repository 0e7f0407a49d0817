#include "Misc/detail/CpuFeatures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef PACKTOOL_HAS_AVX512
#include <cpuid.h>
#endif


namespace packutils::detail::kernels {

namespace {

constexpr Level levels[] = {Level::portable, Level::sse2, Level::avx2, Level::avx512};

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

// Exactly the features of PACKTOOL_TARGET_AVX512: the AVX2 set, the AVX-512
// instructions in CPUID leaf 7, and the system's saving of the opmask and ZMM
// registers (XCR0 bits 5-7, with the SSE and AVX state, bits 1-2), without
// which the processor's support is of no use.
bool processorRunsAvx512() {
#ifdef PACKTOOL_HAS_AVX512
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!processorRunsAvx2() || !__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & bit_OSXSAVE) == 0) return false;
  uint32_t xcr0 = 0, xcr0High = 0;
  __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
  constexpr uint32_t zmmState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
  if ((xcr0 & zmmState) != zmmState || !__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned leaf7Ebx = bit_AVX512F | bit_AVX512BW | bit_AVX512VL | bit_BMI2;
  constexpr unsigned leaf7Ecx = bit_AVX512VBMI | bit_AVX512VBMI2;
  return (ebx & leaf7Ebx) == leaf7Ebx && (ecx & leaf7Ecx) == leaf7Ecx;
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
#ifdef PACKTOOL_HAS_AVX512
    case Level::avx512: return true;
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

// The level PACKTOOL_KERNEL names, whether this build and processor run it
// or not; nothing when it is unset or empty. `known` tells a name of a level.
std::optional<Level> levelNamedByEnvironment(bool& known) {
  known = true;
  const char* wanted = std::getenv("PACKTOOL_KERNEL");
  if (wanted == nullptr || *wanted == '\0') return std::nullopt;
  for (Level level : levels)
    if (std::strcmp(wanted, nameOf(level)) == 0) return level;
  known = false;
  return std::nullopt;
}

Level levelFromEnvironment() {
  bool known = true;
  const std::optional<Level> named = levelNamedByEnvironment(known);
  return named && runs(*named) ? *named : highestRunning();
}

}  // namespace

const char* nameOf(Level level) {
  switch (level) {
    case Level::portable: return "portable";
    case Level::sse2: return "sse2";
    case Level::avx2: return "avx2";
    case Level::avx512: return "avx512";
  }
  return "?";
}

bool runs(Level level) {
  if (!isBuilt(level)) return false;
  if (level == Level::avx2) {
    static const bool avx2 = processorRunsAvx2();
    return avx2;
  }
  if (level == Level::avx512) {
    static const bool avx512 = processorRunsAvx512();
    return avx512;
  }
  return true;
}

Level chosenLevel() {
  static const Level level = levelFromEnvironment();
  return level;
}

std::optional<std::string> forcedLevelRefusal() {
  bool known = true;
  const std::optional<Level> named = levelNamedByEnvironment(known);
  const std::string prefix = "Error in PACKTOOL_KERNEL: ";
  if (!known) {
    return prefix + "unknown kernel \"" + std::getenv("PACKTOOL_KERNEL") + "\" (portable, sse2, avx2 or avx512)";
  }
  if (!named || runs(*named)) return std::nullopt;
  const std::string by = isBuilt(*named) ? "processor" : "build";
  return prefix + "kernel " + nameOf(*named) + " is not supported by this " + by;
}

}  // namespace packutils::detail::kernels
