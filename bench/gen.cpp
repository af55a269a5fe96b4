// gen: writes one large program three times, as KOVA, Lua 5.4 and C, so that
// the compilers can be timed on the same work.
//
//   gen SIZE_MB SEED OUTBASE    writes OUTBASE.KOV, OUTBASE.lua, OUTBASE.c
//   gen --run SIZE_MB SEED OUTBASE
//                               the same, as programs to be run and compared
//
// SIZE_MB is in millions of bytes of KOVA text (a fraction is allowed). The
// three files are written from one random model, construct by construct, and
// each language's writer counts what it writes; the counts are printed and
// must agree.
//
// Shape. KOVA lets at most 1000 names exist at once and procedures nest at
// most seven deep, and a procedure's own name stays in the block that
// declares it. So the program is a tree: each block gets a byte budget, keeps
// part of it for its own statement and splits the rest among a few nested
// procedures, with more children only where the budget would not fit under
// the remaining depth. Along any path at most 7 levels of (siblings so far +
// the block's variables) plus the globals are present, far below 1000.
//
// Lua cannot see a function before its definition and C has no nested
// functions, so a block calls only what all three can see: its own children,
// its earlier siblings and the procedures of the main program. C gets the
// procedures flattened in post-order (children before their parent), which
// puts exactly these before each caller.
//
// With --run the programs are meant to be run, and kic and lua5.4 must print
// the same (tests/differential/). The benchmark's programs are left as they
// were, draw for draw; only --run adds draws, and it changes the program:
//  - the Lua form computes in 16 bits: every sum, product, shift and negation
//    is wrapped by W, division truncates toward zero (D), ">>" lets zeros in;
//  - "and" and "or" of relations evaluate both sides, as KOVA's "&" and "!"
//    do (A and O), since the relations may call functions that change
//    globals; the main program is a Lua function, so that its globals are
//    upvalues read in the order written and not registers read after the
//    calls beside them; a block's own parameters, which its nested
//    procedures may change, are read through "+ 0" for the same reason;
//  - variables start at 0; a loop's counter is never assigned inside it; a
//    "for" limit is masked to 0..15, and the Lua form counts as KOVA does
//    (the counter is set, then the limit computed, and holds the limit + 1
//    after the loop);
//  - a global fuel counter stops the calls after a few hundred, so that the
//    work stays small however the calls nest;
//  - print statements here and there, and the globals printed at the end;
//  - nested procedures also use the parameters of the blocks around them;
//  - the main program and the blocks are smaller, for programs of a few KB.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast and the same sequence everywhere for one seed.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  std::uint64_t state_;
};

// Buffered file output; Size() is what has been written so far, flushed or not.
class Out {
 public:
  explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) {
      std::perror(path.c_str());
      std::exit(2);
    }
    buf_.reserve(kBlock * 2);
  }
  ~Out() { Close(); }
  void Put(std::string_view text) {
    if (mute) {
      muted_ += text.size();
      return;
    }
    buf_.append(text);
    if (buf_.size() >= kBlock) Flush();
  }
  void Put(char ch) {
    if (mute) {
      ++muted_;
      return;
    }
    buf_.push_back(ch);
    if (buf_.size() >= kBlock) Flush();
  }
  void Close() {
    if (!file_) return;
    Flush();
    if (std::fclose(file_) != 0) {
      std::perror("close");
      std::exit(2);
    }
    file_ = nullptr;
  }
  // Muted text counts as written, so that the rest of the program comes out
  // as it would with it.
  std::uint64_t Size() const { return flushed_ + buf_.size() + muted_; }
  bool mute = false;

 private:
  void Flush() {
    if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) {
      std::perror("write");
      std::exit(2);
    }
    flushed_ += buf_.size();
    buf_.clear();
  }
  static constexpr std::size_t kBlock = 1 << 20;
  std::FILE* file_;
  std::string buf_;
  std::uint64_t flushed_ = 0;
  std::uint64_t muted_ = 0;
};

struct Counts {
  long procedures = 0, functions = 0, parameters = 0, locals = 0, globals = 0;
  long assignments = 0, ifs = 0, elses = 0, whiles = 0, fors = 0;
  long call_statements = 0, calls_in_expressions = 0, returns = 0, comments = 0;
  long prints = 0;
};

// Operators of the model; each language spells them its own way.
enum Op : int {
  kAdd, kSub, kMul, kDiv, kShl, kShr, kBitAnd, kBitOr, kBitXor,
  kLt, kGt, kLe, kGe, kEq, kNe, kAnd, kOr, kNot, kNeg, kOpCount
};

struct Proc {
  std::string name;
  int arity = 0;
  bool function = false;
};

// An expression as a token list, so that each language renders it alone.
struct Tok {
  enum Kind : std::uint8_t { kName, kNumber, kOperator, kOpen, kClose, kComma, kCall } kind;
  int value;                    // number, operator, or argument count of a call
  const std::string* name;      // variable or called routine
};
using Expr = std::vector<Tok>;

class Lang {
 public:
  explicit Lang(const std::string& path) : out(path) {}
  virtual ~Lang() = default;

  virtual void Program(const std::vector<std::string>& globals) = 0;
  // The procedure's header and variables; its children follow, then Body.
  virtual void ProcHead(int depth, const Proc& p, const std::vector<std::string>& params,
                        const std::vector<std::string>& locals) = 0;
  virtual void Body(int depth) = 0;
  virtual void ProcEnd(int depth) = 0;
  virtual void MainBegin() = 0;
  virtual void MainEnd() = 0;
  virtual void Comment(int ind, std::string_view text) = 0;
  virtual void Assign(int ind, const std::string& var, const Expr& e) = 0;
  virtual void CallStatement(int ind, const Expr& call) = 0;
  virtual void If(int ind, const Expr& cond) = 0;
  virtual void Else(int ind) = 0;
  virtual void IfEnd(int ind) = 0;
  virtual void While(int ind, const Expr& cond) = 0;
  virtual void WhileEnd(int ind) = 0;
  virtual void For(int ind, const std::string& var, const Expr& from, const Expr& to) = 0;
  virtual void ForEnd(int ind) = 0;
  virtual void Return(int ind, const Expr* value) = 0;
  // Writes the value and a line break (--run only).
  virtual void Print(int ind, const Expr& e) = 0;
  // Leaves a statement out (--drop): it is generated, and not written.
  virtual void Mute(bool on) { out.mute = on; }

