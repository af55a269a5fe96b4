// What only inner calls show: the words' tokens, the history ring, WriteInt.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/io.h"
#include "frontend/frontend.h"
#include "frontend/position.h"
#include "frontend/reserved_words.h"
#include "test_run.h"

namespace kova {
namespace {

using test::TestRun;

// Each word of the table as both lexers read it: written out, by its key,
// with letters after a key of three, and in capitals between apostrophes. A
// directive is carried out (its value taken, the name after it current), tru
// and fal are numbers, and every other word is its token.
TEST(NextToken, ReadsEachWordOfTheTableAsItsToken) {
  for (bool reference : {false, true}) {
    for (const ReservedWord& word : kReservedWordTable) {
      const std::string spelling(word.spelling);
      const std::string key(word.Key());
      std::string capitals = spelling;
      for (char& ch : capitals) ch = static_cast<char>(ch - 'a' + 'A');
      std::vector<std::string> forms = {spelling, key, "'" + capitals + "'"};
      if (key.size() == 3) forms.push_back(key + "zq");
      for (const std::string& form : forms) {
        SCOPED_TRACE(testing::Message() << form << (reference ? ", reference" : ", fast"));
        TestRun run;
        MemoryBlockIo source(form + " 1 X");
        run.c.SourceIo = &source;
        char name[kNameLength];
        run.c.NameBuf = name;
        run.c.Reference = reference;
        run.c.ReaderMask = ReaderMaskFor(run.c);
        NextChar(run.c);
        NextToken(run.c);
        if (word.kind == WordKind::kDirective) {
          EXPECT_EQ(run.c.TokenClass, TK_NAME);
          EXPECT_EQ(word.token == TOK_CON ? run.c.CondFlag : run.c.StrMode, 1);
        } else if (word.kind == WordKind::kBoolean) {
          EXPECT_EQ(run.c.TokenClass, TK_NUMBER);
          EXPECT_EQ(run.c.TokenValue, word.token == TOK_TRU ? -1 : 0);
        } else {
          EXPECT_EQ(run.c.TokenClass, TK_SPECIAL);
          EXPECT_EQ(run.c.TokenCode, word.token);
        }
      }
    }
  }
  // No word: a key of two letters with a letter after it, and "lsr", which
  // is not an operator.
  std::vector<std::string> others = {"lsr"};
  for (const ReservedWord& word : kReservedWordTable)
    if (word.Key().size() == 2) others.push_back(std::string(word.Key()) + "z");
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    TestRun run;
    MemoryBlockIo source(other + " ");
    run.c.SourceIo = &source;
    NextChar(run.c);
    NextToken(run.c);
    EXPECT_EQ(run.c.TokenClass, TK_SPECIAL);
    for (const ReservedWord& word : kReservedWordTable) EXPECT_NE(run.c.TokenCode, word.token) << word.spelling;
  }
}

TEST(HistoryRing, KeepsTheLast255Characters) {
  TestRun run;
  OpenOutput(run.c, HISTORY_DEV);
  for (int i = 1; i <= 300; ++i) WriteChar(run.c, HISTORY_DEV, i);
  OpenInput(run.c, HISTORY_DEV);
  for (int i = 46; i <= 300; ++i) ASSERT_EQ(ReadChar(run.c, HISTORY_DEV), i & 255) << i;
  EXPECT_EQ(ReadChar(run.c, HISTORY_DEV), 26);
  OpenOutput(run.c, HISTORY_DEV);
  OpenInput(run.c, HISTORY_DEV);
  EXPECT_EQ(ReadChar(run.c, HISTORY_DEV), 26);
}

TEST(WriteInt, SignedDecimal) {
  struct Row {
    Word n;
    const char* text;
  };
  const Row rows[] = {{0, "0"}, {-1, "-1"}, {32767, "32767"}, {-32768, "-32768"}, {1000, "1000"}};
  for (const Row& r : rows) {
    TestRun run;
    WriteInt(run.c, CONSOLE_DEV, r.n);
    EXPECT_EQ(run.Console(), r.text);
  }
}

TEST(FileDevice, EndOfFileOnceThenIoError) {
  TestRun run;
  MemoryBlockIo source(std::string(1024, 'x'));
  run.c.SourceIo = &source;
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(ReadChar(run.c, FILE_DEV), 'x');
  EXPECT_EQ(ReadChar(run.c, FILE_DEV), 26);
  EXPECT_THROW(ReadChar(run.c, FILE_DEV), RunEnd);
  EXPECT_EQ(run.c.RunErrorNumber, RTE_IO);
}

TEST(FileDevice, WritesWholeBlocksOnly) {
  TestRun run;
  for (int i = 0; i < 2500; ++i) WriteChar(run.c, FILE_DEV, 'a');
  EXPECT_EQ(run.code.data.size(), 2048u);
  CloseDevice(run.c, FILE_DEV);
  EXPECT_EQ(run.code.data.size(), 2500u);
}

TEST(FileDevice, EchoesWhatIsRead) {
  TestRun run;
  MemoryBlockIo source("abc");
  run.c.SourceIo = &source;
  run.c.EchoDev = CONSOLE_DEV;
  for (int i = 0; i < 4; ++i) ReadChar(run.c, FILE_DEV);
  SyncEcho(run.c);
  EXPECT_EQ(run.Console(), "abc\x1a");
}

TEST(FileDevice, FailedWriteIsIoError) {
  TestRun run;
  run.code.failWrites = true;
  WriteChar(run.c, FILE_DEV, 'a');
  EXPECT_THROW(CloseDevice(run.c, FILE_DEV), RunEnd);
  EXPECT_EQ(run.c.RunErrorNumber, RTE_IO);
}

// Where each token begins, as a source offset: comments and apostrophes are
// blanks before it, and the offsets run on across refills of the buffer.
TEST(NextToken, RecordsWhereTheTokenStarts) {
  const std::string far(70000, ' ');
  struct Row {
    std::string text;
    std::vector<std::int64_t> starts;
  };
  const std::vector<Row> rows = {
      {"beg X", {0, 4, 5}},
      {R"(\\ note)" "\n" "X := 12;", {8, 10, 13, 15, 16}},
      {R"(\ c \X 'BEG' )", {5, 8, 13}},
      {far + "Y", {70000, 70001}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.substr(0, 20));
    TestRun run;
    MemoryBlockIo source(r.text);
    run.c.SourceIo = &source;
    char name[kNameLength];
    run.c.NameBuf = name;
    NextChar(run.c);
    for (std::int64_t start : r.starts) {
      NextToken(run.c);
      EXPECT_EQ(run.c.TokenStart, start);
    }
    EXPECT_EQ(run.c.TokenCode, TOK_EOF);
  }
}

TEST(PositionAt, CountsEachKindOfLineEndOnce) {
  struct Row {
    const char* text;
    std::int64_t offset;
    int line, column;
  };
  const Row rows[] = {
      {"abc", 0, 1, 1},        {"abc", 2, 1, 3},         {"abc", 3, 1, 4},
      {"a\nbc", 3, 2, 2},      {"a\r\nbc", 3, 2, 1},     {"a\r\nbc", 2, 1, 3},
      {"a\rbc", 2, 2, 1},      {"\n\r\r\nx", 4, 4, 1},   {"ab\n", 99, 2, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.text << " @" << r.offset);
    SourcePosition pos = PositionAt(r.text, r.offset);
    EXPECT_EQ(pos.line, r.line);
    EXPECT_EQ(pos.column, r.column);
  }
}

// The three ways to a position agree: a text of line ends of every kind, cut
// into blocks anywhere (a CR LF split between two blocks included), asked at
// every offset from the kept one on.
TEST(LineCounter, AgreesWithPositionAtAcrossBlocks) {
  std::mt19937 random(13);
  const char alphabet[] = {'\r', '\n', 'a', 'b'};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % 4];
    SCOPED_TRACE(testing::Message() << "round " << round);
    const LineStarts starts(text);
    for (std::int64_t at = 0; at <= length + 1; ++at) {
      ASSERT_EQ(starts.At(at), PositionAt(text, at)) << "LineStarts at " << at;
    }

