// The collector: an observer of the compilation that writes down each name
// when it is declared and again when its block ends (a constant's value, a
// forward declaration's completion and a routine's framelessness are only
// known then), and the code for what the table does not keep: an array's
// dimensions are only in its setup code.
#include "driver/debug_info_collector.h"

#include "driver/driver.h"
#include "format/format.h"
#include "frontend/frontend.h"
#include "kic/loader.h"

namespace kova {
namespace {

using debug::Routine;
using debug::Symbol;
using debug::SymbolKind;

bool IsNameChar(int ch) { return IsLetter(ch) || IsDigit(ch) || ch == '_'; }

class Collector final : public CompileObserver {
 public:
  explicit Collector(std::string_view source) : source_(source) {}

  void Declared(const NameState& name, std::int64_t offset, std::uint16_t loc) override {
    Symbol s;
    s.name = std::string(name.name);
    s.spelling = Spelling(offset, s.name);
    s.level = name.level;
    s.block = open_.empty() ? -1 : open_.back();
    s.from = loc;
    s.sourceOffset = offset;
    s.order = static_cast<int>(info_.symbols.size());
    Read(name, s);
    const auto slot = static_cast<std::size_t>(name.slot);
    if (slot >= live_.size()) live_.resize(slot + 1, -1);
    live_[slot] = static_cast<int>(info_.symbols.size());
    info_.symbols.push_back(std::move(s));
  }

  void RoutineBegins(const RoutineStart& start) override {
    Routine r;
    r.key = std::string(start.routine.name);
    r.name = Spelling(start.nameOffset, r.key);
    r.function = start.function;
    r.level = start.level;
    r.entry = start.entry;
    r.parent = open_.empty() ? -1 : open_.back();
    r.sourceOffset = start.nameOffset;
    open_.push_back(static_cast<int>(info_.routines.size()));
    headings_.push_back(HeadingCount(start.nameOffset));
    info_.routines.push_back(std::move(r));
  }

  // A name's block ends here: its kind and value are final now.
  void Closed(const NameState& name, std::int64_t, std::uint16_t loc) override {
    const auto slot = static_cast<std::size_t>(name.slot);
    if (slot >= live_.size() || live_[slot] < 0) return;
    int& index = live_[slot];
    Symbol& s = info_.symbols[static_cast<std::size_t>(index)];
    Read(name, s);
    s.to = loc;
    index = -1;
  }

  void RoutineEnds(const RoutineEnd& end) override {
    if (open_.empty()) return;
    const int index = open_.back();
    Routine& r = info_.routines[static_cast<std::size_t>(index)];
    r.end = end.end;
    r.frame = end.routine.kind != NameKind::kFrameless;
    // The first words of the frame are the arguments; the heading's list
    // says how many a call hands over.
    const int count = headings_[static_cast<std::size_t>(index)];
    for (Symbol& s : info_.symbols) {
      if (s.block != index || !debug::IsVariable(s.kind)) continue;
      if (s.value >= 0 && s.value < 2 * count) s.parameter = true;
    }
    for (int offset = 0; offset < 2 * count; offset += 2)
      for (const Symbol& s : info_.symbols)
        if (s.block == index && s.parameter && s.value == offset)
          r.parameters.push_back({s.spelling, s.value});
    open_.pop_back();
  }

  void Finished(const CompileEnd& end) override { info_.codeEnd = end.codeEnd; }

  debug::DebugInfo Take() { return std::move(info_); }

 private:
  // The name as people wrote it ("Fib" for FIB).
  std::string Spelling(std::int64_t offset, const std::string& fallback) const {
    if (offset < 0 || static_cast<std::size_t>(offset) >= source_.size()) return fallback;
    std::size_t end = static_cast<std::size_t>(offset);
    while (end < source_.size() && IsNameChar(static_cast<unsigned char>(source_[end]))) ++end;
    if (end == static_cast<std::size_t>(offset)) return fallback;
    return std::string(source_.substr(static_cast<std::size_t>(offset), end - offset));
  }

