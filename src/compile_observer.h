// What the compiler tells about a program while it compiles it, for the tools
// that point into the source: the source map behind kic's source lines, the
// debugger's names and frames, the language server's declarations and uses.
//
// Plain values only: a listener learns nothing of the compiler's tables, and
// the compiler reads nothing back, so with a listener or without one the code
// file and the console are the same bytes. Offsets are byte offsets into the
// source; frontend/position.h turns them into lines and columns.
//
// Attach one with CompileToMemory (driver/driver.h), or set Context::Observer
// before a compilation. A listener must not throw.
#pragma once

#include <cstdint>
#include <string_view>

namespace kova {

inline constexpr std::int64_t kNoOrigin = -1;

// What a name stands for. The numbers are those of the symbol table, which a
// listing and the hover texts show.
enum class NameKind : std::uint8_t {
  kCharVariable = 1,     // a byte, or an array or string of bytes: value is its frame offset
  kIntegerVariable = 2,  // a word or an array of words: value is its frame offset
  kConstant = 3,         // value is the constant
  kProcedure = 4,        // a routine with a frame: value is its entry
  kForward = 5,          // declared ahead and not defined yet: value is its stub
  kFrameless = 6,        // a routine that needs no frame: value is its entry
  kIntrinsic = 7,        // a code routine: value is 64 + its number
  kExternal = 8,         // an external routine: value is its number
};

inline bool IsVariableKind(NameKind kind) {
  return kind == NameKind::kCharVariable || kind == NameKind::kIntegerVariable;
}
inline bool IsRoutineKind(NameKind kind) { return kind >= NameKind::kProcedure; }

// One name as the table holds it at the moment of the report. Its kind and
// value may still change after it is declared (a constant gets its value, a
// forward declaration its body, a routine gives up its frame): Closed tells
// the final ones.
struct NameState {
  int slot = 0;           // the same for every report of this entry
  std::string_view name;  // capitals, 16 at most; valid during the call only
  NameKind kind = NameKind::kIntegerVariable;
  int level = 0;
  std::int16_t value = 0;
};

// A procedure ("pro") or function ("fun") definition whose name was read.
struct RoutineStart {
  NameState routine;  // its entry: new, or the forward declaration it completes
  bool function = false;
  std::int64_t keywordOffset = kNoOrigin;  // its reserved word
  std::int64_t nameOffset = kNoOrigin;     // its name in the definition
  int level = 0;            // of the block it is declared in; its own is two deeper
  std::uint16_t entry = 0;  // its first instruction
};

// A definition's closing ";" was read; its block's names were Closed just
// before.
struct RoutineEnd {
  NameState routine;
  bool function = false;
  std::int64_t nameOffset = kNoOrigin;
  std::int64_t endOffset = kNoOrigin;  // just after the ";"
  int level = 0;
  // Its code, nested routines included: [entry, end). A forward declaration's
  // stub, a jump to the entry, lies elsewhere.
  std::uint16_t entry = 0;
  std::uint16_t end = 0;
};

struct CompileEnd {
  std::uint16_t codeEnd = 0;  // the location after the last instruction
  int errorNumber = 0;        // a compile error's number, or 0
  std::int64_t errorOffset = kNoOrigin;
  // With an error found at the end of the source: where the thing began that
  // the end left open, and what kova's note says of it ("this beg has no
  // end"). With an error that shows a habit of another language: where, and
  // kova's hint. The texts are valid during the call only.
  std::int64_t noteOffset = kNoOrigin;
  std::string_view note;
  std::int64_t hintOffset = kNoOrigin;
  std::string_view hint;
  int runError = 0;           // the compiler's own run-time error, or 0
  std::int64_t runErrorOffset = kNoOrigin;  // where the source was read to then
};

// One of the "(", "," and ")" of a call with arguments. Told as each is
// read, so that a call the source breaks off still says where it stood.
struct CallSeparator {
  NameState routine;
  std::int64_t nameOffset = kNoOrigin;  // the called name
  std::int64_t offset = kNoOrigin;      // the "(", "," or ")"
  // The first token of the argument that follows; kNoOrigin after ")".
  std::int64_t argument = kNoOrigin;
  // The argument's number from 0; after ")", how many there were.
  int index = 0;
  bool closing = false;  // the ")"
};

// What a piece of the program that was read whole is: a statement by its
// first word (kSimple: an assignment or a call), an arm of a case statement
// (its values, ":" and statement; the other-part from its word), or an
// expression, one whose value the code computes (not a constant one).
enum class Construct : std::uint8_t {
  kSimple,
  kList,
  kIf,
  kWhile,
  kRepeat,
  kLoop,
  kQuit,
  kFor,
  kCase,
  kReturn,
  kExit,
  kCaseArm,
  kExpression,
};

class CompileObserver {
 public:
  virtual ~CompileObserver() = default;
  // The instruction at `loc` stands for the token at `origin`: an operator's
  // instruction for the operator, a load or store for the variable's name, a
  // call for the called name, a constant for its number, a statement's jumps
  // for its reserved word. A location written again (a jump that was taken
  // back) is reported again; the last report counts.
  virtual void Instruction(std::uint16_t loc, std::int64_t origin) { (void)loc, (void)origin; }
  // A statement begins with the token at `origin`; its code, if it has any,
  // starts at `loc`.
  virtual void Statement(std::uint16_t loc, std::int64_t origin) { (void)loc, (void)origin; }
  // A name was entered, spelled at `offset`, while the code stood at `loc`.
  virtual void Declared(const NameState& name, std::int64_t offset, std::uint16_t loc) {
    (void)name, (void)offset, (void)loc;
  }
  // The name token at `offset` was looked up and found `name`. The lookup
  // that tests a new name for a duplicate is no use and is not reported.
  virtual void Used(const NameState& name, std::int64_t offset) { (void)name, (void)offset; }
  // The name at `offset`, whose use was reported, is stored into: the target
  // of an assignment (`element`: one of the elements at the address it
  // holds) or the variable of a for loop. Told once the store is compiled.
  virtual void Stored(const NameState& name, std::int64_t offset, bool element) {
    (void)name, (void)offset, (void)element;
  }
  virtual void RoutineBegins(const RoutineStart& routine) { (void)routine; }
  // The name leaves the table: its routine's block ended at `blockEnd`, with
  // the code at `loc`; or the compilation ended (blockEnd kNoOrigin).
  virtual void Closed(const NameState& name, std::int64_t blockEnd, std::uint16_t loc) {
    (void)name, (void)blockEnd, (void)loc;
  }
  virtual void RoutineEnds(const RoutineEnd& routine) { (void)routine; }
  // The program's shape, for an editor's views of it.
  virtual void CallSeparatorRead(const CallSeparator& separator) { (void)separator; }
  // A construct from the token at `from` to the one at `lastToken` (the
  // first bytes of both) was read whole; an empty statement is not told.
  virtual void ConstructRead(Construct what, std::int64_t from, std::int64_t lastToken) {
    (void)what, (void)from, (void)lastToken;
  }
  // A comment from its first backslash to `end`: after its closing one, or
  // at the line end (or the end of the source) that ended it.
  virtual void CommentRead(std::int64_t from, std::int64_t end) { (void)from, (void)end; }
  // A string literal compiled, from its opening quote to after its closing.
  virtual void StringRead(std::int64_t from, std::int64_t end) { (void)from, (void)end; }
  // A directive ("con" when `condition`, else "str") at `word` took the
  // value of its constant expression, from the token at `from` to the one
  // at `lastToken`.
  virtual void DirectiveRead(bool condition, std::int64_t word, std::int64_t from,
                             std::int64_t lastToken, std::int16_t value) {
    (void)condition, (void)word, (void)from, (void)lastToken, (void)value;
  }
  // Last: normally, at a compile error or at a run-time error of the compiler.
  virtual void Finished(const CompileEnd& end) { (void)end; }

