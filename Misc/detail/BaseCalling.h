#pragma once
// Calling bases from per-position values: the base with the highest value,
// '.' when the highest value is shared.

#include "Misc/ScoreSources.h"

// Calls positions 0 to count - 1 of the table into `letters` (without a
// NUL). A last group of eight may read table entries past `count` (rows hold
// maxSeqSize entries) and write as many letters past them, which the
// caller's NUL then ends.
void callPositionsOf(const BaseScore (&table)[numDifferentBases][maxSeqSize], unsigned count, char* letters);
