/*
 * Shadows a running machine so that each instruction can be judged before it executes. Allowed
 * first brings the shadow into line with the machine through Follow, then looks at the coming
 * instruction: it refuses bad element indexes and argument counts with a reason, and otherwise
 * records calls, array rows and written bytes for later questions. Reads of unwritten variables
 * and functions without a result only add a warning. CommandChecker wraps this for a command run,
 * owning the debug information the checker refers to, and MakeRunChecker builds it only when the
 * names fit the loaded code.
 */
#include "debug/checked_run.h"

#include <algorithm>

#include "format/format.h"
#include "format/opcodes.h"

namespace kova::debug {
namespace {

// The routine index takes the upper half and the frame offset the lower: routine 3, offset 4 gives
// 0x00030004.
std::uint32_t LocalKey(int routine, std::uint16_t offset) {
  return static_cast<std::uint32_t>(routine) << 16 | offset;
}

std::string Arguments(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

bool IsLetter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

}  // namespace

// written_ starts as all ones, so a byte counts as unwritten only after an OP_RESERVE has cleared
// it; memory outside reserved frames raises no warning.
RunChecker::RunChecker(const kic::Image& image, const DebugInfo& info,
                       const kic::ProgramSource& source)
    : image_(image), info_(info), source_(source), written_(kic::kMemorySize + 1, 1) {
  for (const Routine& r : info_.routines) entries_.emplace(r.entry, &r);
  routineAt_.assign(image_.codeEnd, -1);
  for (std::uint32_t k = 0; k < image_.codeEnd; ++k)
    routineAt_[k] = info_.RoutineAt(static_cast<std::uint16_t>(k));
  for (const Symbol& s : info_.symbols) {
    // Only a routine's own variables at its body level are kept. Parameters are left out because
    // the call has written them, and a negative block has no routine to index.
    if (!IsVariable(s.kind) || s.parameter || s.block < 0) continue;
    const Routine& r = info_.routines[static_cast<std::size_t>(s.block)];
    if (s.level == r.BodyLevel())
      locals_.emplace(LocalKey(s.block, static_cast<std::uint16_t>(s.value)), &s);
  }
}

// Must run before the shadow is consulted. A call is pushed while the machine still has the old
// depth, so by the next instruction the sizes agree again; a smaller depth means calls have
// returned, and their entries are cut off.
void RunChecker::Follow(const kic::Machine& machine) {
  const kic::Machine::Registers& r = machine.CurrentRegisters();
  if (calls_.size() > r.depth) calls_.resize(r.depth);
  if (r.top < lastTop_) {
    // A frame went, and the arrays it held with it.
    for (std::size_t k = 0; k < arrays_.size(); ++k) {
      Array& a = arrays_[k];
      // Storage that begins below the new top belongs to a frame still standing, so the array
      // stays.
      if (!a.live || a.start < r.top) continue;
      for (const std::uint16_t address : a.rows) {
        const auto row = rows_.find(address);
        // A later array may have taken over the same row address; only an entry that still names
        // this array is erased.
        if (row != rows_.end() && row->second.array == static_cast<int>(k)) rows_.erase(row);
      }
      // A dead array in the middle keeps its slot because rows refer to arrays by index. The loop
      // below removes dead ones from the end only.
      a.live = false;
      a.rows.clear();
    }
    while (!arrays_.empty() && !arrays_.back().live) arrays_.pop_back();
  }
  lastTop_ = r.top;
}

bool RunChecker::Allowed(const kic::Machine& machine, std::uint32_t location, std::string& reason) {
  Follow(machine);
  if (location >= image_.codeEnd) return true;
  const std::uint8_t* mem = machine.Memory().data();
  const Instruction in = DecodeAt(mem, location, image_.codeEnd);
  if (!in.Ok()) return true;  // the machine reports it
  const kic::Machine::Registers& r = machine.CurrentRegisters();
  const std::size_t depth = machine.StackDepth();
  // Display base plus operand, wrapped to 16 bits. It is worked out for each opcode, but only
  // those that name a variable use it.
  const std::uint16_t variable = static_cast<std::uint16_t>(r.display[in.level] + in.operand);
  switch (in.opcode) {
    case OP_LOAD:
      Read(machine, location, in.level, in.operand);
      break;
    case OP_STORE:
      // Level 0, offset 0 is the result word, which "ret" and "exi" set.
      if (in.level == 0 && in.operand == 0 && !calls_.empty()) calls_.back().resultGiven = true;
      Written(variable, 2);
      break;
    case OP_FOR_UP_STEP:
    case OP_FOR_DOWN_STEP:
      Written(variable, 2);
      break;
    case OP_STORE_WORD_AT:
      // The value is on top and the address beneath it. With fewer than two words there is nothing
      // to look at, and the instruction goes through.
      if (depth >= 2) Written(machine.StackWord(1), 2);
      break;
    case OP_STORE_BYTE_AT:
      if (depth >= 2) Written(machine.StackWord(1), 1);
      break;
    case OP_RESERVE: {
      // The routine's variables start afresh; the words handed over stay.
      const std::uint32_t from = std::max(r.top, r.argsEnd);
      // With the top at 0x4000, argsEnd at 0x4004 and 10 bytes reserved, the bytes 0x4004 to
      // 0x4009 are cleared and the two argument words keep their marks.
      const std::uint32_t to = std::min<std::uint32_t>(r.top + in.operand, kic::kMemorySize);
      if (to > from) std::fill(written_.begin() + from, written_.begin() + to, 0);
      break;
    }
    case OP_CALL:
      if (!CheckCall(machine, in.operand, reason)) return false;
      // The arguments become the first words from the frame top, two bytes each, and so count as
      // written.
      Written(r.top, 2 * r.pendingArgs);
      break;
    case OP_CALL_FRAMELESS:
      // A frameless call is recorded too, without an argument check, so that calls_ keeps step
      // with the machine's depth.
      calls_.push_back({RoutineCalled(machine, in.operand), false});
      break;
    case OP_RETURN:
    case OP_RETURN_FRAMELESS:
      Returning(machine, location);
      break;
    case OP_ARRAY_SETUP:
      SetUpArray(machine, location);
      break;
    case OP_LOAD_WORD_ELEM:
    case OP_WORD_ELEM_ADDR:
    case OP_LOAD_BYTE_ELEM:
      if (depth >= 2 && !CheckElement(machine.StackWord(1), machine.StackWord(0), reason))
        return false;
      break;
    case OP_ADD:
      // The same opcode also does plain additions, so the source position decides whether this one
      // is an element access.
      if (depth >= 2 && FormsElement(location) &&
          !CheckElement(machine.StackWord(1), machine.StackWord(0), reason))
        return false;
      break;
    default:
      break;
  }
  return true;
}

// A base that is no known row passes unchecked. The index is taken as signed, so 0xFFFF is -1;
// with a row length of 10, indexes 0 to 9 pass and 10 is refused.
bool RunChecker::CheckElement(std::uint16_t base, std::uint16_t index, std::string& reason) const {
  const auto found = rows_.find(base);
  if (found == rows_.end()) return true;
  const Row& row = found->second;
  const auto i = static_cast<std::int16_t>(index);
  if (i >= 0 && i < row.length) return true;
  const Array& a = arrays_[static_cast<std::size_t>(row.array)];
  reason = "index " + std::to_string(i) + " out of bounds ";
  reason += row.length == 0 ? "(none: the dimension is empty)"
                            : "0.." + std::to_string(row.length - 1);
  if (a.dimensions > 1) reason += " of dimension " + std::to_string(row.dimension + 1);
  reason += " of " + a.name;
  return false;
}

const Routine* RunChecker::RoutineCalled(const kic::Machine& machine, std::uint16_t target) const {
  auto found = entries_.find(target);
  if (found != entries_.end()) return found->second;
  // A call compiled before the definition goes through the stub's jump.
  const Instruction stub = DecodeAt(machine.Memory().data(), target, image_.codeEnd);
  // One jump is followed, not a chain. If its target is no entry either, the result is nullptr and
  // the call goes unchecked.
  if (stub.Ok() && stub.opcode == OP_JUMP) {
    found = entries_.find(stub.operand);
    if (found != entries_.end()) return found->second;
  }
  return nullptr;
}

bool RunChecker::CheckCall(const kic::Machine& machine, std::uint16_t target, std::string& reason) {
  const Routine* routine = RoutineCalled(machine, target);
  const unsigned given = machine.CurrentRegisters().pendingArgs;
  if (routine != nullptr && given != routine->parameters.size()) {
    reason = routine->name + " called with " + Arguments(given) + ", but it takes " +
             std::to_string(routine->parameters.size());
    return false;
  }
  // Pushed only once the count is accepted, since a refused call never happens. An unknown routine
  // is pushed as nullptr, which Returning passes over.
  calls_.push_back({routine, false});
  return true;
}

// The stack as opcode 60 finds it: the dimensions, their count, the
// element size, the variable's address; the storage comes from the frame
// top, laid out as the machine lays it out.
void RunChecker::SetUpArray(const kic::Machine& machine, std::uint32_t location) {
  const std::size_t depth = machine.StackDepth();
  if (depth < 3) return;
  const std::uint16_t variable = machine.StackWord(0);
  const std::uint16_t element = machine.StackWord(1);
  const std::uint16_t n = machine.StackWord(2);
  if ((element != 1 && element != 2) || n == 0 || depth < 3u + n) return;
  std::vector<std::uint16_t> dims(n);
  // The first dimension lies deepest: with n = 2, dims[0] is stack word 4 and dims[1] is word 3.
  for (std::uint16_t k = 0; k < n; ++k) dims[k] = machine.StackWord(3u + n - 1u - k);
  const std::uint32_t top = machine.CurrentRegisters().top;
  std::uint64_t bytes = 0;
  std::uint64_t product = 1;
  for (std::uint16_t k = 0; k < n; ++k) {
    if (static_cast<std::int16_t>(dims[k]) < 0) return;  // the machine refuses it
    product *= dims[k];
    // For dimensions 3 and 4 with 2-byte elements this adds 6 bytes of row addresses, then 24 of
    // elements, 30 in all.
    bytes += product * (k + 1 == n ? element : 2u);
  }
  // A size past the memory wraps in the machine's 16-bit products: its rows
  // are not what the declaration says, so they are not checked.
  if (top + bytes > kic::kMemorySize) return;
  Array a;
  a.start = top;
  a.dimensions = n;
  a.name = "the array at " + Hex(variable, 4);
  for (const Symbol& s : info_.symbols) {
    if (!IsVariable(s.kind) || s.dims.empty() || location < s.from || location >= s.to) continue;
    const auto at = static_cast<std::uint16_t>(machine.CurrentRegisters().display[s.level & 0xFF] +
                                               static_cast<std::uint16_t>(s.value));
    // No break here: when several visible symbols have this address, the last one in the list
    // gives the name.
    if (at == variable) a.name = s.spelling;
  }
  const int index = static_cast<int>(arrays_.size());
  // Level k holds d1*...*d(k+1) entries in rows of d(k+1), each entry the
  // address of a row of the level below.
  std::uint32_t levelStart = top;
  // For dimensions 3 and 4 with 2-byte elements and top 0x4000, level 0 is one row of 3 at 0x4000;
  // level 1 is three rows of 4 at 0x4006, 0x400E and 0x4016.
  std::uint64_t rowsHere = 1;
  for (std::uint16_t k = 0; k < n; ++k) {
    const std::uint32_t entryBytes = k + 1 == n ? element : 2u;
    for (std::uint64_t j = 0; j < rowsHere; ++j) {
      const auto address = static_cast<std::uint16_t>(levelStart + j * dims[k] * entryBytes);
      rows_[address] = Row{index, dims[k], static_cast<std::uint8_t>(std::min<int>(k, 255))};
      a.rows.push_back(address);
    }
    levelStart += static_cast<std::uint32_t>(rowsHere * dims[k] * entryBytes);
    rowsHere *= dims[k];
  }
  arrays_.push_back(std::move(a));
  Written(variable, 2);
  Written(top, static_cast<std::uint32_t>(bytes));
}

void RunChecker::Written(std::uint32_t address, std::uint32_t bytes) {
  // Addresses wrap at 64K: two bytes from 0xFFFF mark 0xFFFF and 0.
  for (std::uint32_t k = 0; k < bytes; ++k) written_[(address + k) & 0xFFFF] = 1;
}

// Only a load at the running routine's body level, from an offset in locals_, is judged. The
// caller has already ensured that location is below codeEnd, the size of routineAt_.
void RunChecker::Read(const kic::Machine& machine, std::uint32_t location, std::uint8_t level,
                      std::uint16_t offset) {
  const int routine = routineAt_[location];
  if (routine < 0 || level != info_.routines[static_cast<std::size_t>(routine)].BodyLevel())
    return;
  const auto local = locals_.find(LocalKey(routine, offset));
  if (local == locals_.end()) return;
  const auto address =
      static_cast<std::uint16_t>(machine.CurrentRegisters().display[level] + offset);
  // The first byte stands for the word. A symbol is warned of once in the whole run, not once per
  // call.
  if (written_[address] != 0 || warned_.count(local->second) != 0) return;
  warned_.insert(local->second);
  Warn(location, local->second->spelling + " is read before this call of " +
                     info_.routines[static_cast<std::size_t>(routine)].name +
                     " has written it (it holds " +
                     std::to_string(static_cast<std::int16_t>(machine.ReadWord(address))) + ")");
}

// Needs the call stack as it stood before the return, so it runs while the returning call is still
// the last entry.
void RunChecker::Returning(const kic::Machine& machine, std::uint32_t location) {
  if (calls_.empty() || machine.CurrentRegisters().depth == 0) return;
  const Call& call = calls_.back();
  if (call.routine == nullptr || !call.routine->function || call.resultGiven) return;
  if (warned_.count(call.routine) != 0) return;
  warned_.insert(call.routine);
  const std::uint16_t result = machine.ReadWord(machine.CurrentRegisters().display[0]);
  Warn(location, "function " + call.routine->name +
                     " ends without giving a result; it gives what the result word holds, " +
                     std::to_string(static_cast<std::int16_t>(result)));
}

// The column counts from 1. In "A(I)" the place is the letter A and the answer is true; at a "+"
// it is false, as it is when the place is unknown.
bool RunChecker::FormsElement(std::uint32_t location) const {
  const SourcePlace place = source_.map.At(location);
  const std::string_view line = source_.map.Line(place.line);
  const auto column = static_cast<std::size_t>(place.column);
  return place.Known() && column >= 1 && column <= line.size() && IsLetter(line[column - 1]);
}

namespace {

// The checker with the names it reads, handing its warnings on as they come.
class CommandChecker final : public kic::StepObserver {
 public:
  CommandChecker(const kic::Image& image, BuiltDebugInfo built, const kic::ProgramSource& source,
                 kic::StepObserver* also, std::string& diagnostics)
      : built_(std::move(built)),
        checker_(image, built_.info, source),
        also_(also),
        diagnostics_(diagnostics) {}

