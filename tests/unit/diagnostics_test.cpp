// Standard error after a compile error: the error line, then a note where
// the thing began that the end of the source left open, and a hint where the
// source shows a habit of C, Pascal or BASIC. Each source is compiled four
// ways (fast and reference forms, with and without the listing) and with CR LF
// line ends: the lines must not change.
#include <gtest/gtest.h>

#include <string>

#include "context.h"
#include "driver/driver.h"
#include "frontend/position.h"

namespace kova {
namespace {

std::string CrLf(const std::string& text) {
  std::string out;
  for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

// The lines kova writes for `source`, the same each way it is compiled.
std::string Lines(const std::string& source) {
  const MemoryCompile fast = CompileToMemory(source);
  EXPECT_EQ(fast.status, kStatusCompileError) << fast.console;
  for (bool listing : {false, true}) {
    for (bool reference : {false, true}) {
      SCOPED_TRACE(testing::Message() << "listing " << listing << ", reference " << reference);
      EXPECT_EQ(CompileToMemory(source, {.listing = listing, .reference = reference}).diagnostics, fast.diagnostics);
    }
  }
  EXPECT_EQ(CompileToMemory(CrLf(source)).diagnostics, fast.diagnostics) << "with CR LF";
  return fast.diagnostics;
}

struct Row {
  const char* source;
  const char* error;  // the line after "NAME.KOV:"
  const char* more;   // the note or hint line after "NAME.KOV:", or "" for none
};

void Check(const Row& row) {
  SCOPED_TRACE(row.source);
  std::string want = std::string("NAME.KOV:") + row.error + "\n";
  if (*row.more != '\0') want += std::string("NAME.KOV:") + row.more + "\n";
  EXPECT_EQ(Lines(row.source), want);
}

// The note names the innermost thing left open, where it began: the quote of
// a string, the opener of a list as written, the "con" that skipped the rest,
// a comment that ran to the end after the last token, an apostrophe that left
// case folding on. The error itself stands where it was found, at the end.
TEST(Notes, WhereWhatTheEndLeftOpenBegan) {
  const Row rows[] = {
      {"integer A;\nA := \"ABC\n", "3:1: error: EOF INSIDE STRING (error 63)", "2:6: note: the string began here"},
      // In a table, and in text that "con 0" skips, which is still read.
      {"integer T;\nT := [1, \"ab", "2:13: error: EOF INSIDE STRING (error 63)", "2:10: note: the string began here"},
      {"con 0; \"abc\n", "2:1: error: EOF INSIDE STRING (error 63)", "1:8: note: the string began here"},
      // After "^" the end is found inside the string as well.
      {"integer A;\nA := \"AB^", "2:10: error: EOF INSIDE STRING (error 63)", "2:6: note: the string began here"},
      {"integer T;\nbegin\n  T := 1;\n", "4:1: error: EOF INSIDE BLOCK (error 62)", "2:1: note: this begin has no end"},
      {"int T; beg T := 1", "1:18: error: EOF INSIDE BLOCK (error 62)", "1:8: note: this beg has no end"},
      // The innermost list: "end" closed the inner one, or the "[", which
      // either closer ends.
      {"integer T;\nbeg\n  while T do begin\n    T := 0\n", "5:1: error: EOF INSIDE BLOCK (error 62)",
       "3:14: note: this begin has no end"},
      {"integer T;\n[ T := 1;\n  if T then beg T := 2 end\n", "4:1: error: EOF INSIDE BLOCK (error 62)",
       "2:1: note: this [ has no ]"},
      {"integer T;\nbegin\n  [ T := 1;\n  T := 2 end\n", "5:1: error: EOF INSIDE BLOCK (error 62)",
       "2:1: note: this begin has no end"},
      // Written in capitals between apostrophes, named in small letters.
      {"'INTEGER _T;\nBEGIN _T := 1'\n", "3:1: error: EOF INSIDE BLOCK (error 62)", "2:1: note: this begin has no end"},
      // The list's end is in the skipped text: the first "con 0" of the skip
      // is named, not a later one inside it.
      {"integer T;\nbegin\n  con 0;\n  T := 1\n  con 0;\nend\n", "7:1: error: EOF INSIDE BLOCK (error 62)",
       "3:3: note: this con skipped the rest of the file"},
      // The "[" of the innermost table left open, in a statement list too,
      // and when a comment took its "]"; a table closed before the end is
      // not named, and neither is one whose "]" is missing before an item.
      {"integer T;\nT := [1, 2\n", "3:1: error: ] EXPECTED (error 50)", "2:6: note: the table began here"},
      {"integer T;\nT := [1, [2, 3], [4,\n 5", "3:3: error: ] EXPECTED (error 50)", "2:18: note: the table began here"},
      {"integer T;\n[ T := [1, 2\n", "3:1: error: ] EXPECTED (error 50)", "2:8: note: the table began here"},
      {"integer T;\nT := [1, 2 \\ ]", "2:15: error: ] EXPECTED (error 50)", "2:6: note: the table began here"},
      {"integer T;\nbegin T := [1, [2]]\n", "3:1: error: EOF INSIDE BLOCK (error 62)", "2:1: note: this begin has no end"},
      {"int T; T := [1, 2 3]", "1:19: error: ] EXPECTED (error 50)", ""},
      {"integer T;\nif T \\ then T := 1\n", "3:1: error: THEN EXPECTED (error 22)", "2:6: note: the comment began here"},
      {"integer X;\nX := 1 + \\ 2", "2:13: error: ILLEGAL FACTOR (error 26)", "2:10: note: the comment began here"},
      {"integer T;\nrepeat T := 1 'UNTIL\n", "3:1: error: ILLEGAL FACTOR (error 26)",
       "2:15: note: the case folding began here"},
      // Nothing open: a closed comment, a comment before the last token, a
      // skip that a later "con" ended, folding switched off again.
      {"integer T;\nif T \\ x \\\n", "3:1: error: THEN EXPECTED (error 22)", ""},
      {"integer T;\nif \\ x\nT\n", "4:1: error: THEN EXPECTED (error 22)", ""},
      {"integer T;\nbegin con 0; T := 1; con 1; T := 2\n", "3:1: error: EOF INSIDE BLOCK (error 62)",
       "2:1: note: this begin has no end"},
      {"integer T;\nrepeat T := 1 'UNTIL'\n", "3:1: error: ILLEGAL FACTOR (error 26)", ""},
      {"int X", "1:6: error: ; EXPECTED (error 41)", ""},
  };
  for (const Row& row : rows) Check(row);
}

// Each hint from a program of examples/ with one token written as another
// language writes it; the hint stands where the habit shows.
TEST(Hints, HabitsOfOtherLanguages) {
  const Row rows[] = {
      // Names in small letters: in a declaration, at the start of a
      // statement, as an operand, after "for".
      {"integer count;\n", "1:9: error: NAME EXPECTED (error 45)",
       "1:9: hint: names begin with a capital letter or _: Count (a word in small letters is a reserved word)"},
      {"int i = 0;\n", "1:5: error: NAME EXPECTED (error 45)",
       "1:5: hint: names begin with a capital letter or _: I (a word in small letters is a reserved word)"},
      {"integer Count;\ncount := 1\n", "2:1: error: ILLEGAL START OF STATEMENT (error 20)",
       "2:1: hint: names begin with a capital letter or _: Count (a word in small letters is a reserved word)"},
      {"integer X;\nX := total_1 + 1\n", "2:6: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: names begin with a capital letter or _: Total_1 (a word in small letters is a reserved word)"},
      {"integer I;\nfor i := 1 to 3 do ;\n", "2:5: error: INTEGER EXPECTED (error 33)",
       "2:5: hint: names begin with a capital letter or _: I (a word in small letters is a reserved word)"},
      // Reserved words in capitals.
      {"BEGIN END\n", "1:1: error: UNDECLARED NAME (error 10)",
       "1:1: hint: reserved words are written in small letters: begin (capitals only between apostrophes)"},
      {"INTEGER I;\n", "1:1: error: UNDECLARED NAME (error 10)",
       "1:1: hint: reserved words are written in small letters: integer (capitals only between apostrophes)"},
      // Comparisons and logic of C, Pascal and BASIC.
      {"integer A;\nif A == 1 then A := 2\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: KOVA compares with a single =: A = B"},
      {"integer A;\nif A <> 1 then A := 2\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: KOVA writes not equal as #: A # B"},
      {"integer A;\nif A != 1 then A := 2\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: KOVA writes not equal as #: A # B"},
      {"integer A;\nif A && 1 then A := 2\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: and is a single & (or the word and): A & B"},
      {"integer A;\nif A || 1 then A := 2\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: or is written ! or the word or: A ! B (| is exclusive or)"},
      {"integer A;\nif !A then A := 2\n", "2:4: error: ILLEGAL FACTOR (error 26)",
       "2:4: hint: not is written ~ or the word not: ~A (! is or)"},
      {"integer A;\nif A := 1 then A := 2\n", "2:6: error: THEN EXPECTED (error 22)",
       "2:6: hint: = compares; := assigns, at the start of a statement"},
      // Arithmetic: no remainder operator, "/" divides.
      {"integer A;\nA := A mod 3\n", "2:8: error: EOF EXPECTED (error 61)",
       "2:8: hint: KOVA has no mod: A - A / B * B is the remainder of A / B"},
      {"integer A;\nA := A % 3\n", "2:8: error: EOF EXPECTED (error 61)",
       "2:8: hint: % begins a number in base 2; the remainder of A / B is A - A / B * B"},
      {"integer A;\nbegin A := A div 3 end\n", "2:14: error: ; EXPECTED (error 41)",
       "2:14: hint: integer division is written /: A / B"},
      {"integer I;\nI := 0x1F\n", "2:7: error: EOF EXPECTED (error 61)",
       "2:6: hint: hexadecimal numbers are written with $: $1F"},
      // Assignment.
      {"integer A;\nA = 1\n", "2:3: error: BAD ASSIGNMENT (error 21)", "2:3: hint: assignment is written :=; = compares"},
      {"integer I;\nfor I = 1 to 3 do ;\n", "2:7: error: BAD ASSIGNMENT (error 21)",
       "2:7: hint: assignment is written :=; = compares"},
      {"integer Total;\nTotal += 1\n", "2:7: error: BAD ASSIGNMENT (error 21)",
       "2:7: hint: KOVA has no ++, --, += or -=: write Total := Total + 1"},
      {"integer I;\nI--\n", "2:2: error: BAD ASSIGNMENT (error 21)",
       "2:2: hint: KOVA has no ++, --, += or -=: write I := I - 1"},
      // Declarations.
      {"define N := 3;\n", "1:10: error: ; EXPECTED (error 41)",
       "1:10: hint: define gives a constant its value with =, not :="},
      {"integer I := 0;\n", "1:11: error: ; EXPECTED (error 41)",
       "1:11: hint: variables are declared without a value: give one with := in a statement"},
      {"char C = 0;\n", "1:8: error: ; EXPECTED (error 41)",
       "1:8: hint: variables are declared without a value: give one with := in a statement"},
      {"var I: integer;\n", "1:1: error: ILLEGAL START OF STATEMENT (error 20)",
       "1:1: hint: variables are declared by their type, without var: integer I;"},
      // Statements.
      {"integer A;\nA := 1;\nA := 2\n", "3:1: error: EOF EXPECTED (error 61)",
       "3:1: hint: the main program is one statement: put several between begin and end"},
      {"integer A;\nbegin if A then A := 1; else A := 2 end\n", "2:25: error: STATEMENT STARTING WITH ELSE (error 52)",
       "2:23: hint: no ; before else: in KOVA a ; never stands right before else"},
      {"integer A;\ncase A of 1: A := 1; other A := 2\n", "2:22: error: ILLEGAL FACTOR (error 26)",
       "2:20: hint: no ; before other: in KOVA a ; never stands right before other"},
      {"integer I;\nif I = 1 then I := 2 elseif I = 3 then I := 4\n", "2:31: error: BAD ASSIGNMENT (error 21)",
       "2:31: hint: KOVA has no elseif: write else if"},
      {"integer C;\nbegin while C < 3 do C := C + 1 wend end\n", "2:33: error: ; EXPECTED (error 41)",
       "2:33: hint: KOVA needs no wend: if, while and for take one statement; put several between begin and end"},
      {"integer C;\nif C < 3 then C := C + 1 endif\n", "2:26: error: EOF EXPECTED (error 61)",
       "2:26: hint: KOVA needs no endif: if, while and for take one statement; put several between begin and end"},
      {"integer C;\nbegin if C < 3 then C := C + 1 endif end\n", "2:38: error: EOF EXPECTED (error 61)",
       "2:32: hint: KOVA reads endif as end, which closes a statement list: if, while and for need no closing word"},
      {"integer I;\nbegin I := 1 end.\n", "2:17: error: EOF EXPECTED (error 61)",
       "2:17: hint: no full stop after the program's last end"},
      // Comments of C and Pascal, and quotes of C and Pascal.
      {"integer A;\n// set A\nA := 1\n", "2:1: error: ILLEGAL START OF STATEMENT (error 20)",
       "2:1: hint: comments are written \\\\ to the end of the line, or between backslashes: \\ like this \\"},
      {"integer A;\nA := 1 /* one */\n", "2:9: error: ILLEGAL FACTOR (error 26)",
       "2:8: hint: comments are written \\\\ to the end of the line, or between backslashes: \\ like this \\"},
      {"integer A;\nbegin A := 1; { one } end\n", "2:15: error: ILLEGAL START OF STATEMENT (error 20)",
       "2:15: hint: comments are written \\\\ to the end of the line, or between backslashes: \\ like this \\"},
      {"integer A;\n(* one *) A := 1\n", "2:1: error: ILLEGAL START OF STATEMENT (error 20)",
       "2:1: hint: comments are written \\\\ to the end of the line, or between backslashes: \\ like this \\"},
      {"integer C;\nC := 'a'\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: a character is written ^A and a string \"ABC\"; an apostrophe switches case folding"},
      {"code Puts(S) = 12;\nPuts('HELLO')\n", "2:7: error: ILLEGAL FACTOR (error 26)",
       "2:6: hint: a character is written ^A and a string \"ABC\"; an apostrophe switches case folding"},
  };
  for (const Row& row : rows) Check(row);
}

// Errors that show no habit get no hint, whatever their token looks like.
TEST(Hints, NoneWhereTheSourceShowsNoHabit) {
  const Row rows[] = {
      {"integer A;\nbegin A := 1\n A := 2 end\n", "3:2: error: ; EXPECTED (error 41)", ""},
      {"integer A;\nbegin B := 1 end\n", "2:7: error: UNDECLARED NAME (error 10)", ""},
      {"int 5;\n", "1:5: error: NAME EXPECTED (error 45)", ""},
      // A second constant of the list, then a ";" left out before the
      // statement; a ")" left out before ":=".
      {"def A = 1 B := 2\n", "1:13: error: ; EXPECTED (error 41)", ""},
      {"por(3 := 1\n", "1:7: error: ) EXPECTED (error 44)", ""},
      // A second ";", and a declaration after the statement.
      {";;\n", "1:2: error: EOF EXPECTED (error 61)", ""},
      {"integer A;\nA := 1;\ninteger B;\n", "3:1: error: EOF EXPECTED (error 61)", ""},
      // The words of a comment whose backslash is missing; a condition whose
      // "if" is missing.
      {"integer A;\nbegin\n  A := 1;\n  set A to one\nend\n", "4:3: error: ILLEGAL START OF STATEMENT (error 20)", ""},
      {"integer N;\nN = 0 then N := 1\n", "2:3: error: BAD ASSIGNMENT (error 21)", ""},
      // Empty parentheses may as well lack an argument; a name that is no
      // reserved word in capitals.
      {"code Putn(N) = 3;\nPutn()\n", "2:6: error: ILLEGAL FACTOR (error 26)", ""},
      {"integer From;\nFrom := To\n", "2:9: error: UNDECLARED NAME (error 10)", ""},
      {"integer A;\nA := 1 -> 2\n", "2:10: error: > EXPECTED (error 38)", ""},
  };
  for (const Row& row : rows) Check(row);
}

// The beginnings are marked while their bytes are at hand: a source longer
// than the compiler's buffer, whose end comes blocks after the beginning.
TEST(Notes, BeginningsBlocksBeforeTheEnd) {
  const std::string lines(20000, '\n');
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "  T := 1;\n";  // 100000 bytes, 10000 lines
  const Row rows[] = {
      {"integer T;\nbegin\n", "10003:1: error: EOF INSIDE BLOCK (error 62)", "2:1: note: this begin has no end"},
      {"integer T;\nbegin\n  con 0;\n", "10004:1: error: EOF INSIDE BLOCK (error 62)",
       "3:3: note: this con skipped the rest of the file"},
  };
  for (const Row& row : rows) Check({(std::string(row.source) + body).c_str(), row.error, row.more});
  Check({("integer T;\nrepeat T := 1 'UNTIL" + lines).c_str(), "20002:1: error: ILLEGAL FACTOR (error 26)",
         "2:15: note: the case folding began here"});
  Check({("integer T;\nif T \\ " + std::string(70000, 'x') + "\n").c_str(),
         "3:1: error: THEN EXPECTED (error 22)", "2:6: note: the comment began here"});
  Check({("integer A;\nA := \"" + std::string(70000, 'a')).c_str(), "2:70007: error: EOF INSIDE STRING (error 63)",
         "2:6: note: the string began here"});
  Check({("integer T;\nT := [1," + lines + "2").c_str(), "20002:2: error: ] EXPECTED (error 50)",
         "2:6: note: the table began here"});
}

// Each beginning moved across the end of the first buffer byte by byte: the
// note names its place as the whole text does, the same through both lexers.
// A list's opener is named as written while its bytes and the one after it
// are in the buffer at once; when the opener ends the buffer they are gone,
// and its three letters stand for it.
TEST(Notes, BeginningsAcrossTheBufferEnd) {
  struct Case {
    const char* head;
    const char* body;  // begins with what the note names
    const char* note;
  };
  const Case cases[] = {
      {"integer T;\n", "begin T := 1", "this begin has no end"},
      {"integer T;\nbegin\n", "con 0; T := 1 end", "this con skipped the rest of the file"},
      {"integer T;\nif T ", "\\ then T := 1", "the comment began here"},
      {"integer T;\nrepeat T := 1 ", "'UNTIL", "the case folding began here"},
      {"integer A;\nA := ", "\"abc", "the string began here"},
      {"integer T;\nT := ", "[1, 2", "the table began here"},
  };
  for (const Case& k : cases) {
    const std::string body = k.body;
    for (int shift = 0; shift <= static_cast<int>(body.size()) + 1; ++shift) {
      SCOPED_TRACE(testing::Message() << k.body << ", " << shift << " bytes before the buffer's end");
      const std::string head = k.head;
      const std::string source = head + std::string(kInBufferSize - head.size() - static_cast<std::size_t>(shift), ' ') + body;
      const std::int64_t at = static_cast<std::int64_t>(source.size() - body.size());
      const MemoryCompile fast = CompileToMemory(source);
      EXPECT_EQ(CompileToMemory(source, {.reference = true}).diagnostics, fast.diagnostics);
      const SourcePosition where = LineStarts(source).At(at);
      std::string note = k.note;
      if (note == "this begin has no end" && at < kInBufferSize && at + 5 >= kInBufferSize) note = "this beg has no end";
      const std::string line = "NAME.KOV:" + std::to_string(where.line) + ":" + std::to_string(where.column) + ": note: " + note + "\n";
      EXPECT_NE(fast.diagnostics.find(line), std::string::npos) << fast.diagnostics;
    }
  }
}

}  // namespace
}  // namespace kova
