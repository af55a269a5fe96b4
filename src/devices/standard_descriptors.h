// Both programs call this first thing in main, before they open any file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kova {

// A descriptor 0, 1 or 2 that the caller left closed would be taken by the
// first file opened, and console text would land in that file. Each closed
// one is opened on /dev/null for reading only: input ends at once, and output
// fails as on any console that cannot be written. False when that cannot be
// done; nothing may be opened then.
inline bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as the ones below are open.
    const int opened = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace kova
