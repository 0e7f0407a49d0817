#pragma once
// The shared utility library: include this one header to get all of it.
// The headers beside this one are the library's public interface; those in
// Misc/detail/ (line reading, text scans, the kernels and their dispatcher)
// are its internals, which consumers never include themselves.

#include "Misc/BaseTables.h"
#include "Misc/ExpandedTranslationTable.h"
#include "Misc/Fail.h"
#include "Misc/FileReader.h"
#include "Misc/MappedFile.h"
#include "Misc/OligoSources.h"
#include "Misc/OutputFile.h"
#include "Misc/RecordReader.h"
#include "Misc/Regions.h"
#include "Misc/ScoreSources.h"
#include "Misc/SetExtras.h"
#include "Misc/SquashedSet.h"
#include "Misc/SquashedSetFormat.h"
#include "Misc/Timer.h"
#include "Misc/TwoBit.h"
#include "Misc/TwoBitSet.h"