  Out out;
  Counts n;
  bool run = false;  // --run: a program to be run and compared

 protected:
  // Spellings of the operators, and of a call without arguments.
  virtual const char* OpText(int op) const = 0;
  virtual bool EmptyArgsInParens() const = 0;

  void Indent(int ind) {
    for (int i = 0; i < ind; ++i) out.Put("  ");
  }
  void Render(const Expr& e) {
    for (const Tok& t : e) {
      switch (t.kind) {
        case Tok::kName: out.Put(*t.name); break;
        case Tok::kNumber: Number(t.value); break;
        case Tok::kOperator:
          if (t.value == kNot || t.value == kNeg) {
            out.Put(OpText(t.value));
          } else {
            out.Put(' ');
            out.Put(OpText(t.value));
            out.Put(' ');
          }
          break;
        case Tok::kOpen: out.Put('('); break;
        case Tok::kClose: out.Put(')'); break;
        case Tok::kComma: out.Put(", "); break;
        case Tok::kCall:
          out.Put(*t.name);
          if (t.value == 0 && EmptyArgsInParens()) out.Put("()");
          break;
      }
    }
  }
  // Calls inside an expression; a call statement's own call is not one.
  void CountCalls(const Expr& e, bool statement) {
    long calls = 0;
    for (const Tok& t : e) calls += t.kind == Tok::kCall;
    n.calls_in_expressions += calls - (statement ? 1 : 0);
  }
  void Number(int v) {
    char text[16];
    int len = std::snprintf(text, sizeof text, "%d", v);
    out.Put(std::string_view(text, static_cast<std::size_t>(len)));
  }
  static void Join(std::string& s, const std::vector<std::string>& names, const char* prefix) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      s += prefix;
      s += names[i];
    }
  }
};

// KOVA: CR LF line ends (a "\\" comment runs to the carriage return), ";"
// between the statements of a list, procedure headers skipped up to ";".
class Kova : public Lang {
 public:
  using Lang::Lang;
  void Program(const std::vector<std::string>& globals) override {
    n.globals += static_cast<long>(globals.size());
    Comment(0, "generated benchmark program");
    if (run) {
      out.Put(kNl);
      out.Put("code Putn(N) = 3, Nl = 5;");
    }
    std::string s = "int ";
    Join(s, globals, "");
    s += ';';
    out.Put(kNl);
    out.Put(s);
  }
  void ProcHead(int depth, const Proc& p, const std::vector<std::string>& params,
                const std::vector<std::string>& locals) override {
    Count(p, params, locals);
    int ind = depth - 1;
    out.Put(kNl);
    Indent(ind);
    std::string s = p.function ? "fun " : "pro ";
    s += p.name;
    if (!params.empty()) {
      s += '(';
      Join(s, params, "");
      s += ')';
    }
    s += ';';
    out.Put(s);
    // The parameters are the first variables the block declares.
    out.Put(kNl);
    Indent(ind + 1);
    s = "int ";
    std::vector<std::string> all = params;
    all.insert(all.end(), locals.begin(), locals.end());
    Join(s, all, "");
    s += ';';
    out.Put(s);
  }
  void Body(int depth) override { ListOpen(depth - 1, "beg"); }
  void ProcEnd(int depth) override {
    ListClose(depth - 1);
    out.Put(';');
  }
  void MainBegin() override { ListOpen(0, "beg"); }
  void MainEnd() override {
    ListClose(0);
    out.Put(kNl);
  }
  void Comment(int ind, std::string_view text) override {
    ++n.comments;
    out.Put(kNl);
    Indent(ind);
    out.Put("\\\\ ");
    out.Put(text);
  }
  void Assign(int ind, const std::string& var, const Expr& e) override {
    ++n.assignments;
    CountCalls(e, false);
    Start(ind);
    out.Put(var);
    out.Put(" := ");
    Render(e);
  }
  void CallStatement(int ind, const Expr& call) override {
    ++n.call_statements;
    CountCalls(call, true);
    Start(ind);
    Render(call);
  }
  void If(int ind, const Expr& cond) override {
    ++n.ifs;
    CountCalls(cond, false);
    Start(ind);
    out.Put("if ");
    Render(cond);
    out.Put(" the beg");
    first_.push_back(true);
  }
  void Else(int ind) override {
    ++n.elses;
    ListClose(ind);
    out.Put(" els beg");
    first_.push_back(true);
  }
  void IfEnd(int ind) override { ListClose(ind); }
  void While(int ind, const Expr& cond) override {
    ++n.whiles;
    CountCalls(cond, false);
    Start(ind);
    out.Put("whi ");
    Render(cond);
    out.Put(" do beg");
    first_.push_back(true);
  }
  void WhileEnd(int ind) override { ListClose(ind); }
  void For(int ind, const std::string& var, const Expr& from, const Expr& to) override {
    ++n.fors;
    CountCalls(from, false);
    CountCalls(to, false);
    Start(ind);
    out.Put("for ");
    out.Put(var);
    out.Put(" := ");
    Render(from);
    out.Put(" to ");
    Render(to);
    out.Put(" do beg");
    first_.push_back(true);
  }
  void ForEnd(int ind) override { ListClose(ind); }
  void Return(int ind, const Expr* value) override {
    ++n.returns;
    Start(ind);
    out.Put("ret");
    if (value) {
      CountCalls(*value, false);
      out.Put(' ');
      Render(*value);
    }
  }
  void Mute(bool on) override {
    // A statement left out must not take the ";" of the one after it.
    if (on) {
      muted_first_ = first_.back();
    } else {
      first_.back() = muted_first_;
    }
    Lang::Mute(on);
  }
  void Print(int ind, const Expr& e) override {
    ++n.prints;
    CountCalls(e, false);
    Start(ind);
    out.Put("Putn(");
    Render(e);
    out.Put(")");
    Start(ind);
    out.Put("Nl");
  }

 protected:
  const char* OpText(int op) const override {
    static constexpr std::array<const char*, kOpCount> kText = {
        "+", "-", "*", "/", "<<", ">>", "&", "!", "|",
        "<", ">", "<=", ">=", "=", "#", "&", "!", "not ", "-"};
    return kText[static_cast<std::size_t>(op)];
  }
  bool EmptyArgsInParens() const override { return false; }

