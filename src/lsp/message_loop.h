// The loop of a server that speaks Content-Length framing on two file
// descriptors: read what comes, split it into messages, hand each to the
// server, and write that message's answers before the next is handled, so
// that what is held is one message's answers, not a whole read's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/framing.h"

namespace kova::lsp {

// Handles one message or framing error, appending the bodies to send back to
// `answers`; returns false to end the loop (after those answers are sent).
using MessageHandler = std::function<bool(const MessageReader::Item& item, std::vector<std::string>& answers)>;

enum class LoopEnd { kStopped, kInputEnded, kWriteFailed };

LoopEnd RunMessageLoop(int in, int out, const MessageHandler& handle);

// Writes one framed message: its header, then the body as it stands.
bool WriteMessage(int out, std::string_view body);

}  // namespace kova::lsp
