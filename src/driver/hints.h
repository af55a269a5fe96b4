// Hints after a compile error: a habit of C, Pascal or BASIC that the source
// shows at the error, and how KOVA writes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context.h"

namespace kova {

struct Hint {
  std::int64_t offset = 0;  // where the habit shows: the error's token, or the one before
  std::string text;
};

// The hint for the compile error that ended the run in `c`, read from the
// tokens at the error and the source bytes still in the buffer around them;
// none when the source there shows no such habit, or is no longer at hand.
std::optional<Hint> FindHint(const Context& c);

}  // namespace kova