 private:
  static constexpr std::string_view kNl = "\r\n";
  void Count(const Proc& p, const std::vector<std::string>& params,
             const std::vector<std::string>& locals) {
    ++(p.function ? n.functions : n.procedures);
    n.parameters += static_cast<long>(params.size());
    n.locals += static_cast<long>(locals.size());
  }
  // Every statement but a list's first is preceded by ";".
  void Start(int ind) {
    if (!first_.back()) out.Put(';');
    first_.back() = false;
    out.Put(kNl);
    Indent(ind);
  }
  void ListOpen(int ind, std::string_view opener) {
    out.Put(kNl);
    Indent(ind);
    out.Put(opener);
    first_.push_back(true);
  }
  void ListClose(int ind) {
    first_.pop_back();
    out.Put(kNl);
    Indent(ind);
    out.Put("end");
  }
  std::vector<bool> first_;
  bool muted_first_ = false;
};

class Lua : public Lang {
 public:
  using Lang::Lang;
  void Program(const std::vector<std::string>& globals) override {
    n.globals += static_cast<long>(globals.size());
    Comment(0, "generated benchmark program");
    if (run) out.Put(kRunHelpers);
    std::string s = "\nlocal ";
    Join(s, globals, "");
    out.Put(s);
  }
  void ProcHead(int depth, const Proc& p, const std::vector<std::string>& params,
                const std::vector<std::string>& locals) override {
    ++(p.function ? n.functions : n.procedures);
    n.parameters += static_cast<long>(params.size());
    n.locals += static_cast<long>(locals.size());
    int ind = depth - 1;
    out.Put('\n');
    Indent(ind);
    std::string s = "local function " + p.name + "(";
    Join(s, params, "");
    s += ")";
    out.Put(s);
    out.Put('\n');
    Indent(ind + 1);
    s = "local ";
    Join(s, locals, "");
    out.Put(s);
  }
  void Body(int) override {}
  void ProcEnd(int depth) override {
    out.Put('\n');
    Indent(depth - 1);
    out.Put("end");
  }
  void MainBegin() override {
    if (run) out.Put("\nlocal function Main()");
  }
  void MainEnd() override { out.Put(run ? "\nend\nMain()\n" : "\n"); }
  void Comment(int ind, std::string_view text) override {
    ++n.comments;
    out.Put('\n');
    Indent(ind);
    out.Put("-- ");
    out.Put(text);
  }
  void Assign(int ind, const std::string& var, const Expr& e) override {
    ++n.assignments;
    CountCalls(e, false);
    Line(ind);
    out.Put(var);
    out.Put(" = ");
    Value(e);
  }
  void CallStatement(int ind, const Expr& call) override {
    ++n.call_statements;
    CountCalls(call, true);
    Line(ind);
    Value(call);
  }
  void If(int ind, const Expr& cond) override {
    ++n.ifs;
    CountCalls(cond, false);
    Line(ind);
    out.Put("if ");
    Value(cond);
    out.Put(" then");
  }
  void Else(int ind) override {
    ++n.elses;
    Line(ind);
    out.Put("else");
  }
  void IfEnd(int ind) override { End(ind); }
  void While(int ind, const Expr& cond) override {
    ++n.whiles;
    CountCalls(cond, false);
    Line(ind);
    out.Put("while ");
    Value(cond);
    out.Put(" do");
  }
  void WhileEnd(int ind) override { End(ind); }
  void For(int ind, const std::string& var, const Expr& from, const Expr& to) override {
    ++n.fors;
    CountCalls(from, false);
    CountCalls(to, false);
    Line(ind);
    if (run) {
      // KOVA's count: the counter is set, the limit computed once, and the
      // counter stepped in place, so that it holds the limit + 1 after.
      out.Put(var);
      out.Put(" = ");
      Value(from);
      out.Put(" do local Limit_ = ");
      Value(to);
      out.Put(" while ");
      out.Put(var);
      out.Put(" <= Limit_ do");
      counters_.push_back(var);
      return;
    }
    out.Put("for ");
    out.Put(var);
    out.Put(" = ");
    Render(from);
    out.Put(", ");
    Render(to);
    out.Put(" do");
  }
  void ForEnd(int ind) override {
    if (run) {
      Line(ind + 1);
      out.Put(counters_.back());
      out.Put(" = ");
      out.Put(counters_.back());
      out.Put(" + 1");
      counters_.pop_back();
      Line(ind);
      out.Put("end end");
      return;
    }
    End(ind);
  }
  void Return(int ind, const Expr* value) override {
    ++n.returns;
    Line(ind);
    out.Put("return");
    if (value) {
      CountCalls(*value, false);
      out.Put(' ');
      Value(*value);
    }
  }
  void Print(int ind, const Expr& e) override {
    ++n.prints;
    CountCalls(e, false);
    Line(ind);
    out.Put("io.write(");
    Value(e);
    out.Put(", \"\\n\")");
  }
  // The block's names that nested procedures may assign while an expression
  // of the block holds them (--run).
  void SetShared(const std::vector<std::string>& names) { shared_ = names; }

 protected:
  const char* OpText(int op) const override {
    static constexpr std::array<const char*, kOpCount> kText = {
        "+", "-", "*", "//", "<<", ">>", "&", "|", "~",
        "<", ">", "<=", ">=", "==", "~=", "and", "or", "not ", "-"};
    return kText[static_cast<std::size_t>(op)];
  }
  bool EmptyArgsInParens() const override { return true; }

 private:
  // 16-bit wrapping, truncating division, and "and" and "or" that evaluate
  // both operands (their arguments), as the KOVA machine computes.
  static constexpr std::string_view kRunHelpers =
      "\nlocal function W(x) return ((x + 32768) & 65535) - 32768 end"
      "\nlocal function D(a, b) local q = a // b if q < 0 and q * b ~= a then q = q + 1 end return q end"
      "\nlocal function A(a, b) return a and b end"
      "\nlocal function O(a, b) return a or b end";

