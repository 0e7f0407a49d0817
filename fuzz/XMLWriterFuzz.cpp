// Fuzzes the XML writer with call sequences decoded from the input, against
// a model of what it must write: each tag after the whitespace kept before
// it, every character range clipped to its text, nothing reordered or lost
// across its buffer's flushes, pieces larger than the buffer, or a change
// of stream. Every call keeps the writer's preconditions (a character range
// starts inside its text); breaking them is the caller's fault, not a finding.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CommonUtils/XMLContentHandler.h"
#include "support/FuzzSupport.h"

namespace {

// The input read as operations: a byte each, then their arguments.
class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A text of up to 31 bytes from the input (no NUL: the writer takes C strings).
  std::string text() {
    std::string result;
    for (unsigned length = byte() % 32; length > 0 && !done(); --length) {
      char c = static_cast<char>(byte());
      result += c == '\0' ? ' ' : c;
    }
    return result;
  }
  // A long text: one byte repeated about 1000 to 64000 times, so that pieces
  // reach and pass the writer's 50000-byte buffer.
  std::string longText() {
    unsigned count = (byte() % 64 + 1) * 1000 + byte();
    char c = static_cast<char>(byte() | 1);
    return std::string(count, c);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Everything written to a memory stream.
class MemoryStream {
 public:
  MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) std::abort();
  }
  ~MemoryStream() {
    if (stream_) std::fclose(stream_);
    std::free(buffer_);
  }
  FILE* stream() const { return stream_; }
  std::string contents() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

struct Model {
  std::string written[2];  // by stream
  std::string whitespace;
  bool haveWhitespace = false;
  int stream = 0;

  void output(const std::string& text) { written[stream] += text; }
  void tag(const char* opening, const std::string& name) {
    if (haveWhitespace) output(whitespace);
    haveWhitespace = false;
    output(opening + name + ">");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryStream streams[2];
  Model model;
  {
    XMLFileWriter writer(streams[0].stream());
    Decoder input(data, size);
    while (!input.done()) {
      switch (input.byte() % 8) {
        case 0: {
          std::string name = input.text();
          Attributes attributes;
          attributes.addAttribute(name, input.text());  // never rendered
          writer.startElement(name.c_str(), &attributes);
          model.tag("<", name);
          break;
        }
        case 1: {
          std::string name = input.text();
          writer.endElement(name.c_str());
          model.tag("</", name);
          break;
        }
        case 2:
        case 3: {
          std::string text = input.byte() % 8 == 0 ? input.longText() : input.text();
          if (text.empty()) break;
          int start = static_cast<int>(input.byte() % text.size());
          int length = static_cast<int>(input.byte() * 257 % 70000);
          writer.characters(text.c_str(), start, length);
          model.output(text.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
          break;
        }
        case 4: {
          std::string text = input.text();
          int start = static_cast<int>(input.byte() % 40) - 4;
          int length = static_cast<int>(input.byte() % 40) - 4;
          writer.ignorableWhitespace(text.c_str(), start, length);
          if (start >= 0 && length >= 0 && static_cast<size_t>(start + length) <= text.size()) {
            model.whitespace = text.substr(static_cast<size_t>(start), static_cast<size_t>(length));
            model.haveWhitespace = true;
          }
          break;
        }
        case 5:
          writer.flush();
          break;
        case 6: {
          std::string text = input.byte() % 4 == 0 ? input.longText() : input.text();
          writer.output(text.c_str());
          model.output(text);
          break;
        }
        case 7:
          model.stream = 1 - model.stream;
          writer.setFileHandle(streams[model.stream].stream());
          break;
      }
    }
  }  // the writer's destruction writes what it holds
  for (int s = 0; s < 2; ++s)
    if (streams[s].contents() != model.written[s]) fuzzFinding("the writer wrote other text than its calls");
  return 0;
}
