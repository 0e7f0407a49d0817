// The kernel dispatcher: every fast path uses the kernel of the level that
// PACKTOOL_KERNEL names (the suites run again under each), or of the highest
// level that runs; a wrong name stops the tool before it does anything.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include "Misc/OligoSources.h"
#include "Misc/detail/TextScanKernels.h"
#include "Misc/detail/BaseCalling.h"
#include "Misc/detail/CpuFeatures.h"
#include "PackTool/SquashScan.h"
#include "support/RunTool.h"

using namespace packutils::detail;

namespace {

constexpr kernels::Level allLevels[] = {kernels::Level::portable, kernels::Level::sse2, kernels::Level::avx2,
                                        kernels::Level::avx512};

// The level every fast path must use under the current environment.
kernels::Level expectedLimit() {
  const char* forced = std::getenv("PACKTOOL_KERNEL");
  if (forced != nullptr && *forced != '\0') {
    for (kernels::Level level : allLevels)
      if (std::string(forced) == kernels::nameOf(level)) return level;
    ADD_FAILURE() << "unknown PACKTOOL_KERNEL " << forced;
  }
  kernels::Level highest = kernels::Level::portable;
  for (kernels::Level level : allLevels)
    if (kernels::runs(level)) highest = level;
  return highest;
}

// The chosen kernel is the one of the highest level not above the limit.
template <typename Entry>
void expectChosenUpTo(const kernels::Kernels<Entry>& all, kernels::Level limit) {
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().level, kernels::Level::portable);
  const kernels::Kernel<Entry>* expected = &all.front();
  for (const kernels::Kernel<Entry>& kernel : all) {
    EXPECT_TRUE(kernels::runs(kernel.level)) << kernel.name();
    if (kernel.level <= limit) expected = &kernel;
  }
  EXPECT_EQ(kernels::chosen(all).level, expected->level);
}

}  // namespace

TEST(KernelDispatch, EveryFastPathUsesTheChosenLevel) {
  const kernels::Level limit = expectedLimit();
  EXPECT_EQ(kernels::chosenLevel(), limit);
  expectChosenUpTo(squashScanKernels(), limit);
  expectChosenUpTo(packutils::detail::pipelineLineKernels(), limit);
  expectChosenUpTo(packutils::detail::qualityPositionKernels(), limit);
  expectChosenUpTo(baseCallKernels(), limit);
}

TEST(KernelDispatch, TheProcessorTestAgreesWithTheSystemsFlags) {
  // The system lists a feature only where the processor has it and the
  // system saves its registers: the same that the dispatcher's own test asks.
#ifndef PACKTOOL_HAS_AVX2
  GTEST_SKIP() << "this build has no level that depends on the processor";
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, flags;
  while (flags.empty() && std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0) flags = line.substr(line.find(':') + 1) + " ";
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (flags.find(std::string(" ") + name + " ") == std::string::npos) return false;
    return true;
  };
  const bool avx2 = has({"avx2", "bmi1", "bmi2", "popcnt"});
  EXPECT_EQ(kernels::runs(kernels::Level::avx2), avx2);
#ifdef PACKTOOL_HAS_AVX512
  EXPECT_EQ(kernels::runs(kernels::Level::avx512),
            avx2 && has({"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vbmi2"}));
#endif
#endif
}

TEST(KernelDispatch, AWrongNameStopsTheToolAtStart) {
  TempDir dir;
  writeFile(dir / "in.fa", ">a\nACGT\n");
  struct Case {
    std::string name, message;
  };
  std::vector<Case> cases = {
      {"bogus", "Error in PACKTOOL_KERNEL: unknown kernel \"bogus\" (portable, sse2, avx2 or avx512)\n"},
      {"AVX2", "Error in PACKTOOL_KERNEL: unknown kernel \"AVX2\" (portable, sse2, avx2 or avx512)\n"},
  };
#ifndef PACKTOOL_HAS_SSE2
  cases.push_back({"sse2", "Error in PACKTOOL_KERNEL: kernel sse2 is not supported by this build\n"});
#endif
#ifndef PACKTOOL_HAS_AVX2
  cases.push_back({"avx2", "Error in PACKTOOL_KERNEL: kernel avx2 is not supported by this build\n"});
#else
  if (!kernels::runs(kernels::Level::avx2))
    cases.push_back({"avx2", "Error in PACKTOOL_KERNEL: kernel avx2 is not supported by this processor\n"});
#endif
#ifndef PACKTOOL_HAS_AVX512
  cases.push_back({"avx512", "Error in PACKTOOL_KERNEL: kernel avx512 is not supported by this build\n"});
#else
  if (!kernels::runs(kernels::Level::avx512))
    cases.push_back({"avx512", "Error in PACKTOOL_KERNEL: kernel avx512 is not supported by this processor\n"});
#endif
  for (const Case& c : cases) {
    RunResult r = runProgram("/usr/bin/env", {"/usr/bin/env", "PACKTOOL_KERNEL=" + c.name, PACKTOOL_BIN, dir.path(),
                                              dir / "in.fa"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fileExists(dir / "in.fa.2bpb")) << c.name;
  }
}