  void Value(const Expr& e) {
    if (!run) return Render(e);
    std::size_t pos = 0;
    out.Put(Run(e, pos, 0));
  }
  // The expression from e[pos] whose operators bind at least at `level`, by
  // KOVA's precedence, written with every operation explicit.
  static int Level(int op) {
    switch (op) {
      case kOr: case kBitOr: case kBitXor: return 2;
      case kAnd: case kBitAnd: return 3;
      case kLt: case kGt: case kLe: case kGe: case kEq: case kNe: return 5;
      case kAdd: case kSub: return 6;
      case kMul: case kDiv: return 7;
      case kShl: case kShr: return 8;
      default: return 0;
    }
  }
  std::string Run(const Expr& e, std::size_t& pos, int level) {
    std::string left = Operand(e, pos);
    while (pos < e.size() && e[pos].kind == Tok::kOperator && Level(e[pos].value) >= level &&
           Level(e[pos].value) > 0) {
      int op = e[pos++].value;
      std::string right = Run(e, pos, Level(op) + 1);
      switch (op) {
        case kAdd: case kSub: case kMul: case kShl:
          left = "W(" + left + " " + OpText(op) + " " + right + ")";
          break;
        case kDiv: left = "D(" + left + ", " + right + ")"; break;
        case kShr: left = "((" + left + " & 65535) >> " + right + ")"; break;
        case kAnd: left = "A(" + left + ", " + right + ")"; break;
        case kOr: left = "O(" + left + ", " + right + ")"; break;
        default: left = "(" + left + " " + OpText(op) + " " + right + ")"; break;
      }
    }
    return left;
  }
  std::string Operand(const Expr& e, std::size_t& pos) {
    const Tok& t = e[pos++];
    switch (t.kind) {
      case Tok::kName:
        for (const std::string& s : shared_)
          if (s == *t.name) return "(" + s + " + 0)";
        return *t.name;
      case Tok::kNumber: return std::to_string(t.value);
      case Tok::kOpen: {
        std::string inner = Run(e, pos, 0);
        ++pos;  // ")"
        return inner;
      }
      case Tok::kOperator:
        if (t.value == kNot) return "(not " + Operand(e, pos) + ")";
        return "W(-" + Operand(e, pos) + ")";
      case Tok::kCall: {
        std::string s = *t.name + "(";
        if (t.value > 0) {
          ++pos;  // "("
          for (int i = 0; i < t.value; ++i) {
            if (i) {
              s += ", ";
              ++pos;  // ","
            }
            s += Run(e, pos, 0);
          }
          ++pos;  // ")"
        }
        return s + ")";
      }
      default: return "";
    }
  }
  void Line(int ind) {
    out.Put('\n');
    Indent(ind);
  }
  void End(int ind) {
    Line(ind);
    out.Put("end");
  }
  std::vector<std::string> counters_;
  std::vector<std::string> shared_;
};

// C: the procedures come out flattened, children first; a header is held
// until its children are written.
class C : public Lang {
 public:
  using Lang::Lang;
  void Program(const std::vector<std::string>& globals) override {
    n.globals += static_cast<long>(globals.size());
    Comment(0, "generated benchmark program");
    if (run) out.Put("\n#include <stdio.h>");
    std::string s = "\nint ";
    Join(s, globals, "");
    s += ";\n";
    out.Put(s);
  }
  void ProcHead(int, const Proc& p, const std::vector<std::string>& params,
                const std::vector<std::string>& locals) override {
    ++(p.function ? n.functions : n.procedures);
    n.parameters += static_cast<long>(params.size());
    n.locals += static_cast<long>(locals.size());
    std::string s = p.function ? "\nint " : "\nvoid ";
    s += p.name;
    s += '(';
    if (params.empty()) s += "void";
    Join(s, params, "int ");
    s += ") {\n  int ";
    Join(s, locals, "");
    s += ';';
    heads_.push_back(std::move(s));
  }
  void Body(int) override {
    out.Put(heads_.back());
    heads_.pop_back();
  }
  void ProcEnd(int) override { out.Put("\n}\n"); }
  void MainBegin() override {
    base_ = 0;
    out.Put("\nint main(void) {");
  }
  void MainEnd() override { out.Put("\n  return 0;\n}\n"); }
  void Comment(int ind, std::string_view text) override {
    ++n.comments;
    out.Put('\n');
    Indent(ind == 0 ? 0 : std::max(1, ind - base_));
    out.Put("// ");
    out.Put(text);
  }
  void Assign(int ind, const std::string& var, const Expr& e) override {
    ++n.assignments;
    CountCalls(e, false);
    Line(ind);
    out.Put(var);
    out.Put(" = ");
    Render(e);
    out.Put(';');
  }
  void CallStatement(int ind, const Expr& call) override {
    ++n.call_statements;
    CountCalls(call, true);
    Line(ind);
    Render(call);
    out.Put(';');
  }
  void If(int ind, const Expr& cond) override {
    ++n.ifs;
    CountCalls(cond, false);
    Line(ind);
    out.Put("if (");
    Render(cond);
    out.Put(") {");
  }
  void Else(int ind) override {
    ++n.elses;
    Line(ind);
    out.Put("} else {");
  }
  void IfEnd(int ind) override { Close(ind); }
  void While(int ind, const Expr& cond) override {
    ++n.whiles;
    CountCalls(cond, false);
    Line(ind);
    out.Put("while (");
    Render(cond);
    out.Put(") {");
  }
  void WhileEnd(int ind) override { Close(ind); }
  void For(int ind, const std::string& var, const Expr& from, const Expr& to) override {
    ++n.fors;
    CountCalls(from, false);
    CountCalls(to, false);
    Line(ind);
    out.Put("for (");
    out.Put(var);
    out.Put(" = ");
    Render(from);
    out.Put("; ");
    out.Put(var);
    out.Put(" <= ");
    Render(to);
    out.Put("; ");
    out.Put(var);
    out.Put("++) {");
  }
  void ForEnd(int ind) override { Close(ind); }
  void Return(int ind, const Expr* value) override {
    ++n.returns;
    Line(ind);
    out.Put("return");
    if (value) {
      CountCalls(*value, false);
      out.Put(' ');
      Render(*value);
    }
    out.Put(';');
  }
  void Print(int ind, const Expr& e) override {
    ++n.prints;
    CountCalls(e, false);
    Line(ind);
    out.Put("printf(\"%d\\n\", ");
    Render(e);
    out.Put(");");
  }
  // Statement indents are given for nested text; C's functions all stand at
  // the left margin, so only the nesting inside the body counts.
  void SetBase(int base) { base_ = base; }

