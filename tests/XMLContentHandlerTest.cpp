/*
 * Checks the attribute list and the buffered XML writer by what reaches a stdio stream. A
 * recording stream keeps each write apart, so the tests see both the text and the moment it leaves
 * the writer's buffer. Text is held until the buffer would fill, the writer is flushed or
 * destroyed, or the stream is changed; several tests therefore end the writer's scope before they
 * look. The stream has to outlive the writer, because the writer's destructor still writes to it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "CommonUtils/XMLContentHandler.h"

namespace {

// A stdio stream without its own buffer that records every write it receives,
// so that the writer's chunking is visible; it may be told to accept only so
// many bytes per write.
class RecordingStream {
 public:
  RecordingStream() {
    // Only the write callback is set. The stream keeps the object's address as its cookie, so the
    // object must not be copied or moved while the stream is open.
    cookie_io_functions_t io{};
    io.write = &RecordingStream::write;
    file_ = fopencookie(this, "w", io);
    // With stdio's own buffer, several writes could arrive merged into one and the chunking would
    // be lost.
    setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~RecordingStream() { std::fclose(file_); }
  FILE* file() const { return file_; }
  const std::vector<std::string>& writes() const { return writes_; }
  std::string text() const {
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  void acceptAtMost(size_t bytes) { acceptLimit_ = bytes; }

 private:
  // Static because the C library calls it through a plain function pointer; the object comes back
  // through the cookie. Returning fewer bytes than offered is how a short write is reported to
  // stdio.
  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<RecordingStream*>(cookie);
    size_t accepted = std::min(size, self->acceptLimit_);
    self->writes_.emplace_back(data, accepted);
    return static_cast<ssize_t>(accepted);
  }
  FILE* file_;
  std::vector<std::string> writes_;
  size_t acceptLimit_ = std::numeric_limits<size_t>::max();
};

// What a writer on a fresh recording stream writes for `events`, once destroyed.
template <typename Events>
std::string writtenBy(Events events) {
  RecordingStream stream;
  {
    // The inner block destroys the writer before the text is read, so held text is included and
    // whitespace still pending is seen to be dropped.
    XMLFileWriter writer(stream.file());
    events(writer);
  }
  return stream.text();
}

}  // namespace

TEST(Attributes, LooksUpByPositionAndByFirstExactName) {
  Attributes empty;
  EXPECT_EQ(empty.getLength(), 0);
  EXPECT_EQ(empty.getIndex("x"), -1);
  EXPECT_EQ(empty.getValue(0), "");
  EXPECT_EQ(empty.getValue("x"), "");
  EXPECT_EQ(empty.getName(0), "");

  Attributes list;
  // The strings are changed after the call to show that the list keeps its own copies.
  std::string name = "a", value = "1";
  list.addAttribute(name, value);
  name = "changed";
  value = "changed";
  // A repeated name is stored as a further entry: position reaches it, while lookup by name stops
  // at the first.
  list.addAttribute("a", "2");
  list.addAttribute("", "");
  EXPECT_EQ(list.getLength(), 3);
  EXPECT_EQ(list.getIndex("a"), 0);
  EXPECT_EQ(list.getValue("a"), "1");
  EXPECT_EQ(list.getValue(1), "2");
  EXPECT_EQ(list.getName(1), "a");
  EXPECT_EQ(list.getIndex("A"), -1);
  EXPECT_EQ(list.getIndex("a "), -1);
  // An empty name is an ordinary name. Its value is empty too, so just the index tells it from a
  // name that is missing.
  EXPECT_EQ(list.getIndex(""), 2);
  EXPECT_EQ(list.getValue(""), "");
  EXPECT_EQ(list.getValue(-1), "");
  EXPECT_EQ(list.getValue(list.getLength()), "");
  EXPECT_EQ(list.getName(-1), "");
  EXPECT_EQ(list.getName(3), "");
}

TEST(Attributes, ValueByNameDispatchesToOverriddenLookups) {
  struct Shifted : Attributes {
    // The value lookup by name has to go through this override: "a" is found at 0 and shifted to
    // 1, which gives "second". "b" becomes 2, past the end, and gives an empty string.
    int getIndex(const std::string& name) const override { return Attributes::getIndex(name) + 1; }
  } list;
  list.addAttribute("a", "first");
  list.addAttribute("b", "second");
  EXPECT_EQ(list.getValue("a"), "second");
  EXPECT_EQ(list.getValue("b"), "");
}

TEST(XMLFileWriter, WritesEventsVerbatimWithPendingWhitespaceBeforeTheNextTag) {
  Attributes pairs;
  pairs.addAttribute("k", "v");
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the shared
    // attributes are passed in as an argument.
    void (*events)(XMLFileWriter&, const Attributes&);
    std::string expected;
  };
  const Case cases[] = {
      {"tags and text, attributes not rendered",
       [](XMLFileWriter& w, const Attributes& a) {
         w.startElement("a", &a);
         w.characters("12", 0, 2);
         w.endElement("a");
       },
       "<a>12</a>"},
      {"characters clipped at the end of the text",
       [](XMLFileWriter& w, const Attributes&) {
         // Two characters are left from position 1, so a length of 10 is cut to 2. A length of 0
         // is allowed and writes nothing.
         w.characters("abc", 1, 10);
         w.characters("abc", 1, 0);
       },
       "bc"},
      {"whitespace before an end tag",
       [](XMLFileWriter& w, const Attributes&) {
         w.ignorableWhitespace("  \n", 0, 3);
         w.endElement("a");
       },
       "  \n</a>"},
      {"a second whitespace replaces the first",
       [](XMLFileWriter& w, const Attributes&) {
         w.ignorableWhitespace(" ", 0, 1);
         w.ignorableWhitespace("\t\t", 0, 2);
         w.startElement("b", nullptr);
       },
       "\t\t<b>"},
      {"characters do not release whitespace",
       [](XMLFileWriter& w, const Attributes&) {
         // Whitespace waits for the next tag, so the text written after it comes out first.
         w.ignorableWhitespace(" ", 0, 1);
         w.characters("x", 0, 1);
         w.startElement("b", nullptr);
       },
       "x <b>"},
      {"whitespace range past the end is ignored, earlier whitespace kept",
       [](XMLFileWriter& w, const Attributes&) {
         w.ignorableWhitespace("\n", 0, 1);
         // Start 1 and length 2 would end at 3 in a text of 2. Unlike characters, which are
         // clipped, such a range is dropped whole and the pending line break stays.
         w.ignorableWhitespace("ab", 1, 2);
         w.ignorableWhitespace("ab", -1, 1);
         w.endElement("c");
       },
       "\n</c>"},
      {"no escaping and no format directives",
       [](XMLFileWriter& w, const Attributes&) {
         // Percent signs must come out as they are, which would fail if a name or text were used
         // as a printf format.
         w.startElement("%s<&", nullptr);
         w.characters("100%", 0, 4);
         w.endElement("%d");
       },
       "<%s<&>100%</%d>"},
      {"empty names",
       [](XMLFileWriter& w, const Attributes&) {
         w.startElement("", nullptr);
         w.endElement("");
       },
       "<></>"},
      {"pending whitespace at destruction is lost",
       [](XMLFileWriter& w, const Attributes&) {
         w.characters("x", 0, 1);
         w.ignorableWhitespace(" ", 0, 1);
       },
       "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writtenBy([&](XMLFileWriter& w) { c.events(w, pairs); }), c.expected) << c.what;
  }
}

TEST(XMLFileWriter, CharactersOutsideTheTextIsACallerError) {
  XMLFileWriter writer;
  // A start equal to the length is already outside, even when no characters are asked for. Each
  // call runs in a child process, whose error output must contain the failed condition.
  EXPECT_DEATH(writer.characters("", 0, 0), "start < strlen");
  EXPECT_DEATH(writer.characters("abc", 3, 1), "start < strlen");
  EXPECT_DEATH(writer.characters("abc", 0, -1), "length >= 0");
}

TEST(XMLFileWriter, HoldsTextUntilTheBufferWouldFillThenWritesInCallOrder) {
  // The capacity is 50000 bytes, and text is held only while the total stays below it: 49990 + 9 =
  // 49999 fits, and one byte more forces a flush first.
  const std::string head(49990, 'h');
  RecordingStream stream;
  XMLFileWriter writer(stream.file());
  writer.output(head.c_str());
  writer.output("123456789");  // 49999 bytes held: still fits
  EXPECT_TRUE(stream.writes().empty());
  writer.output("x");  // 50000 would reach the capacity: flush first
  ASSERT_EQ(stream.writes().size(), 1u);
  EXPECT_EQ(stream.writes()[0], head + "123456789");
  writer.flush();
  ASSERT_EQ(stream.writes().size(), 2u);
  EXPECT_EQ(stream.writes()[1], "x");
  writer.flush();  // an empty buffer writes nothing
  EXPECT_EQ(stream.writes().size(), 2u);

  const std::string ten(10, 't');
  writer.output(head.c_str());
  // The total would reach exactly 50000, so the held text goes out alone and the new text starts
  // an empty buffer.
  writer.output(ten.c_str());  // 49990 + 10 reaches the capacity
  ASSERT_EQ(stream.writes().size(), 3u);
  EXPECT_EQ(stream.writes()[2], head);
  writer.flush();
  EXPECT_EQ(stream.writes()[3], ten);
}

TEST(XMLFileWriter, WritesLongTextsThroughAfterTheBuffer) {
  const std::string exact(50000, 'e'), justBelow(49999, 'b');
  RecordingStream stream;
  {
    XMLFileWriter writer(stream.file());
    writer.startElement("a", nullptr);
    writer.output(exact.c_str());
    // A text of 50000 bytes can never be held, so it is written directly. The held tag has to go
    // first, or the output would be out of order; this makes two writes.
    ASSERT_EQ(stream.writes().size(), 2u);
    EXPECT_EQ(stream.writes()[0], "<a>");
    EXPECT_EQ(stream.writes()[1], exact);
    writer.output(justBelow.c_str());
    EXPECT_EQ(stream.writes().size(), 2u);  // buffered
    // Long text given to characters takes the same path: the 49999 held bytes go out, then the
    // text itself, bringing the count from 2 to 4.
    writer.characters(exact.c_str(), 0, 50000);
    ASSERT_EQ(stream.writes().size(), 4u);
    EXPECT_EQ(stream.writes()[2], justBelow);
    EXPECT_EQ(stream.writes()[3], exact);
    writer.endElement("a");
  }  // destruction writes what is held
  ASSERT_EQ(stream.writes().size(), 5u);
  EXPECT_EQ(stream.writes()[4], "</a>");
}

TEST(XMLFileWriter, SetFileHandleSendsHeldTextToThePreviousStream) {
  RecordingStream first, second;
  {
    XMLFileWriter writer;
    writer.characters("lost", 0, 4);  // no stream yet: nowhere to go
    // Text collected before there was a stream is dropped at this point and not passed on to the
    // new one.
    writer.setFileHandle(first.file());
    writer.characters("one", 0, 3);
    EXPECT_TRUE(first.writes().empty());
    // Changing the stream flushes first, so text goes to the stream that was set when it was
    // written.
    writer.setFileHandle(second.file());
    writer.characters("two", 0, 3);
  }
  EXPECT_EQ(first.writes(), std::vector<std::string>{"one"});
  EXPECT_EQ(second.writes(), std::vector<std::string>{"two"});
}

TEST(XMLFileWriter, ReportsShortWritesAndGoesOn) {
  RecordingStream stream;
  stream.acceptAtMost(3);
  // Capturing starts before the writer exists and ends after it is gone, because the second
  // message comes from its destructor.
  testing::internal::CaptureStderr();
  {
    XMLFileWriter writer(stream.file());
    writer.characters("abcdef", 0, 6);
    // Three of the six bytes are accepted. The rest is dropped and not tried again, so "def" is
    // missing from the text and the next write starts with "g".
    writer.flush();
    writer.characters("ghijkl", 0, 6);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "XMLFileWriter: Failed to write output (3 of 6 bytes written)\n"
            "XMLFileWriter: Failed to write output (3 of 6 bytes written)\n");
  EXPECT_EQ(stream.text(), "abcghi");
}

TEST(XMLFileWriter, DerivedWritersChangeTheWritersOwnCalls) {
  struct PieceRecorder : XMLFileWriter {
    using XMLFileWriter::XMLFileWriter;
    std::vector<std::string> pieces;
    // The writer's own calls pass through this virtual function, so a derived class sees all their
    // text. A whole tag arrives as one piece, and pending whitespace as a separate piece before
    // it.
    void output(const char* text) override {
      pieces.emplace_back(text);
      XMLFileWriter::output(text);
    }
  };
  RecordingStream stream;
  PieceRecorder writer(stream.file());
  writer.ignorableWhitespace(" ", 0, 1);
  writer.startElement("a", nullptr);
  writer.characters("x", 0, 1);
  writer.endElement("a");
  EXPECT_EQ(writer.pieces, (std::vector<std::string>{" ", "<a>", "x", "</a>"}));
}