    LineCounter counter;
    std::size_t from = 0;
    std::int64_t keep = 0;
    while (from < text.size()) {
      const std::size_t size = 1 + random() % 7;
      const std::string_view block = std::string_view(text).substr(from, size);
      // As a token's start: it stays, or moves to a byte not yet consumed.
      if (random() % 2 != 0) keep = static_cast<std::int64_t>(from + random() % (size + 1));
      counter.Consume(block, keep);
      from += block.size();
      const std::string_view ahead = std::string_view(text).substr(from);
      if (keep < static_cast<std::int64_t>(from)) {
        ASSERT_EQ(counter.At(keep, ahead), PositionAt(text, keep)) << "kept " << keep;
      }
      for (std::int64_t at = static_cast<std::int64_t>(from); at <= length + 1; ++at) {
        ASSERT_EQ(counter.At(at, ahead), PositionAt(text, at)) << "after " << from << " at " << at;
      }
    }
  }
}

// Blocks of sixteen bytes and more are counted sixteen at a time: CR LF
// pairs across the groups and across blocks, a block that ends in a CR, and
// long lines without a break.
TEST(LineCounter, AgreesWithLineStartsInLongBlocks) {
  std::mt19937 random(15);
  const char alphabet[] = {'\r', '\n', 'a', 'a', 'a'};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 200);
    const int kinds = round % 3 == 0 ? 2 : 5;  // some texts of line ends only
    for (int i = 0; i < length; ++i) text += alphabet[random() % kinds];
    SCOPED_TRACE(testing::Message() << "round " << round);
    const LineStarts starts(text);
    LineCounter counter;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t size = 1 + random() % 48;
      counter.Consume(std::string_view(text).substr(from, size), 0);
      from = std::min(text.size(), from + size);
      const std::string_view ahead = std::string_view(text).substr(from);
      for (std::int64_t at = static_cast<std::int64_t>(from); at <= length; ++at) {
        ASSERT_EQ(counter.At(at, ahead), starts.At(at)) << "after " << from << " at " << at;
      }
    }
  }
}