  // The names in the parentheses of a heading that starts with the routine's
  // name at `offset`; the heading runs to the first ";" on its line, and
  // comments inside it are passed over as the reader passes over them.
  int HeadingCount(std::int64_t offset) const {
    std::size_t k = static_cast<std::size_t>(offset < 0 ? 0 : offset);
    while (k < source_.size() && IsNameChar(static_cast<unsigned char>(source_[k]))) ++k;
    int count = 0;
    bool inList = false;
    bool inName = false;
    for (; k < source_.size(); ++k) {
      const char ch = source_[k];
      if (ch == ';' || ch == '\r' || ch == '\n' || ch == 26) break;
      if (ch == '\\') {
        // "\\" runs to the line end, "\ ... \" to the next backslash.
        const bool toLineEnd = k + 1 < source_.size() && source_[k + 1] == '\\';
        ++k;
        while (k < source_.size() && source_[k] != '\r' && source_[k] != '\n' &&
               (toLineEnd || source_[k] != '\\'))
          ++k;
        if (k < source_.size() && source_[k] == '\\') continue;
        break;
      }
      const bool nameChar = IsNameChar(static_cast<unsigned char>(ch));
      if (inList && nameChar && !inName) ++count;
      inName = nameChar;
      if (ch == '(') inList = true;
      if (ch == ')' && inList) break;
    }
    return count;
  }

  void Read(const NameState& name, Symbol& s) const {
    s.value = name.value;
    switch (name.kind) {
      case NameKind::kCharVariable: s.kind = SymbolKind::kCharVar; break;
      case NameKind::kIntegerVariable: s.kind = SymbolKind::kIntVar; break;
      case NameKind::kConstant: s.kind = SymbolKind::kConstant; break;
      case NameKind::kIntrinsic:
        s.kind = SymbolKind::kIntrinsic;
        s.value = static_cast<std::int16_t>(s.value - 64);
        break;
      case NameKind::kExternal: s.kind = SymbolKind::kExternal; break;
      case NameKind::kProcedure:
      case NameKind::kForward:
      case NameKind::kFrameless: {
        s.kind = SymbolKind::kProcedure;
        for (const Routine& r : info_.routines)
          if (r.entry == static_cast<std::uint16_t>(s.value) && r.key == s.name && r.function)
            s.kind = SymbolKind::kFunction;
        break;
      }
    }
  }

  std::string_view source_;
  debug::DebugInfo info_;
  std::vector<int> live_;      // symbol of each live slot, or -1
  std::vector<int> open_;      // routines whose blocks are being compiled
  std::vector<int> headings_;  // each routine's count of heading names
};

// An array's setup follows its declaration: an optional RESERVE, its
// dimensions, their count, the element size, LOAD_ADDR of the variable and
// ARRAY_SETUP.
void FindArrays(const std::string& code, debug::DebugInfo& info) {
  kic::LoadResult loaded = kic::Load(code);
  if (!loaded.ok) return;
  const std::uint8_t* memory = loaded.image.memory.data();
  const std::uint32_t end = loaded.image.codeEnd;
  for (debug::Symbol& s : info.symbols) {
    if (!debug::IsVariable(s.kind)) continue;
    std::uint32_t at = s.from;
    Instruction in = DecodeAt(memory, at, end);
    if (in.Ok() && in.opcode == OP_RESERVE) {
      at += in.size;
      in = DecodeAt(memory, at, end);
    }
    std::vector<std::int16_t> values;
    while (in.Ok() && (in.opcode == OP_CONST || in.opcode == OP_CONST_SHORT)) {
      values.push_back(in.opcode == OP_CONST
                           ? static_cast<std::int16_t>(in.operand)
                           : static_cast<std::int16_t>(static_cast<std::int8_t>(in.operand)));
      at += in.size;
      in = DecodeAt(memory, at, end);
    }
    if (!in.Ok() || in.opcode != OP_LOAD_ADDR || in.level != s.level ||
        in.operand != static_cast<std::uint16_t>(s.value) || values.size() < 3)
      continue;
    if (!DecodeAt(memory, at + in.size, end).Ok() ||
        DecodeAt(memory, at + in.size, end).opcode != OP_ARRAY_SETUP)
      continue;
    const std::size_t n = static_cast<std::uint16_t>(values[values.size() - 2]);
    if (n == 0 || n + 2 > values.size()) continue;
    for (std::size_t k = values.size() - 2 - n; k < values.size() - 2; ++k)
      s.dims.push_back(static_cast<std::uint16_t>(values[k]));
  }
}

}  // namespace

BuiltDebugInfo BuildDebugInfo(std::string_view source) {
  Collector collector(source);
  MemoryCompile run = CompileToMemory(source, collector);
  BuiltDebugInfo built;
  built.compiled = run.status == kStatusOk;
  built.code = std::move(run.code);
  built.diagnostics = std::move(run.diagnostics);
  built.info = collector.Take();
  if (built.compiled) FindArrays(built.code, built.info);
  return built;
}

}  // namespace kova
