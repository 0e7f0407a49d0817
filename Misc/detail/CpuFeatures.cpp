#include "Misc/detail/CpuFeatures.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef PACKTOOL_HAS_AVX512
#include <cpuid.h>
#endif

#include "Misc/Fail.h"

namespace kernels {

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

Level levelFromEnvironment() {
  const char* wanted = std::getenv("PACKTOOL_KERNEL");
  if (wanted == nullptr || *wanted == '\0') return highestRunning();
  for (Level level : levels) {
    if (std::strcmp(wanted, nameOf(level)) != 0) continue;
    if (!isBuilt(level)) fail(std::string("Error in PACKTOOL_KERNEL: kernel ") + wanted + " is not supported by this build");
    if (!runs(level)) fail(std::string("Error in PACKTOOL_KERNEL: kernel ") + wanted + " is not supported by this processor");
    return level;
  }
  fail(std::string("Error in PACKTOOL_KERNEL: unknown kernel \"") + wanted + "\" (portable, sse2, avx2 or avx512)");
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

}  // namespace kernels
