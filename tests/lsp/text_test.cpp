// Positions and framing: the server's lines and columns are the compiler's,
// counted in the units the protocol asks for, and messages come whole out
// of bytes that arrive in any pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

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
      // The lines that hovers name are the compiler's, the split one too.
      EXPECT_EQ(lines.Place(offset), PositionAt(text, offset));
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


// What a reader gives for a stream fed in the pieces `cuts` makes, errors
// written as "!" and their text.
std::vector<std::string> Items(std::string_view stream, const std::vector<std::size_t>& cuts) {
  MessageReader reader;
  std::vector<std::string> got;
  std::size_t at = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::size_t end = i < cuts.size() ? cuts[i] : stream.size();
    reader.Feed(stream.substr(at, end - at));
    at = end;
    for (MessageReader::Item item = reader.Next(); item.kind != MessageReader::Kind::kNone; item = reader.Next())
      got.push_back(item.kind == MessageReader::Kind::kError ? "!" + item.text : item.text);
  }
  return got;
}

TEST(Framing, ReadsOnAfterABadMessage) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"a length too small", "Content-Length: 5\r\n\r\n{\"a\":1}" + Frame("[1]") + Frame("[2]"),
       {"{\"a\":", "!no Content-Length", "[1]", "[2]"}},
      {"a length too small, the next header in another case",
       "Content-Length: 3\r\n\r\n[10]content-LENGTH: 3\r\n\r\n[1]" + Frame("[2]"),
       {"[10", "!no Content-Length", "[1]", "[2]"}},
      {"garbage between messages", Frame("[1]") + "garbage\r\n\r\nmore" + Frame("[2]") + "\r\n" + Frame("[3]"),
       {"[1]", "!no Content-Length", "[2]", "[3]"}},
      {"garbage with no blank line", Frame("[1]") + "garbage" + Frame("[2]"), {"[1]", "!no Content-Length", "[2]"}},
      {"a bad length, its body passed over", "Content-Length: x\r\n\r\n[0]" + Frame("[1]"),
       {"!bad Content-Length", "[1]"}},
      {"a length too large, its body dropped",
       "Content-Length: " + std::to_string(kMaxBodyBytes + 3) + "\r\n\r\n" + std::string(kMaxBodyBytes + 3, '[') +
           Frame("[1]"),
       {"!message too long", "[1]"}},
      {"a header without an end", std::string(kMaxHeaderBytes + 100, 'x') + Frame("[1]"),
       {"!header too long", "[1]"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Items(k.stream, {}), k.items);
    // Split in two at every byte of its start (the headers), and in pieces
    // of each small size.
    const std::size_t edge = std::min<std::size_t>(k.stream.size(), 120);
    for (std::size_t cut = 1; cut < edge; ++cut) EXPECT_EQ(Items(k.stream, {cut}), k.items) << "cut at " << cut;
    if (k.stream.size() > 100000) continue;
    for (std::size_t piece : {1, 2, 3, 7}) {
      std::vector<std::size_t> cuts;
      for (std::size_t at = piece; at < k.stream.size(); at += piece) cuts.push_back(at);
      EXPECT_EQ(Items(k.stream, cuts), k.items) << "pieces of " << piece;
    }
  }
}

TEST(Framing, WhatIsSkippedIsNotHeld) {
  // A body too long, and then a stretch of garbage, each coming in reads of
  // 64 KB: the reader holds at most about one read.
  const std::size_t read = 65536;
  const std::size_t bound = read + kMaxHeaderBytes;
  MessageReader reader;
  auto feed = [&](std::string_view bytes) {
    std::size_t errors = 0;
    for (std::size_t at = 0; at < bytes.size(); at += read) {
      reader.Feed(bytes.substr(at, read));
      EXPECT_LE(reader.Held(), bound);
      for (MessageReader::Item item = reader.Next(); item.kind != MessageReader::Kind::kNone; item = reader.Next()) {
        EXPECT_EQ(item.kind, MessageReader::Kind::kError);
        ++errors;
      }
      EXPECT_LE(reader.Held(), bound);
    }
    return errors;
  };
  const std::uint64_t length = kMaxBodyBytes * 2;
  EXPECT_EQ(feed("Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(read - 30, ' ')), 1u);
  const std::string chunk(read, '{');
  for (std::uint64_t left = length - (read - 30) - 30; left > read; left -= read) feed(chunk);
  EXPECT_EQ(reader.Held(), 0u);
  std::string garbage;
  for (int i = 0; i < 4000; ++i) garbage += "Content-Type: x\r\n\r\n" + std::string(200, 'c');
  reader = MessageReader();
  EXPECT_GE(feed(garbage), 1u);
}

// Where a position falls, found the plain way: walk the lines from the start.
std::size_t PlainOffset(const std::string& t, Position p, Encoding encoding) {
  if (p.line < 0) return 0;
  std::size_t i = 0;
  for (std::int64_t line = 0; line < p.line; ++line) {
    while (i < t.size() && t[i] != '\r' && t[i] != '\n') ++i;
    if (i == t.size()) return t.size();
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    ++i;
  }
  std::size_t end = i;
  while (end < t.size() && t[end] != '\r' && t[end] != '\n') ++end;
  std::int64_t units = 0;
  while (i < end && units < p.character) {
    unsigned char b = static_cast<unsigned char>(t[i++]);
    if (encoding == Encoding::kUtf8) {
      ++units;
      continue;
    }
    units += b >= 0xF0 ? 2 : 1;
    while (i < end && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

TEST(TextEditor, EditsAgreeWithPlainReplacement) {
  // Pieces that make line ends of each kind, CR LF split and joined by
  // edits, and characters of two, three and four bytes.
  const std::string pieces[] = {"a", "b", "\r", "\n", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "  "};
  std::mt19937 random(7);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  auto some = [&](std::size_t most) {
    std::string s;
    for (std::size_t n = pick(most + 1); n > 0; --n) s += pieces[pick(std::size(pieces))];
    return s;
  };
  for (Encoding encoding : {Encoding::kUtf16, Encoding::kUtf8}) {
    for (int round = 0; round < 300; ++round) {
      std::string plain = some(30);
      TextEditor editor(plain, encoding);
      for (int edit = 0; edit < 40; ++edit) {
        const Position from{static_cast<std::int64_t>(pick(12)) - 1, static_cast<std::int64_t>(pick(10)) - 1};
        const Position to{static_cast<std::int64_t>(pick(12)) - 1, static_cast<std::int64_t>(pick(10)) - 1};
        const std::string with = some(edit % 5 == 0 ? 12 : 3);
        const std::string before = plain;
        std::size_t a = PlainOffset(plain, from, encoding);
        std::size_t b = PlainOffset(plain, to, encoding);
        if (b < a) std::swap(a, b);
        plain.replace(a, b - a, with);
        editor.Replace(from, to, with);
        ASSERT_EQ(editor.Text(), plain) << "round " << round << ", edit " << edit << " of "
                                        << ::testing::PrintToString(before) << " at " << from.line << ":"
                                        << from.character << "-" << to.line << ":" << to.character << " with "
                                        << ::testing::PrintToString(with);
        ASSERT_EQ(editor.Size(), plain.size());
      }
    }
  }
}

}  // namespace
}  // namespace kova::lsp
