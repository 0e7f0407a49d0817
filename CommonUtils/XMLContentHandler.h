#pragma once
// Event-driven XML output: the attribute list that travels with a start tag,
// the abstract receiver of output events, and a writer that turns the events
// into text through a fixed buffer onto a stdio stream.
//
// The writer is deliberately thin: no declaration, indentation, escaping,
// nesting checks or attribute rendering. Every byte it writes comes from an
// element name, a character-data event or a whitespace event.

#include <cstdio>
#include <string>
#include <vector>

// An ordered list of name/value pairs. Names need not be unique; lookups by
// name find the earliest pair. Every virtual may be replaced by a derived list.
class Attributes {
 public:
  struct Item {
    std::string name;
    std::string value;
  };

  Attributes() = default;
  virtual ~Attributes() = default;
  virtual int getLength() const;
  // Position of the first pair named `name`; -1 when there is none.
  virtual int getIndex(const std::string& name) const;
  // Empty for an index outside 0 to getLength() - 1, like getValue(index).
  virtual std::string getName(int index) const;
  // Empty for an index outside 0 to getLength() - 1.
  virtual std::string getValue(int index) const;
  // getValue(getIndex(name)), both through the virtuals.
  virtual std::string getValue(const std::string& name) const;
  virtual void addAttribute(const std::string& name, const std::string& value);

 private:
  std::vector<Item> items_;
};

// The receiver of XML output events.
class XMLContentHandler {
 public:
  virtual ~XMLContentHandler() = default;
  virtual void startDocument() {}
  virtual void endDocument() {}
  virtual void startElement(const char* name, const Attributes* attributes) = 0;
  virtual void endElement(const char* name) = 0;
  virtual void characters(const char* ch, int start, int length) = 0;
  virtual void ignorableWhitespace(const char*, int, int) {}
};

// Writes the events as XML text into a 50000-byte buffer that it hands to a
// stdio stream when a piece would fill it, at flush(), setFileHandle() and
// destruction. A piece of 50000 bytes or more is written straight through,
// after the buffer. The stream belongs to the caller: the writer neither
// closes it nor flushes the stream's own buffer.
class XMLFileWriter : public XMLContentHandler {
 public:
  XMLFileWriter();
  explicit XMLFileWriter(FILE* stream);
  ~XMLFileWriter() override;
  XMLFileWriter(const XMLFileWriter&) = delete;
  XMLFileWriter& operator=(const XMLFileWriter&) = delete;

  void startDocument() override {}
  void endDocument() override {}
  // The attribute list is not rendered; null is accepted.
  void startElement(const char* name, const Attributes* attributes) override;
  void endElement(const char* name) override;
  // Writes up to `length` bytes of `ch` from `start` (fewer when `ch` ends
  // first). Requires 0 <= start < strlen(ch) and length >= 0.
  void characters(const char* ch, int start, int length) override;
  // Keeps `length` bytes of `ch` from `start` as the whitespace to write
  // before the next tag, replacing any earlier one. A range past the end of
  // `ch` (or a negative one) is ignored.
  void ignorableWhitespace(const char* ch, int start, int length) override;

  virtual void writeWhitespace();
  virtual void output(const char* text);
  // Text buffered while no stream is set is discarded here: it has nowhere to go.
  virtual void flush();
  virtual void setFileHandle(FILE* stream);

 private:
  void outputTag(const char* opening, const char* name);
  void writeBuffer();
  void writeToStream(const char* text, int length);

  char* pWhitespace_ = nullptr;
  FILE* pFile_ = nullptr;
  char* pBuffer_;
  static constexpr int bufferCapacity = 50000;
  int bufferSize_ = bufferCapacity;
  int bufferPos_ = 0;
};
