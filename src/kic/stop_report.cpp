// The report of a run that stopped short, for kic and the playground alike.
#include "kic/stop_report.h"

namespace kic {

// Puts a run's outcome into words: StopKind picks the phrase, StopReport builds the whole text
// from it, and StopLine cuts that down to its first line.
const char* StopKind(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFault: return "run-time error";
    case Outcome::kStepLimit: return "stopped";
    case Outcome::kInterrupted: return "interrupted";
    case Outcome::kReturned:
    case Outcome::kExited:
    case Outcome::kOutputFailed:
      break;
  }
  return nullptr;
}

std::string StopReport(const RunResult& result, const ProgramSource* source,
                       std::span<const std::uint32_t> callSites) {
  const char* what = StopKind(result.outcome);
  if (what == nullptr) return {};
  const std::string plain = std::string("kic: ") + what + " at " + result.message;
  if (source == nullptr) return plain + "\n";
  // An empty reason, as an interrupt leaves it, adds no colon.
  return Traceback(*source, what + (result.reason.empty() ? "" : ": " + result.reason), plain,
                   result.location, callSites);
}

std::string StopLine(const RunResult& result, const ProgramSource* source) {
  const std::string report = StopReport(result, source, {});
  // For an empty report find gives npos, and npos + 1 wraps to 0, so the result is empty too.
  return report.substr(0, report.find('\n') + 1);
}

}  // namespace kic
