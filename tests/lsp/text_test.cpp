// Positions and framing: the server's lines and columns are the compiler's,
// counted in the units the protocol asks for, and messages come whole out
// of bytes that arrive in any pieces.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontend/position.h"
#include "lsp/framing.h"
#include "lsp/text.h"

namespace kova::lsp {
namespace {

TEST(LineIndex, AgreesWithTheCompilersPositions) {
  // Every line end the compiler knows, and offsets on each kind of byte.
  const std::string texts[] = {
      "int X;\r\nX := 1\r\n",  "int X;\nX := 1\n", "int X;\rX := 1\r", "a\r\n\r\nb\n\rc\r\r\nd",
      "", "\n", "\r\n", "no line end",
  };
  for (const std::string& text : texts) {
    LineIndex lines(text, Encoding::kUtf8);
    for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(text.size()) + 1; ++offset) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " of " << ::testing::PrintToString(text));
      // Between the CR and LF of a line end the compiler's column is past
      // the CR; a protocol position cannot split the line end, so it is the
      // line's end.
      const bool split = offset > 0 && offset < static_cast<std::int64_t>(text.size()) &&
                         text[offset - 1] == '\r' && text[offset] == '\n';
      const SourcePosition expected = PositionAt(text, split ? offset - 1 : offset);
      const Position got = lines.ToPosition(offset);
      EXPECT_EQ(got.line + 1, expected.line);
      EXPECT_EQ(got.character + 1, expected.column);
      if (offset <= static_cast<std::int64_t>(text.size()) &&
          (offset == static_cast<std::int64_t>(text.size()) || (text[offset] != '\n' && text[offset] != '\r'))) {
        EXPECT_EQ(lines.ToOffset(got), offset);
      }
    }
  }
}

TEST(LineIndex, Utf16Units) {
  // "é" is two bytes and one unit; U+1F600 is four bytes and two units.
  const std::string text = "\\ caf\xC3\xA9 \xF0\x9F\x98\x80 \\ X\r\nY";
  LineIndex utf16(text, Encoding::kUtf16);
  LineIndex utf8(text, Encoding::kUtf8);
  const std::int64_t x = static_cast<std::int64_t>(text.find('X'));
  EXPECT_EQ(utf16.ToPosition(x), (Position{0, 12}));
  EXPECT_EQ(utf8.ToPosition(x), (Position{0, 15}));
  EXPECT_EQ(utf16.ToOffset({0, 12}), x);
  EXPECT_EQ(utf8.ToOffset({0, 15}), x);
  // Past the end of a line is its end; past the last line is the text's end.
  EXPECT_EQ(utf16.ToOffset({0, 1000}), x + 1);
  EXPECT_EQ(utf16.ToOffset({7, 0}), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(utf16.ToOffset({-1, -1}), 0);
  EXPECT_EQ(utf16.ToPosition(static_cast<std::int64_t>(text.size())), (Position{1, 1}));
}

std::string Body(MessageReader& reader) {
  MessageReader::Item item = reader.Next();
  EXPECT_EQ(item.kind, MessageReader::Kind::kMessage) << item.text;
  return item.text;
}

TEST(Framing, WholeMessagesOutOfAnyPieces) {
  const std::string stream = Frame("{\"a\":1}") + "Content-Type: x\r\ncontent-length:  2 \r\n\r\n[]" + Frame("");
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    SCOPED_TRACE(piece);
    MessageReader reader;
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Feed(std::string_view(stream).substr(at, piece));
      for (MessageReader::Item item = reader.Next(); item.kind != MessageReader::Kind::kNone; item = reader.Next()) {
        EXPECT_EQ(item.kind, MessageReader::Kind::kMessage);
        got.push_back(item.text);
      }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"{\"a\":1}", "[]", ""}));
  }
}

TEST(Framing, BadHeadersAreReportedAndReadingGoesOn) {
  struct Case {
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"Content-Type: x\r\n\r\n", "no Content-Length"},
      {"Content-Length: 12x\r\n\r\n", "bad Content-Length"},
      {"Content-Length: \r\n\r\n", "bad Content-Length"},
      {"Content-Length: 99999999999999999999999\r\n\r\n", "bad Content-Length"},
      {"Content-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n" +
           std::string(kMaxBodyBytes + 1, ' '),
       "message too long"},
      {std::string(kMaxHeaderBytes + 1, 'x'), "header too long"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.error);
    MessageReader reader;
    reader.Feed(k.bytes);
    MessageReader::Item item = reader.Next();
    EXPECT_EQ(item.kind, MessageReader::Kind::kError);
    EXPECT_EQ(item.text, k.error);
    reader.Feed(Frame("{}"));
    EXPECT_EQ(Body(reader), "{}");
    EXPECT_EQ(reader.Next().kind, MessageReader::Kind::kNone);
  }
}

}  // namespace
}  // namespace kova::lsp
