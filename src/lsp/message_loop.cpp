// Reading, handling and answering messages one at a time.
#include "lsp/message_loop.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace kova::lsp {

// Moves bytes between two descriptors and a handler: the loop feeds each read to one
// MessageReader, which keeps a partial message until the next read, and sends answers through
// WriteMessage, which returns once a whole message is out or a write fails.
bool WriteMessage(int out, std::string_view body) {
  const std::string header = FrameHeader(body.size());
  // Header and body in one call, without copying the body behind the header.
  iovec parts[2] = {{const_cast<char*>(header.data()), header.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  int first = 0;
  while (first < 2) {
    ssize_t n = ::writev(out, parts + first, 2 - first);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may stop anywhere: with a 5-byte body the header has 21 bytes, so n = 23 finishes it
    // and leaves done = 2, and the next call starts at the body's third byte.
    auto done = static_cast<std::size_t>(n);
    while (first < 2 && done >= parts[first].iov_len) done -= parts[first++].iov_len;
    if (first < 2) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + done;
      parts[first].iov_len -= done;
    }
  }
  return true;
}

LoopEnd RunMessageLoop(int in, int out, const MessageHandler& handle) {
  MessageReader reader;
  std::vector<std::string> answers;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of input does.
    if (n <= 0) return LoopEnd::kInputEnded;
    reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    for (MessageReader::Item item = reader.Next(); item.kind != MessageReader::Kind::kNone; item = reader.Next()) {
      bool more = handle(item, answers);
      for (const std::string& body : answers)
        if (!WriteMessage(out, body)) return LoopEnd::kWriteFailed;
      // The vector is reused, so answers left in it would be sent again after the next message.
      answers.clear();
      if (!more) return LoopEnd::kStopped;
    }
  }
}

}  // namespace kova::lsp