 protected:
  const char* OpText(int op) const override {
    static constexpr std::array<const char*, kOpCount> kText = {
        "+", "-", "*", "/", "<<", ">>", "&", "|", "^",
        "<", ">", "<=", ">=", "==", "!=", "&&", "||", "!", "-"};
    return kText[static_cast<std::size_t>(op)];
  }
  bool EmptyArgsInParens() const override { return true; }

 private:
  void Line(int ind) {
    out.Put('\n');
    Indent(std::max(1, ind - base_));
  }
  void Close(int ind) {
    Line(ind);
    out.Put('}');
  }
  std::vector<std::string> heads_;
  int base_ = 0;
};

// Words for variable names; a block takes a few distinct ones.
constexpr std::array<const char*, 40> kWords = {
    "Count", "Total", "Index", "Limit", "Value", "Left",  "Right", "Width",
    "Height", "Step", "Delta", "Acc",   "Mask",  "Flag",  "Low",   "High",
    "Mid",   "Key",   "Carry", "Sum",   "Prod",  "Base",  "Offset", "Size",
    "Len",   "Pos",   "Row",   "Col",   "Depth", "Weight", "Score", "Bits",
    "Least", "Most",  "First", "Last",  "Next",  "Prev",  "Level", "Hash"};
constexpr std::array<const char*, 24> kVerbs = {
    "Scan",  "Merge", "Split", "Fold",   "Sort", "Walk",  "Mark",  "Sweep",
    "Pack",  "Shift", "Probe", "Hash",   "Mix",  "Trim",  "Grow",  "Count",
    "Check", "Load",  "Store", "Update", "Find", "Build", "Reduce", "Blend"};

constexpr int kMaxDepth = 7;        // procedure nesting: levels 2 to 14
constexpr int kMaxChildren = 60;    // per block; Lua allows 200 locals a function
constexpr double kAvgOwn = 1500;    // bytes of a block's own text, on average

struct Scope {
  std::vector<std::string> vars;   // what its statements may assign and read
  std::vector<std::string> locals; // loop counters come from these
  std::vector<Proc> procs;         // procedures declared in it so far
  std::vector<std::size_t> funs;   // indexes of the functions among them
  std::vector<std::string> params; // its parameters (--run: nested blocks may use them)
  std::vector<std::string> shared; // what nested blocks may use of the blocks around (--run)
  int declared = 0;                // variables the block itself declares
  const Proc* self = nullptr;
};

class Generator {
 public:
  Generator(std::uint64_t seed, const std::string& base, bool run, std::vector<long> drop)
      : rng_(seed), kova_(base + ".KOV"), lua_(base + ".lua"), c_(base + ".c"), run_(run),
        drop_(std::move(drop)) {
    std::sort(drop_.begin(), drop_.end());
    langs_ = {&kova_, &lua_, &c_};
    for (Lang* l : langs_) l->run = run;
  }

  void Run(std::uint64_t bytes) {
    Scope main;
    main.declared = 12;
    for (int i = 0; i < 12; ++i) main.vars.push_back(std::string("G") + kWords[static_cast<std::size_t>(i * 3 % 40)]);
    std::vector<std::string> declared = main.vars;
    if (run_) {
      ++main.declared;
      declared.push_back(kFuel);
    }
    for (Lang* l : langs_) l->Program(declared);
    scopes_.push_back(&main);
    std::uint64_t own = run_ ? std::min<std::uint64_t>(2000, 300 + bytes / 5) : 2000;
    std::uint64_t children = bytes > own ? bytes - own : 0;
    int k = std::max(run_ ? 1 + rng_.Below(5) : 4 + rng_.Below(8),
                     static_cast<int>(children / Capacity(1)) + 1);
    Children(0, std::min(k, kMaxChildren), children);
    for (Lang* l : langs_) l->MainBegin();
    if (run_) {
      lua_.SetShared({});
      for (const std::string& g : main.vars) Zero(1, g);
      Expr fuel = {Num(kFuelStart)};
      for (Lang* l : langs_) l->Assign(1, kFuel, fuel);
    }
    Statements(main, 1, Here() + own, true);
    if (run_) {
      for (const std::string& g : main.vars) {
        Expr e = {Name(g)};
        for (Lang* l : langs_) l->Print(1, e);
      }
    }
    for (Lang* l : langs_) l->MainEnd();
    scopes_.pop_back();
    for (Lang* l : langs_) l->out.Close();
  }

  bool Report() const {
    struct Row {
      const char* name;
      long Counts::*field;
    };
    static constexpr Row kRows[] = {
        {"procedures", &Counts::procedures},   {"functions", &Counts::functions},
        {"parameters", &Counts::parameters},   {"locals", &Counts::locals},
        {"globals", &Counts::globals},         {"assignments", &Counts::assignments},
        {"if", &Counts::ifs},                  {"else", &Counts::elses},
        {"while", &Counts::whiles},            {"for", &Counts::fors},
        {"call statements", &Counts::call_statements},
        {"calls in expressions", &Counts::calls_in_expressions},
        {"return", &Counts::returns},          {"comments", &Counts::comments},
    };
    bool same = true;
    std::printf("%-22s %12s %12s %12s\n", "", "KOVA", "Lua", "C");
    std::printf("%-22s %12llu %12llu %12llu\n", "bytes",
                static_cast<unsigned long long>(kova_.out.Size()),
                static_cast<unsigned long long>(lua_.out.Size()),
                static_cast<unsigned long long>(c_.out.Size()));
    for (const Row& r : kRows) {
      long a = kova_.n.*r.field, b = lua_.n.*r.field, c = c_.n.*r.field;
      same = same && a == b && b == c;
      std::printf("%-22s %12ld %12ld %12ld\n", r.name, a, b, c);
    }
    if (run_) {
      long a = kova_.n.prints, b = lua_.n.prints, c = c_.n.prints;
      same = same && a == b && b == c;
      std::printf("%-22s %12ld %12ld %12ld\n", "prints", a, b, c);
      std::printf("statements %ld\n", statements_);
    }
    std::printf("deepest procedure nesting %d, most KOVA names at once %d\n", deepest_,
                most_names_);
    std::printf("counts %s\n", same ? "equal in the three files" : "DIFFER");
    return same;
  }

 private:
  std::uint64_t Here() const { return kova_.out.Size(); }

