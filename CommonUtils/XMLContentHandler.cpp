/*
 * Turns element, text and whitespace events into bytes in a fixed buffer and hands them to a stdio
 * stream. Tags and text go through output, which either copies a piece into the buffer or, when it
 * is too long, sends it on directly. Whitespace takes a detour: ignorableWhitespace keeps a copy,
 * and the next start or end tag writes it first. Text from characters does not release it, so
 * whitespace reported before text comes out after that text.
 */
#include "CommonUtils/XMLContentHandler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Misc/Fail.h"

int Attributes::getLength() const { return static_cast<int>(items_.size()); }

int Attributes::getIndex(const std::string& name) const {
  const int n = getLength();
  for (int i = 0; i < n; ++i)
    if (items_[static_cast<size_t>(i)].name == name) return i;
  return -1;
}

std::string Attributes::getName(int index) const {
  if (index < 0 || index >= getLength()) return {};
  return items_[static_cast<size_t>(index)].name;
}

std::string Attributes::getValue(int index) const {
  if (index < 0 || index >= getLength()) return {};
  return items_[static_cast<size_t>(index)].value;
}

// A missing name becomes index -1, which the index overload answers with an empty string, so it
// looks the same as a pair whose value is empty.
std::string Attributes::getValue(const std::string& name) const { return getValue(getIndex(name)); }

void Attributes::addAttribute(const std::string& name, const std::string& value) {
  items_.push_back(Item{name, value});
}

XMLFileWriter::XMLFileWriter() : pBuffer_(new char[bufferCapacity]) {}

XMLFileWriter::XMLFileWriter(FILE* stream) : XMLFileWriter() { pFile_ = stream; }

XMLFileWriter::~XMLFileWriter() {
  // The stream must still be open here, since the buffered rest is written now. Whitespace still
  // waiting for a tag is freed unwritten.
  writeBuffer();
  delete[] pWhitespace_;
  delete[] pBuffer_;
}

void XMLFileWriter::startElement(const char* name, const Attributes*) {
  writeWhitespace();
  outputTag("<", name);
}

void XMLFileWriter::endElement(const char* name) {
  writeWhitespace();
  outputTag("</", name);
}

void XMLFileWriter::outputTag(const char* opening, const char* name) {
  std::string tag(opening);
  tag.append(name).push_back('>');
  output(tag.c_str());
}

void XMLFileWriter::characters(const char* ch, int start, int length) {
  const int64_t size = static_cast<int64_t>(std::strlen(ch));
  checkPrecondition(start >= 0 && start < size && length >= 0,
                    "XMLFileWriter::characters: requires 0 <= start < strlen(ch) and length >= 0");
  // For "hello" with start 3 and length 10 this is min(10, 5 - 3) = 2, so "lo" is written.
  const int64_t count = std::min<int64_t>(length, size - start);
  output(std::string(ch + start, static_cast<size_t>(count)).c_str());
}

void XMLFileWriter::ignorableWhitespace(const char* ch, int start, int length) {
  // The sum is taken in 64 bits because start + length can overflow an int.
  if (start < 0 || length < 0 || static_cast<int64_t>(start) + length > static_cast<int64_t>(std::strlen(ch)))
    return;
  delete[] pWhitespace_;
  pWhitespace_ = new char[static_cast<size_t>(length) + 1];
  std::memcpy(pWhitespace_, ch + start, static_cast<size_t>(length));
  pWhitespace_[length] = '\0';
}

void XMLFileWriter::writeWhitespace() {
  if (!pWhitespace_) return;
  output(pWhitespace_);
  delete[] pWhitespace_;
  pWhitespace_ = nullptr;
}

void XMLFileWriter::output(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  // Reaching bufferSize_ exactly also flushes, because the copy below includes the terminating
  // zero. At position 49990, 9 characters still fit, with the zero in the last byte, 49999; 10
  // characters flush first.
  if (static_cast<int64_t>(bufferPos_) + length >= bufferSize_) flush();
  if (length < bufferSize_) {
    std::memcpy(pBuffer_ + bufferPos_, text, static_cast<size_t>(length) + 1);
    bufferPos_ += length;
  } else {
    writeToStream(text, length);
  }
}

void XMLFileWriter::flush() { writeBuffer(); }

void XMLFileWriter::setFileHandle(FILE* stream) {
  // Buffered text belongs to the old stream, so it must go out before pFile_ changes.
  flush();
  pFile_ = stream;
  bufferPos_ = 0;
}

// Text the stream refuses is dropped: the writer reports it and goes on.
void XMLFileWriter::writeBuffer() {
  if (bufferPos_ <= 0) return;
  writeToStream(pBuffer_, bufferPos_);
  bufferPos_ = 0;
}

void XMLFileWriter::writeToStream(const char* text, int length) {
  if (!pFile_) return;
  const size_t written = std::fwrite(text, 1, static_cast<size_t>(length), pFile_);
  if (written < static_cast<size_t>(length))
    std::fprintf(stderr, "XMLFileWriter: Failed to write output (%i of %i bytes written)\n",
                 static_cast<int>(written), length);
}