// Blocks as large as the compiler's, where one place of a group may see a
// line end in each of more groups than a byte can count: texts of nothing but
// line ends, and lines of every length, each asked where the blocks end and
// at its last bytes.
TEST(LineCounter, CountsLargeBlocksOfLineEnds) {
  std::mt19937 random(17);
  std::string mixed;
  while (mixed.size() < 150000) {
    mixed += std::string(random() % 90, 'a');
    mixed += random() % 3 == 0 ? "\r\n" : random() % 2 == 0 ? "\n" : "\r";
  }
  const std::string texts[] = {std::string(70000, '\n'), std::string(70000, '\r'), [] {
                                 std::string pairs;
                                 for (int i = 0; i < 35000; ++i) pairs += "\r\n";
                                 return pairs;
                               }(),
                               mixed};
  for (const std::string& text : texts) {
    const LineStarts starts(text);
    for (std::size_t size : {std::size_t{4096}, std::size_t{65536}, std::size_t{65535}}) {
      SCOPED_TRACE(testing::Message() << "text of " << text.size() << ", blocks of " << size);
      LineCounter counter;
      for (std::size_t from = 0; from < text.size(); from += size) {
        counter.Consume(std::string_view(text).substr(from, size), 0);
        const std::size_t next = std::min(text.size(), from + size);
        const std::string_view ahead = std::string_view(text).substr(next);
        for (std::size_t at : {next, next + 1, next + 2}) {
          if (at > text.size()) continue;
          ASSERT_EQ(counter.At(static_cast<std::int64_t>(at), ahead), starts.At(static_cast<std::int64_t>(at)))
              << "at " << at;
        }
      }
    }
  }
}

// Marks and watched offsets keep their places after their blocks are gone:
// a stack of marks pushed and popped as the text goes by (a mark at the kept
// offset, whose block may be gone already, among them) and slots watched
// anew, all asked after every block.
TEST(LineCounter, KeepsThePlacesOfMarksAndWatchedOffsets) {
  std::mt19937 random(19);
  const char alphabet[] = {'\r', '\n', 'a', 'b'};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 60);
    for (int i = 0; i < length; ++i) text += alphabet[random() % 4];
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << testing::PrintToString(text));

    LineCounter counter;
    std::vector<std::unique_ptr<LineCounter::Mark>> marks;
    std::vector<std::int64_t> marked;
    std::int64_t watched[LineCounter::kWatchSlots] = {-1, -1, -1};
    std::size_t from = 0;
    std::int64_t keep = 0;
    while (from < text.size()) {
      const std::size_t size = std::min<std::size_t>(1 + random() % 7, text.size() - from);
      if (random() % 2 != 0) keep = static_cast<std::int64_t>(from + random() % size);
      // Before the block goes: marks in the order of their offsets, each in
      // the bytes not yet consumed or at the kept offset.
      for (int step = static_cast<int>(random() % 4); step > 0; --step) {
        const std::int64_t lowest = marked.empty() ? 0 : marked.back();
        switch (random() % 4) {
          case 0:
          case 1: {
            std::int64_t offset = static_cast<std::int64_t>(from + random() % size);
            if (random() % 4 == 0) offset = keep;
            if (offset < lowest) break;
            marks.push_back(std::make_unique<LineCounter::Mark>());
            marked.push_back(offset);
            counter.Push(*marks.back(), offset);
            break;
          }
          case 2:
            if (marks.empty()) break;
            counter.Pop(*marks.back());
            marks.pop_back();
            marked.pop_back();
            break;
          default: {
            const int slot = static_cast<int>(random() % LineCounter::kWatchSlots);
            watched[slot] = static_cast<std::int64_t>(from + random() % size);
            counter.Watch(slot, watched[slot]);
          }
        }
      }
      counter.Consume(std::string_view(text).substr(from, size), keep);
      from += size;
      const std::string_view ahead = std::string_view(text).substr(from);
      for (std::int64_t at : marked) ASSERT_EQ(counter.At(at, ahead), PositionAt(text, at)) << "mark " << at;
      for (std::int64_t at : watched) {
        if (at >= 0) {
          ASSERT_EQ(counter.At(at, ahead), PositionAt(text, at)) << "watched " << at;
        }
      }
      if (keep < static_cast<std::int64_t>(from)) {
        ASSERT_EQ(counter.At(keep, ahead), PositionAt(text, keep));
      }
      for (std::int64_t at = static_cast<std::int64_t>(from); at <= length; ++at)
        ASSERT_EQ(counter.At(at, ahead), PositionAt(text, at)) << "after " << from << " at " << at;
    }
    while (!marks.empty()) {
      counter.Pop(*marks.back());
      marks.pop_back();
    }
  }
}

TEST(LineStarts, GivesEachLineWithoutItsEnd) {
  const LineStarts starts("one\r\ntwo\rthree\n\nlast");
  ASSERT_EQ(starts.Lines(), 5);
  const char* lines[] = {"one", "two", "three", "", "last"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(starts.Line(k + 1), lines[k]);
  EXPECT_EQ(starts.Line(6), "");
}

}  // namespace
}  // namespace kova
