#pragma once
// Calling bases from per-position values: the base with the highest value,
// '.' when the highest value is shared.

#include "Misc/ScoreSources.h"
#include "Misc/detail/CpuFeatures.h"

namespace packutils::detail {

using BaseCallTable = BaseScore[numDifferentBases][maxSeqSize];

// Calls positions 0 to count - 1 of the table into `letters` (without a
// NUL), with the kernel the dispatcher chooses. A kernel may call a last
// group of up to eight positions whole: it may read table entries past
// `count` (rows hold maxSeqSize entries) and write as many letters past
// them, which the caller's NUL then ends.
void callPositionsOf(const BaseCallTable& table, unsigned count, char* letters);

using BaseCallFunction = void (*)(const BaseCallTable& table, unsigned count, char* letters);
kernels::Kernels<BaseCallFunction> baseCallKernels();

}  // namespace packutils::detail
