// The one compile-error report: the recent source text, then the number and
// its message. The first error ends the run.
#include "frontend/frontend.h"

namespace kova {

namespace {

struct Message {
  int number;
  const char* text;
};

constexpr Message kMessages[] = {
    {1, "TOO MANY VARIABLES"},
    {3, "TOO MANY NAMES"},
    {4, "TOO MANY QUITS"},
    {5, "PROCEDURES NESTED TOO DEEP"},
    {6, "OUT OF RANGE"},
    {7, "OUT OF RANGE"},
    {10, "UNDECLARED NAME"},
    {11, "NAME ALREADY DECLARED"},
    {20, "ILLEGAL START OF STATEMENT"},
    {21, "BAD ASSIGNMENT"},
    {22, "THEN EXPECTED"},
    {23, "DO EXPECTED"},
    {24, "TO/DOWNTO EXPECTED"},
    {26, "ILLEGAL FACTOR"},
    {27, "STATEMENT STARTING WITH CONSTANT "},
    {28, "UNTIL EXPECTED"},
    {29, "OTHER EXPECTED"},
    {30, "ELSE EXPECTED"},
    {33, "INTEGER EXPECTED"},
    {38, "> EXPECTED"},
    {39, "( EXPECTED"},
    {40, "= EXPECTED"},
    {41, "; EXPECTED"},
    {42, "BAD CONSTANT"},
    {43, "VARIABLE EXPECTED"},
    {44, ") EXPECTED"},
    {45, "NAME EXPECTED"},
    {48, "OF EXPECTED"},
    {49, ": EXPECTED"},
    {50, "] EXPECTED"},
    {51, "NO ARGS DECLARED"},
    {52, "STATEMENT STARTING WITH ELSE"},
    {53, "STATEMENT STARTING WITH OTHER"},
    {60, "UNRESOLVED QUITS"},
    {61, "EOF EXPECTED"},
    {62, "EOF INSIDE BLOCK"},
    {63, "EOF INSIDE STRING"},
    {65, "FPROC & PROC NOT SAME LEVEL"},
    {66, "UNRESOLVED FPROC"},
    {73, "DIVIDE BY ZERO"},
};

}  // namespace

const char* MessageText(int number) {
  for (const Message& m : kMessages)
    if (m.number == number) return m.text;
  return "?";
}

void Error(Context& c, int number) {
  // Held-back code blocks go out first: a failing device ends the run with
  // its I/O error as it would have when the block filled.
  SyncCode(c);
  // Where to point a reader: the token at which the error was found, or for
  // an error inside a token or at the end, the character where it was found.
  c.ErrorNumber = number;
  bool atEnd = c.TokenClass == TK_SPECIAL && c.TokenCode == TOK_EOF;
  c.ErrorOffset = (number == 38 || number == 63 || atEnd) ? CurrentOffset(c) : c.TokenStart;
  // Taken now, while the marks of the open statement lists stand.
  if (number == 63 || atEnd) NoteTheCause(c, number);
  SyncEcho(c);
  WriteNewline(c, CONSOLE_DEV);
  if (c.EchoDev == HISTORY_DEV) {
    OpenInput(c, HISTORY_DEV);
    for (int ch = ReadChar(c, HISTORY_DEV); ch != 26; ch = ReadChar(c, HISTORY_DEV))
      WriteChar(c, CONSOLE_DEV, ch);
    WriteNewline(c, CONSOLE_DEV);
  }
  WriteNewline(c, CONSOLE_DEV);
  WriteText(c, CONSOLE_DEV, "***** ERROR ");
  WriteInt(c, CONSOLE_DEV, static_cast<Word>(number));
  WriteText(c, CONSOLE_DEV, ": ");
  WriteText(c, CONSOLE_DEV, MessageText(number));
  WriteText(c, CONSOLE_DEV, " *****");
  WriteNewline(c, CONSOLE_DEV);
  CloseDevice(c, c.EchoDev);
  c.CompileFailed = true;
  EndRun(c);
}

}  // namespace kova