  // Bytes that a subtree rooted at this depth holds with five children a
  // block; more than that needs a wider block.
  static double Capacity(int depth) {
    double procs = 0, width = 1;
    for (int d = depth; d <= kMaxDepth; ++d, width *= 5) procs += width;
    return procs * kAvgOwn;
  }

  // k procedures at depth + 1 in the current block, sharing `budget` bytes.
  void Children(int depth, int k, std::uint64_t budget) {
    std::vector<double> weights(static_cast<std::size_t>(k));
    double total = 0;
    for (double& w : weights) total += (w = 0.5 + rng_.Below(1000) / 1000.0);
    std::uint64_t start = Here();
    double done = 0;
    for (double w : weights) {
      done += w;
      std::uint64_t end = start + static_cast<std::uint64_t>(budget * (done / total));
      std::uint64_t here = Here();
      std::uint64_t least = run_ ? 250 : 600;
      Procedure(depth + 1, end > here + least ? end - here : least);
    }
  }

  void Procedure(int depth, std::uint64_t budget) {
    Scope& parent = *scopes_.back();
    Proc p;
    p.name = std::string(kVerbs[static_cast<std::size_t>(rng_.Below(static_cast<int>(kVerbs.size())))]) + std::to_string(++serial_);
    p.function = rng_.Chance(60);
    p.arity = rng_.Below(4);
    Scope s;
    s.self = &p;
    std::vector<std::string> params, locals;
    int nvars = p.arity + rng_.Between(2, 5);
    int first = rng_.Below(static_cast<int>(kWords.size()));
    for (int i = 0; i < nvars; ++i) {
      std::string name = kWords[static_cast<std::size_t>((first + i * 7) % 40)];
      (i < p.arity ? params : locals).push_back(name);
      s.vars.push_back(name);
    }
    s.locals = locals;
    s.params = params;
    s.declared = nvars;
    for (const std::string& g : scopes_.front()->vars)
      if (rng_.Chance(30)) s.vars.push_back(g);
    if (run_) {
      // The parameters of the blocks around, where no name of its own hides
      // them; never their locals, which may be counting a loop.
      auto own = [&](const std::string& name) {
        return std::find(s.vars.begin(), s.vars.end(), name) != s.vars.end();
      };
      std::vector<std::string> around = parent.params;
      around.insert(around.end(), parent.shared.begin(), parent.shared.end());
      for (const std::string& v : around) {
        if (own(v)) continue;
        s.shared.push_back(v);
        if (rng_.Chance(60)) s.vars.push_back(v);
      }
    }

    for (Lang* l : langs_) l->ProcHead(depth, p, params, locals);
    std::uint64_t own = std::min<std::uint64_t>(
        budget, static_cast<std::uint64_t>(run_ ? rng_.Between(200, 1200) : rng_.Between(500, 2500)));
    std::uint64_t rest = budget - own;
    scopes_.push_back(&s);
    if (depth < kMaxDepth && rest >= (run_ ? 500u : 1500u)) {
      int need = static_cast<int>(rest / Capacity(depth + 1)) + 1;
      int k = std::max(rng_.Between(1, 5), need);
      k = std::min<int>({k, kMaxChildren, static_cast<int>(rest / (run_ ? 300 : 800)) + 1});
      Children(depth, k, rest);
    } else {
      own = budget;
    }
    for (Lang* l : langs_) l->Body(depth);
    // KOVA's view at the statement: every enclosing block's names so far.
    int names = 0;
    for (const Scope* o : scopes_) names += o->declared + static_cast<int>(o->procs.size());
    most_names_ = std::max(most_names_, names);
    deepest_ = std::max(deepest_, depth);
    c_.SetBase(depth - 1);
    std::uint64_t end = Here() + own;
    if (rng_.Chance(50)) {
      std::string text = std::string(p.function ? "computes " : "updates ") + "from " +
                         (params.empty() ? std::string("globals") : params.front());
      for (Lang* l : langs_) l->Comment(depth, text);
    }
    if (run_) {
      // Out of fuel, return at once; else spend one.
      lua_.SetShared(params);
      Expr cond = {Name(kFuel), Operator(kLt), Num(1)};
      for (Lang* l : langs_) l->If(depth, cond);
      Expr zero = {Num(0)};
      for (Lang* l : langs_) l->Return(depth + 1, p.function ? &zero : nullptr);
      for (Lang* l : langs_) l->Else(depth);
      Expr spend = {Name(kFuel), Operator(kSub), Num(1)};
      for (Lang* l : langs_) l->Assign(depth + 1, kFuel, spend);
      for (Lang* l : langs_) l->IfEnd(depth);
      for (const std::string& v : locals) Zero(depth, v);
    }
    Statements(s, depth, end, false);
    if (p.function) {
      Value(expr_, s, 2);
      for (Lang* l : langs_) l->Return(depth, &expr_);
    }
    for (Lang* l : langs_) l->ProcEnd(depth);
    scopes_.pop_back();
    if (p.function) parent.funs.push_back(parent.procs.size());
    parent.procs.push_back(std::move(p));
  }

  // Statements at indent `ind` until the KOVA text reaches `end` (at least two).
  void Statements(Scope& s, int ind, std::uint64_t end, bool main) {
    int count = 0;
    while (count < 2 || Here() < end) {
      Statement(s, ind, 0, main);
      ++count;
    }
  }

  void List(Scope& s, int ind, int nest, bool main) {
    int k = rng_.Between(1, 4);
    for (int i = 0; i < k; ++i) Statement(s, ind, nest, main);
  }

