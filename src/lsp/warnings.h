// What the compiler accepts but a reader would want to know: calls with
// more or fewer arguments than the routine's heading names, constant
// subscripts outside an array, names never used or never read, functions
// that can end without a return, and code that can never run. Each comes
// from what the compiler told while it compiled (Analysis), never from a
// parse of its own; past the first error only what is certain is said.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/analysis.h"

namespace kova::lsp {

// The protocol's severity of a warning.
inline constexpr int kSeverityWarning = 2;

// What each warning is about, as the diagnostic's code says it.
inline constexpr std::string_view kWarnArguments = "arguments";
inline constexpr std::string_view kWarnBounds = "bounds";
inline constexpr std::string_view kWarnUnused = "unused";
inline constexpr std::string_view kWarnUnread = "unread";
inline constexpr std::string_view kWarnNoReturn = "no-return";
inline constexpr std::string_view kWarnUnreachable = "unreachable";

struct Warning {
  std::int64_t from = 0;  // source offsets of what it is about
  std::int64_t to = 0;
  std::string_view code;  // one of the kWarn... above
  std::string message;
};

// The warnings on `text`, whose analysis is `a`, in source order.
std::vector<Warning> Warnings(std::string_view text, const Analysis& a);

}  // namespace kova::lsp
