#include "Misc/detail/TextScanKernels.h"

#include "Misc/detail/TextScanMasks.h"

namespace packutils::detail {

namespace {

template <int count>
const char* noPlainLine(const char*, int32_t (&)[count], char*, std::size_t) {
  return nullptr;
}

#ifdef PACKTOOL_HAS_SSE2
template <int count>
const char* readPlainLineSse2(const char* line, int32_t (&ids)[count], char* dst, std::size_t capacity) {
  return readPlainNumbersAndToken(line, ids, dst, capacity, byteMasks, walkNumbers<count>, copyToken);
}
#endif

}  // namespace

kernels::Kernels<OligoSourceBrint::LineReaders> pipelineLineKernels() {
  using kernels::Level;
  return kernels::runnable<OligoSourceBrint::LineReaders>({
      {Level::portable, {noPlainLine<3>, noPlainLine<4>}},
#ifdef PACKTOOL_HAS_SSE2
      {Level::sse2, {readPlainLineSse2<3>, readPlainLineSse2<4>}},
#endif
#ifdef PACKTOOL_HAS_AVX2
      {Level::avx2, {readPlainNumbersAndTokenAvx2, readPlainNumbersAndTokenAvx2}},
#endif
  });
}

kernels::Kernels<OligoSourceScore::PositionReader> qualityPositionKernels() {
  using kernels::Level;
  using Table = OligoSourceScore::Table;
  return kernels::runnable<OligoSourceScore::PositionReader>({
      {Level::portable, [](const char*&, Table&, unsigned first) { return first; }},
#ifdef PACKTOOL_HAS_SSE2
      {Level::sse2,
       [](const char*& place, Table& table, unsigned first) {
         return readPlainFields(place, table, first, byteMasks, walkNumbers<numDifferentBases>);
       }},
#endif
#ifdef PACKTOOL_HAS_AVX2
      {Level::avx2, readPlainFieldsAvx2},
#endif
  });
}

}  // namespace packutils::detail
