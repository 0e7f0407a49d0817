#pragma once
// The kernels of the two text-scan fast paths of the oligo readers, one list
// per path, beside the kernels they list (Misc/detail/TextScanMasks.h and
// TextScanAvx2.cpp): the data lines of the pipeline format and the positions
// of a quality-value line. A reader uses the dispatcher's choice from each
// list (Misc/detail/CpuFeatures.h); tests, fuzz harnesses and benchmarks take
// the lists to reach every kernel through a reader's useKernel.

#include "Misc/OligoSources.h"
#include "Misc/detail/CpuFeatures.h"

namespace packutils::detail {

using PipelineLineKernel = kernels::Kernel<OligoSourceBrint::LineReaders>;
using QualityPositionKernel = kernels::Kernel<OligoSourceScore::PositionReader>;

// The kernels of this build that this processor runs, the portable one first
// and the fastest last. The portable ones read nothing and leave every line
// to the readers' exact scans.
kernels::Kernels<OligoSourceBrint::LineReaders> pipelineLineKernels();
kernels::Kernels<OligoSourceScore::PositionReader> qualityPositionKernels();

}  // namespace packutils::detail
