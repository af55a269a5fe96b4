#include "kic/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kic {

std::size_t StringConsole::Read(char* buffer, std::size_t capacity) {
  const std::size_t n = std::min(capacity, input_.size() - read_);
  std::memcpy(buffer, input_.data() + read_, n);
  read_ += n;
  return n;
}

std::size_t StdConsole::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(0, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;  // an unreadable input ends like an empty one
  }
}

void StdConsole::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(1, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed output (a pipe whose reader left) loses the rest
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kic