  // One statement; with --drop, those listed are left out of the text, the
  // statements inside them too.
  void Statement(Scope& s, int ind, int nest, bool main) {
    ++statements_;
    bool mute = !muted_ && std::binary_search(drop_.begin(), drop_.end(), statements_);
    if (mute) {
      muted_ = true;
      for (Lang* l : langs_) l->Mute(true);
    }
    Statement1(s, ind, nest, main);
    if (mute) {
      for (Lang* l : langs_) l->Mute(false);
      muted_ = false;
    }
  }
  void Statement1(Scope& s, int ind, int nest, bool main) {
    if (run_ && rng_.Chance(4)) return Print(s, ind);
    int roll = rng_.Below(100);
    bool compound = nest < 3;
    if (!compound) roll %= 60;  // only the simple kinds below
    if (roll < 42) {
      Value(expr_, s, 2);
      const std::string* v = Target(s);
      if (!v) return Print(s, ind);
      for (Lang* l : langs_) l->Assign(ind, *v, expr_);
    } else if (roll < 60) {
      if (!CallExpr(expr_, s, false, 1)) {
        Value(expr_, s, 2);
        const std::string* v = Target(s);
        if (!v) return Print(s, ind);
        for (Lang* l : langs_) l->Assign(ind, *v, expr_);
        return;
      }
      for (Lang* l : langs_) l->CallStatement(ind, expr_);
    } else if (roll < 78) {
      Condition(cond_, s);
      for (Lang* l : langs_) l->If(ind, cond_);
      List(s, ind + 1, nest + 1, main);
      if (rng_.Chance(45)) {
        for (Lang* l : langs_) l->Else(ind);
        List(s, ind + 1, nest + 1, main);
      }
      for (Lang* l : langs_) l->IfEnd(ind);
    } else if (roll < 86) {
      // A counted while: the counter is set before and stepped at the end.
      const std::string* counter = Counter(s);
      if (!counter) return Statement1(s, ind, 3, main);
      const std::string& v = *counter;
      Expr e = {Num(rng_.Between(0, 3))};
      for (Lang* l : langs_) l->Assign(ind, v, e);
      Expr cond = {Name(v), Operator(kLt), Num(rng_.Between(4, 20))};
      if (rng_.Chance(40)) {
        Relation(cond_, s);
        cond.push_back(Operator(kAnd));
        cond.insert(cond.end(), cond_.begin(), cond_.end());
      }
      for (Lang* l : langs_) l->While(ind, cond);
      busy_.push_back(&v);
      List(s, ind + 1, nest + 1, main);
      busy_.pop_back();
      Expr step = {Name(v), Operator(kAdd), Num(1)};
      for (Lang* l : langs_) l->Assign(ind + 1, v, step);
      for (Lang* l : langs_) l->WhileEnd(ind);
    } else if (roll < 94) {
      const std::string* counter = Counter(s);
      if (!counter) return Statement1(s, ind, 3, main);
      const std::string& v = *counter;
      Expr from = {Num(rng_.Between(0, 2))};
      Sum(expr_, s, 1);
      if (run_) {
        // At most 16 rounds, and no wrap of the counter past 32767.
        Expr limit;
        Wrapped(limit, expr_);
        limit.push_back(Operator(kBitAnd));
        limit.push_back(Num(15));
        expr_ = std::move(limit);
      }
      for (Lang* l : langs_) l->For(ind, v, from, expr_);
      busy_.push_back(&v);
      List(s, ind + 1, nest + 1, main);
      busy_.pop_back();
      for (Lang* l : langs_) l->ForEnd(ind);
    } else {
      if (main) return Statement1(s, ind, 3, main);
      // An early return under a condition: "ret" must end its list in Lua.
      Condition(cond_, s);
      for (Lang* l : langs_) l->If(ind, cond_);
      if (s.self->function) {
        Value(expr_, s, 1);
        for (Lang* l : langs_) l->Return(ind + 1, &expr_);
      } else {
        for (Lang* l : langs_) l->Return(ind + 1, nullptr);
      }
      for (Lang* l : langs_) l->IfEnd(ind);
    }
  }

  // value := sum [ logic sum ]; a sum of several terms is parenthesised next
  // to a logic operator so that no language's precedence is needed there.
  void Value(Expr& e, Scope& s, int depth) {
    e.clear();
    Expr a, b;
    Sum(a, s, depth);
    if (rng_.Chance(25)) {
      Sum(b, s, depth);
      Wrapped(e, a);
      e.push_back(Operator(kBitAnd + rng_.Below(3)));
      Wrapped(e, b);
    } else {
      e = std::move(a);
    }
  }
  void Wrapped(Expr& e, const Expr& part) {
    bool simple = part.size() == 1;
    if (!simple) e.push_back({Tok::kOpen, 0, nullptr});
    e.insert(e.end(), part.begin(), part.end());
    if (!simple) e.push_back({Tok::kClose, 0, nullptr});
  }
  // sum := term { (+|-) term }; term := atom [ (*|/) atom ].
  void Sum(Expr& e, Scope& s, int depth) {
    e.clear();
    int terms = rng_.Between(1, 3);
    for (int i = 0; i < terms; ++i) {
      if (i) e.push_back(Operator(rng_.Chance(60) ? kAdd : kSub));
      Atom(e, s, depth);
      if (rng_.Chance(20)) {
        if (rng_.Chance(50)) {
          e.push_back(Operator(kMul));
          Atom(e, s, depth);
        } else {
          e.push_back(Operator(kDiv));
          e.push_back(Num(rng_.Between(2, 9)));
        }
      }
    }
  }
  void Atom(Expr& e, Scope& s, int depth) {
    int roll = rng_.Below(100);
    if (roll < 45) {
      e.push_back(Name(Pick(s.vars)));
    } else if (roll < 70) {
      e.push_back(Num(rng_.Between(0, 999)));
    } else if (roll < 80 && depth > 0) {
      Expr call;
      if (CallExpr(call, s, true, depth - 1)) {
        e.insert(e.end(), call.begin(), call.end());
      } else {
        e.push_back(Name(Pick(s.vars)));
      }
    } else if (roll < 88) {
      // Shifts are parenthesised: KOVA binds them tighter than "*".
      e.push_back({Tok::kOpen, 0, nullptr});
      e.push_back(Name(Pick(s.vars)));
      e.push_back(Operator(rng_.Chance(50) ? kShl : kShr));
      e.push_back(Num(rng_.Between(1, 7)));
      e.push_back({Tok::kClose, 0, nullptr});
    } else if (roll < 92) {
      e.push_back({Tok::kOpen, 0, nullptr});
      e.push_back(Operator(kNeg));
      e.push_back(Name(Pick(s.vars)));
      e.push_back({Tok::kClose, 0, nullptr});
    } else if (depth > 0) {
      Expr inner;
      Value(inner, s, depth - 1);
      e.push_back({Tok::kOpen, 0, nullptr});
      e.insert(e.end(), inner.begin(), inner.end());
      e.push_back({Tok::kClose, 0, nullptr});
    } else {
      e.push_back(Name(Pick(s.vars)));
    }
  }
  // cond := rel { (and|or) rel }; rel := sum relop sum | not (rel).
  void Condition(Expr& e, Scope& s) {
    e.clear();
    int roll = rng_.Below(10);
    int rels = roll < 6 ? 1 : roll < 9 ? 2 : 3;
    Expr r;
    for (int i = 0; i < rels; ++i) {
      if (i) e.push_back(Operator(rng_.Chance(60) ? kAnd : kOr));
      Relation(r, s);
      e.insert(e.end(), r.begin(), r.end());
    }
  }
  void Relation(Expr& e, Scope& s) {
    e.clear();
    Expr a;
    bool negate = rng_.Chance(10);
    if (negate) {
      e.push_back(Operator(kNot));
      e.push_back({Tok::kOpen, 0, nullptr});
    }
    Sum(a, s, 1);
    e.insert(e.end(), a.begin(), a.end());
    e.push_back(Operator(kLt + rng_.Below(6)));
    Sum(a, s, 1);
    e.insert(e.end(), a.begin(), a.end());
    if (negate) e.push_back({Tok::kClose, 0, nullptr});
  }

