// The fast lexer against the reference lexer where its scans look at many
// bytes at once: names of up to sixteen places and longer, runs of blanks,
// and what ends them (a comment, an apostrophe, a line end, the end of the
// source), each moved across the end of the source buffer byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "driver/driver.h"
#include "frontend/position.h"

namespace kova {
namespace {

// Compiles both ways and expects the same status, console, code and line
// for standard error; returns the fast run.
MemoryCompile CompileBothWays(const std::string& source) {
  const MemoryCompile fast = CompileToMemory(source);
  const MemoryCompile reference = CompileToMemory(source, {.reference = true});
  EXPECT_EQ(fast.status, reference.status);
  EXPECT_EQ(fast.console, reference.console);
  EXPECT_EQ(fast.code, reference.code);
  EXPECT_EQ(fast.diagnostics, reference.diagnostics);
  return fast;
}

// Blanks that put `body` at `shift` bytes before the end of the first buffer.
std::string AtBufferEnd(const std::string& head, const std::string& body, int shift) {
  return head + std::string(kInBufferSize - head.size() - static_cast<std::size_t>(shift), ' ') + body;
}

const std::string kHead = "int Abcdefghijklmnopqrst, B, X_9, _Qz, Y0123456789abcde;\r\n";

TEST(LexerForms, NamesAndBlanksAcrossTheBufferEnd) {
  // Names of 1, 3, 15, 16, 17 and 20 places; a name that goes on past its
  // sixteenth place is the same name; blank runs of 1 to 40 with tabs, a
  // comment and apostrophes (folding: capitals read as small letters, so the
  // names in it begin with "_"); words of two to five letters, one of them a
  // value, and a comment right after one.
  const std::string body =
      "beg\r\n"
      "  X_9 := B+Abcdefghijklmnopqrst;\tB:=Y0123456789abcde;\r\n"
      "\t\t                    B := X_9\\ note \\+1;Abcdefghijklmnopqrstuvw := B;\r\n"
      "'  _QZ := _qz + 1 '  ;\r"
      "  B := B     *     B\\\\ rest of the line\n"
      "                                        ;Y0123456789abcdeF:=B;\r\n"
      "if B>2 then\\x\\B:=1 else'_Qz := 2';whi tru do exit\r\n"
      "end";
  for (int shift = 0; shift <= static_cast<int>(body.size()) + 1; ++shift) {
    SCOPED_TRACE(testing::Message() << "body " << shift << " bytes before the buffer's end");
    for (const char* end : {"", "\r\n", " ", "\\\\"}) {
      const MemoryCompile run = CompileBothWays(AtBufferEnd(kHead, body, shift) + end);
      EXPECT_EQ(run.status, 0) << run.console;
    }
  }
}

// A compile error names the token's line and column: the line ends counted
// across the buffer's end, and a CR LF cut by it, give what the whole text
// gives.
TEST(LexerForms, ErrorPositionsAcrossTheBufferEnd) {
  const std::string body = "beg\r\n B := 1;\r\r\n\n\r\n   B := Undeclaredname123456 + 1\r\nend";
  const std::string name = "Undeclaredname123456";
  for (int shift = 0; shift <= static_cast<int>(body.size()); ++shift) {
    SCOPED_TRACE(testing::Message() << "body " << shift << " bytes before the buffer's end");
    const std::string source = AtBufferEnd(kHead, body, shift);
    const MemoryCompile run = CompileBothWays(source);
    EXPECT_EQ(run.status, 4);
    const SourcePosition at = LineStarts(source).At(static_cast<std::int64_t>(source.find(name)));
    EXPECT_EQ(run.diagnostics, "NAME.KOV:" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                                   ": error: UNDECLARED NAME (error 10)\n");
  }
}

}  // namespace
}  // namespace kova
