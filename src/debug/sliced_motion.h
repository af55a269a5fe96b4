// A forward motion by line or out of a routine that runs in slices, as a
// continue does (StepInstruction of so many steps, again and again), so that
// a face can take a pause between two slices: its end is a breakpoint of the
// motion's own at each place where it may end, whose condition is the
// motion's test. The core's own step motions would give the same stops but
// run to their end at once. `kic dap` and the playground both move so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "debug/debugger.h"

namespace kova::debug {

struct SlicedMotion {
  enum class Kind { kFree, kLine, kOut };
  Kind kind = Kind::kFree;  // kFree: a continue, ended by nothing of its own
  bool into = false;        // kLine: a step into calls
  std::size_t depth = 0;    // kLine: where it began; kOut: it ends below this
  int line = 0;
  int temp = 0;  // the core's number of its breakpoint

  // To the start of another line (into calls with `into`, else over them),
  // from where the program stands.
  static SlicedMotion Line(const Debugger& d, bool into) {
    const kic::Machine::Registers& r = d.Machine().CurrentRegisters();
    SlicedMotion m;
    m.kind = Kind::kLine;
    m.into = into;
    m.depth = r.depth;
    m.line = d.PlaceAt(r.pc).line;
    return m;
  }
  // Out of the innermost routine; out of the main program is to its end.
  static SlicedMotion Out(const Debugger& d) {
    SlicedMotion m;
    const std::size_t depth = d.Machine().CurrentRegisters().depth;
    if (depth > 0) {
      m.kind = Kind::kOut;
      m.depth = depth;
    }
    return m;
  }

  // The motion's test, where one of its breakpoint's places is reached.
  bool Done(const Debugger& d) const {
    const kic::Machine::Registers& r = d.Machine().CurrentRegisters();
    switch (kind) {
      case Kind::kFree:
        return false;
      case Kind::kOut:
        return r.depth < depth;
      case Kind::kLine: {
        const int now = d.PlaceAt(r.pc).line;
        if (into) return now != line || r.depth != depth;
        return r.depth <= depth && (now != line || r.depth < depth);
      }
    }
    return false;
  }

  // Sets (again) the breakpoint that ends it. Set after the program's own,
  // so that where one of them stands at the motion's end it is the one
  // reported. Its condition asks this very object, which must stay where
  // it is while the breakpoint is set.
  void Place(Debugger& d) {
    if (temp != 0) d.Delete(temp);
    temp = 0;
    std::vector<std::uint16_t> at;
    if (kind == Kind::kLine) {
      // Every line's start: the motion's test says which one ends it.
      for (std::uint32_t k = 0; k < d.Machine().CodeEnd(); ++k)
        if (d.IsLineStart(k)) at.push_back(static_cast<std::uint16_t>(k));
    } else if (kind == Kind::kOut) {
      // A return leaves one activation and lands at its return address: the
      // depth first falls below the mark at that of the activation just
      // above it.
      const auto calls = d.Machine().Calls();
      if (depth >= 1 && depth <= calls.size()) at.push_back(calls[depth - 1].returnPc);
    }
    if (at.empty()) return;
    temp = d.BreakAt(std::move(at), "step");
    d.SetCondition(temp, [this, &d] { return Done(d); });
  }

  // Whether `stop` is this motion's own end.
  bool Ends(const Stop& stop) const {
    return temp != 0 && stop.reason == StopReason::kBreakpoint && stop.number == temp;
  }
};

}  // namespace kova::debug
