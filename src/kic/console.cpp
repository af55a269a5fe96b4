// The consoles: a string for tests and tools, and the process's standard
// input and output.
#include "kic/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kic {

std::atomic<int> InterruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::size_t StringConsole::Read(char* buffer, std::size_t capacity) {
  const std::size_t n = std::min(capacity, input_.size() - read_);
  std::memcpy(buffer, input_.data() + read_, n);
  read_ += n;
  return n;
}

StdConsole::StdConsole() : terminal_(::isatty(1) == 1) {}

std::size_t StdConsole::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(0, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    // An interrupt ends the wait; the machine stops before it goes on.
    if (errno != EINTR || InterruptSignal.load(std::memory_order_relaxed) != 0) return 0;
  }
}

void StdConsole::Write(std::string_view bytes) {
  if (!writeError_.empty()) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      writeError_ = std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kic
