// The report of a run that stopped short: a run-time error, the step limit
// or an interrupt. kic writes it on standard error, and the playground shows
// the same lines under the program's output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kic/machine.h"
#include "kic/source_lines.h"

namespace kic {

// What a report calls the way the run stopped: "run-time error", "stopped"
// (the step limit) or "interrupted"; nullptr when the run did not stop short
// (it ended, or its output failed, which is reported on its own).
const char* StopKind(Outcome outcome);

// The report's lines, each ending in a line break; "" when the run did not
// stop short. With the source: "PATH:L:C: WHAT: REASON" and the active
// calls (Traceback, kic/source_lines.h); without it, or where no token
// stands for the instruction, "kic: WHAT at LOCATION XXXX: REASON", the
// machine's own message. `callSites` is Machine::CallSites() after the run.
std::string StopReport(const RunResult& result, const ProgramSource* source,
                       std::span<const std::uint32_t> callSites);

// The report's first line alone, where the run stopped and why ("" as
// above): the debugger, whose state stays to be looked at, lists the calls
// on request.
std::string StopLine(const RunResult& result, const ProgramSource* source);

}  // namespace kic