  // A call of something visible in all three languages: the block's own
  // children, its earlier siblings, or the main program's procedures.
  bool CallExpr(Expr& e, Scope& s, bool function, int depth) {
    e.clear();
    Scope* parent = scopes_.size() >= 2 ? scopes_[scopes_.size() - 2] : nullptr;
    Scope* order[3] = {&s, parent, scopes_.front()};
    int start = rng_.Below(3);
    const Proc* p = nullptr;
    for (int i = 0; i < 3 && !p; ++i) {
      Scope* scope = order[(start + i) % 3];
      if (!scope) continue;
      if (function && !scope->funs.empty()) {
        p = &scope->procs[scope->funs[static_cast<std::size_t>(rng_.Below(static_cast<int>(scope->funs.size())))]];
      } else if (!function && !scope->procs.empty()) {
        p = &scope->procs[static_cast<std::size_t>(rng_.Below(static_cast<int>(scope->procs.size())))];
      }
    }
    if (!p) return false;
    e.push_back({Tok::kCall, p->arity, &p->name});
    if (p->arity == 0) return true;
    e.push_back({Tok::kOpen, 0, nullptr});
    Expr arg;
    for (int i = 0; i < p->arity; ++i) {
      if (i) e.push_back({Tok::kComma, 0, nullptr});
      Sum(arg, s, depth);
      e.insert(e.end(), arg.begin(), arg.end());
    }
    e.push_back({Tok::kClose, 0, nullptr});
    return true;
  }

  // What an assignment may change: with --run, not the counter of a loop
  // that is running (nullptr when every variable is one).
  const std::string* Target(Scope& s) {
    if (!run_) return &Pick(s.vars);
    std::vector<const std::string*> free;
    for (const std::string& v : s.vars)
      if (!Busy(v)) free.push_back(&v);
    if (free.empty()) return nullptr;
    return free[static_cast<std::size_t>(rng_.Below(static_cast<int>(free.size())))];
  }
  // A loop counter: with --run, one that no enclosing loop is counting.
  const std::string* Counter(Scope& s) {
    if (s.locals.empty()) return nullptr;
    if (!run_) return &Pick(s.locals);
    std::vector<const std::string*> free;
    for (const std::string& v : s.locals)
      if (!Busy(v)) free.push_back(&v);
    if (free.empty()) return nullptr;
    return free[static_cast<std::size_t>(rng_.Below(static_cast<int>(free.size())))];
  }
  bool Busy(const std::string& v) const {
    for (const std::string* b : busy_)
      if (*b == v) return true;
    return false;
  }
  void Print(Scope& s, int ind) {
    Value(expr_, s, 2);
    for (Lang* l : langs_) l->Print(ind, expr_);
  }
  void Zero(int ind, const std::string& v) {
    Expr zero = {Num(0)};
    for (Lang* l : langs_) l->Assign(ind, v, zero);
  }

  const std::string& Pick(const std::vector<std::string>& v) {
    return v[static_cast<std::size_t>(rng_.Below(static_cast<int>(v.size())))];
  }
  static Tok Name(const std::string& n) { return {Tok::kName, 0, &n}; }
  static Tok Num(int v) { return {Tok::kNumber, v, nullptr}; }
  static Tok Operator(int op) { return {Tok::kOperator, op, nullptr}; }

  Rng rng_;
  Kova kova_;
  Lua lua_;
  C c_;
  std::array<Lang*, 3> langs_;
  std::vector<Scope*> scopes_;
  Expr expr_, cond_;
  bool run_;
  std::vector<const std::string*> busy_;  // counters of the loops being written
  std::vector<long> drop_;                // statements left out, by number
  long statements_ = 0;
  bool muted_ = false;
  // The calls a run may make; more nest exponentially and cost minutes.
  static constexpr int kFuelStart = 300;
  const std::string kFuel = "GFuel";
  long serial_ = 0;
  int most_names_ = 0;
  int deepest_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  bool run = false;
  std::vector<long> drop;
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "--run") == 0) {
      run = true;
      --argc;
      ++argv;
    } else if (argc > 2 && std::strcmp(argv[1], "--drop") == 0) {
      // A file of statement numbers (as counted in the report), blank-separated.
      std::FILE* f = std::fopen(argv[2], "r");
      if (!f) {
        std::perror(argv[2]);
        return 66;
      }
      long k;
      while (std::fscanf(f, "%ld", &k) == 1) drop.push_back(k);
      std::fclose(f);
      argc -= 2;
      argv += 2;
    } else {
      break;
    }
  }
  if (argc != 4 || (!drop.empty() && !run)) {
    std::fprintf(stderr, "usage: gen [--run [--drop FILE]] SIZE_MB SEED OUTBASE\n"
                         "writes OUTBASE.KOV, OUTBASE.lua and OUTBASE.c\n"
                         "--run: programs to run and compare (they print, in 16 bits)\n"
                         "--drop FILE: leave out the statements numbered in FILE\n");
    return 64;
  }
  double mb = std::atof(argv[1]);
  if (mb <= 0) {
    std::fprintf(stderr, "gen: size must be positive\n");
    return 64;
  }
  Generator g(std::strtoull(argv[2], nullptr, 10), argv[3], run, std::move(drop));
  g.Run(static_cast<std::uint64_t>(mb * 1e6));
  return g.Report() ? 0 : 1;
}
