#pragma once
// The one kernel dispatcher: which instruction sets this build holds code
// for, which of them this processor runs, and which kernel each fast path
// uses. The library's readers and the tool's squash scan use it; it is not
// installed, and no public header includes it.
//
// Every fast path (the squash scan, the pipeline lines, the quality-value
// fields, the base calls) keeps a list of kernels beside them, one per level
// it has code for; the kernel of the highest level that the build holds and
// the processor runs is used, unless the environment variable PACKTOOL_KERNEL
// names a level (portable, sse2, avx2 or avx512): then each fast path uses its
// kernel of the highest level not above that one, so that tests and
// benchmarks reach every kernel through the real entry points. A name that
// is unknown, or a level this build or processor does not run, is the tool's
// to report (forcedLevelRefusal); the library itself never ends the process
// over it.
//
// A build configured with PACKTOOL_SIMD=OFF (PACKTOOL_NO_SIMD defined) holds
// the portable code only.

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#if !defined(PACKTOOL_NO_SIMD) && defined(__SSE2__)
// SSE2 code, compiled for the build's baseline (every x86-64 processor).
#define PACKTOOL_HAS_SSE2 1
#endif

#if !defined(PACKTOOL_NO_SIMD) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// AVX2 code, compiled per function with this attribute: every feature named
// here is tested at run time before such a function is called.
#define PACKTOOL_HAS_AVX2 1
#define PACKTOOL_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))
// AVX-512 code (F, BW, VL, VBMI, VBMI2 on top of the AVX2 set), the same way;
// the processor test also asks the system whether it saves the ZMM state.
#define PACKTOOL_HAS_AVX512 1
#define PACKTOOL_TARGET_AVX512 \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2")))
#endif

namespace packutils::detail::kernels {

// In rising order: a kernel of a level may use everything below it.
enum class Level { portable, sse2, avx2, avx512 };

const char* nameOf(Level level);

// True when this build holds code of `level` and this processor runs it.
bool runs(Level level);

// The highest level the fast paths may use: PACKTOOL_KERNEL's, or else the
// highest that runs (also when PACKTOOL_KERNEL is refused). Read once.
Level chosenLevel();

// The line that refuses PACKTOOL_KERNEL: "Error in PACKTOOL_KERNEL: unknown
// kernel "NAME" (portable, sse2, avx2 or avx512)", or "Error in
// PACKTOOL_KERNEL: kernel NAME is not supported by this build" (or "... by
// this processor"). Nothing when it is unset, empty or a level that runs.
std::optional<std::string> forcedLevelRefusal();

// One implementation of a fast path: its level and its entry (a function, or
// a struct of functions). Every kernel of a fast path gives the same result.
template <typename Entry>
struct Kernel {
  Level level;
  Entry run;
  const char* name() const { return nameOf(level); }
};

template <typename Entry>
using Kernels = std::vector<Kernel<Entry>>;

// The kernels of `built` (this build's, in rising order of level) that this
// processor runs: the portable one first, the fastest last.
template <typename Entry>
Kernels<Entry> runnable(std::initializer_list<Kernel<Entry>> built) {
  Kernels<Entry> kernels;
  for (const Kernel<Entry>& kernel : built)
    if (runs(kernel.level)) kernels.push_back(kernel);
  return kernels;
}

// The kernel the fast path uses: the last of `kernels` whose level is not
// above chosenLevel(). `kernels` comes from runnable and holds a portable one.
template <typename Entry>
const Kernel<Entry>& chosen(const Kernels<Entry>& kernels) {
  const Level limit = chosenLevel();
  const Kernel<Entry>* pick = &kernels.front();
  for (const Kernel<Entry>& kernel : kernels)
    if (kernel.level <= limit) pick = &kernel;
  return *pick;
}

}  // namespace packutils::detail::kernels
