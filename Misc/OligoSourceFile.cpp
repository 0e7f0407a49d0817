// The members that every oligo source and every file reader share.

#include "Misc/OligoSources.h"
#include "Misc/detail/OligoSourceHelpers.h"

using namespace packutils::detail;


const char* OligoSource::getLastName() { return nullptr; }

OligoSourceFile::OligoSourceFile(const char* fileName, const char* readerName)
    : file_(openReaderInput(fileName, "OligoSourceFile")), reader_(file_.get(), fileName, readerName) {
  nameBuf_[0] = '\0';
  oligoBuf_[0] = '\0';
}

OligoSourceFile::~OligoSourceFile() = default;

void OligoSourceFile::rewind() { reader_.rewind(); }