  // The array just declared has `size` elements in its dimension number
  // `dimension` (from 0).
  virtual void ArrayBound(const NameState& array, int dimension, std::uint16_t size) {
    (void)array, (void)dimension, (void)size;
  }
  // A constant's instruction, of value `value`, is at `loc`.
  virtual void Constant(std::uint16_t loc, std::int16_t value) { (void)loc, (void)value; }
  // The subscript number `dimension` (from 0) of a load or store of an
  // element of `array` began with the token at `offset`, its code at `loc`;
  // told when its expression is read, before the code that uses it.
  virtual void Subscript(const NameState& array, int dimension, std::int64_t offset,
                         std::uint16_t loc) {
    (void)array, (void)dimension, (void)offset, (void)loc;
  }
  // The statement of a block was read, up to the token at `lastToken`;
  // `reachable`: control can arrive at its end, where the block's return
  // stands, without ending the run or returning on the way.
  virtual void BodyEnds(std::int64_t lastToken, bool reachable) {
    (void)lastToken, (void)reachable;
  }
  // In a list of statements, the ones from the token at `from` to the one
  // at `lastToken` come after a statement that never ends normally (it
  // returns, ends the run or quits on every path, or loops for ever): they
  // can never run.
  virtual void Unreachable(std::int64_t from, std::int64_t lastToken) {
    (void)from, (void)lastToken;
  }
};

}  // namespace kova