  void Executed(const kic::Machine& machine, std::uint32_t location) override {
    if (also_ != nullptr) also_->Executed(machine, location);
  }
  bool Allowed(const kic::Machine& machine, std::uint32_t location, std::string& reason) override {
    const bool allowed = checker_.Allowed(machine, location, reason);
    std::string warnings = checker_.TakeWarnings();
    if (!warnings.empty()) diagnostics_ += warnings;
    return allowed;
  }

 private:
  // Declared before checker_, which keeps references into built_.info and so must be constructed
  // after it and destroyed before it.
  BuiltDebugInfo built_;
  RunChecker checker_;
  kic::StepObserver* also_;
  std::string& diagnostics_;
};

}  // namespace

std::unique_ptr<kic::StepObserver> MakeRunChecker(const kic::Image& image,
                                                  const kic::ProgramSource& source,
                                                  std::string_view text, DebugInfoBuilder names,
                                                  kic::StepObserver* also,
                                                  std::string& diagnostics) {
  const auto unchecked = [&](const std::string& why) {
    diagnostics += "kic: " + why + "; the run is not checked\n";
    return nullptr;
  };
  // Declared out here because text becomes a view of it and must stay valid until the names are
  // built.
  std::optional<std::string> read;
  if (text.empty()) {
    kic::ReadFailure failure;
    read = kic::ReadSourceText(source.path, failure);
    if (!read) return unchecked("cannot read " + source.path + " again: " + failure.why);
    text = *read;
  }
  BuiltDebugInfo built = names(text);
  // Symbols carry addresses, so they fit only identical code; a source that now compiles to other
  // bytes would name the wrong variables.
  if (!built.compiled || built.code != source.map.code)
    return unchecked(source.path + " changed since it was read");
  return std::make_unique<CommandChecker>(image, std::move(built), source, also, diagnostics);
}

void RunChecker::Warn(std::uint32_t location, const std::string& text) {
  std::string where = source_.Where(location);
  warnings_ += (where.empty() ? std::string("kic") : where) + ": warning: " + text + "\n";
}

}  // namespace kova::debug
