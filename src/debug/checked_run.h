// A checked run: the exact interpreter with the checks the language leaves
// out, made possible by the program's names (debug/debug_info.h). It stops
// the run, as a run-time error with its traceback, at
//   - an element index outside its array's declared bounds, in any dimension;
//   - a call with another number of arguments than the routine's parameters;
// and warns, once each, on standard error of
//   - a function that ends without having given a result;
//   - a read of a routine's own variable that this call of it never wrote.
// Elements are checked where the base is an array's row as its declaration
// set it up; an address made some other way is not checked.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "debug/debug_info.h"
#include "debug/program_files.h"
#include "kic/image.h"
#include "kic/machine.h"
#include "kic/source_lines.h"

namespace kova::debug {

class RunChecker final : public kic::StepObserver {
 public:
  // `info` must describe the code of `image` (a trusted source's), and both
  // with `source` must outlive the checker.
  RunChecker(const kic::Image& image, const DebugInfo& info, const kic::ProgramSource& source);

  void Executed(const kic::Machine&, std::uint32_t) override {}
  bool Allowed(const kic::Machine& machine, std::uint32_t location, std::string& reason) override;

  // The warnings so far, one "PATH:L:C: warning: ..." line each.
  std::string TakeWarnings() { return std::exchange(warnings_, {}); }

 private:
  struct Row {
    int array;            // index into arrays_
    std::uint16_t length;  // entries (the last level: elements)
    std::uint8_t dimension;  // from 0
  };
  struct Array {
    std::string name;
    std::uint32_t start = 0;
    std::size_t dimensions = 0;
    std::vector<std::uint16_t> rows;  // the row addresses it put in rows_
    bool live = true;
  };
  struct Call {
    const Routine* routine;  // nullptr: not a known routine's entry
    bool resultGiven;
  };

  // Brings the shadow of the machine up to date after the instruction
  // before: calls that returned, frames that went.
  void Follow(const kic::Machine& machine);
  bool CheckElement(std::uint16_t base, std::uint16_t index, std::string& reason) const;
  bool CheckCall(const kic::Machine& machine, std::uint16_t target, std::string& reason);
  void SetUpArray(const kic::Machine& machine, std::uint32_t location);
  void Written(std::uint32_t address, std::uint32_t bytes);
  void Read(const kic::Machine& machine, std::uint32_t location, std::uint8_t level,
            std::uint16_t offset);
  void Returning(const kic::Machine& machine, std::uint32_t location);
  // The routine whose entry `target` is, through a forward declaration's
  // stub; nullptr when none.
  const Routine* RoutineCalled(const kic::Machine& machine, std::uint16_t target) const;
  // An ADD that forms a byte element's address stands for the array's name;
  // an addition for its "+".
  bool FormsElement(std::uint32_t location) const;
  void Warn(std::uint32_t location, const std::string& text);

  const kic::Image& image_;
  const DebugInfo& info_;
  const kic::ProgramSource& source_;
  std::unordered_map<std::uint16_t, const Routine*> entries_;
  std::vector<int> routineAt_;  // the innermost routine of each code location, or -1
  // A routine's own variables (not its parameters), by routine and offset.
  std::unordered_map<std::uint32_t, const Symbol*> locals_;
  std::unordered_map<std::uint16_t, Row> rows_;
  std::vector<Array> arrays_;
  std::vector<Call> calls_;
  std::vector<std::uint8_t> written_;  // per byte: written in the frame that holds it
  std::uint32_t lastTop_ = 0;
  std::set<const void*> warned_;
  std::string warnings_;
};

// The checker of `kic run --check` (kic::CheckerMaker): the names come from
// compiling the source's `text` (or, when it is empty, its file read again)
// with `names`, trusted only when that gives the very code of `image`.
// Warnings are appended to `diagnostics` as they come; `also` (a tracer),
// when given, is told of each instruction too. Nothing, with a note in
// `diagnostics`, when there are no names to check with.
std::unique_ptr<kic::StepObserver> MakeRunChecker(const kic::Image& image,
                                                  const kic::ProgramSource& source,
                                                  std::string_view text, DebugInfoBuilder names,
                                                  kic::StepObserver* also,
                                                  std::string& diagnostics);

}  // namespace kova::debug
