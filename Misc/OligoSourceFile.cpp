// The members that every oligo source and every file reader share.

#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using oligo_detail::openOrFail;

const char* OligoSource::getLastName() { return nullptr; }

OligoSourceFile::OligoSourceFile(const char* fileName)
    : file_(openOrFail(fileName, "OligoSourceFile")), reader_(file_, fileName) {
  nameBuf_[0] = '\0';
  oligoBuf_[0] = '\0';
}

OligoSourceFile::~OligoSourceFile() { std::fclose(file_); }

void OligoSourceFile::rewind() { reader_.rewind(); }
