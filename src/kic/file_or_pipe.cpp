/*
 * Turns a path into a read descriptor through stat, open and fstat, with IsFileOrPipe judging both
 * stat results and each failed step returning its reason.
 */
#include "kic/file_or_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kic {

bool IsFileOrPipe(const struct stat& info, int& error, std::string& why) {
  if (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) return true;
  error = S_ISDIR(info.st_mode) ? EISDIR : 0;
  // With error 0, strerror would describe success, so fixed text is used.
  why = error != 0 ? std::strerror(error) : "not a regular file or pipe";
  return false;
}

OpenedFile OpenFileOrPipe(const std::string& path, bool waitForWriter) {
  OpenedFile f;
  auto failed = [&](int error) {
    f.error = error;
    f.why = std::strerror(error);
    return f;
  };
  struct stat before;
  if (::stat(path.c_str(), &before) != 0) return failed(errno);
  if (!IsFileOrPipe(before, f.error, f.why)) return f;
  const int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (waitForWriter ? 0 : O_NONBLOCK);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return failed(errno);
  // The argument takes errno before close can change it; -1 keeps the error and why that
  // IsFileOrPipe set.
  auto give_up = [&](int error) {
    ::close(fd);
    return error < 0 ? f : failed(error);
  };
  if (::fstat(fd, &f.info) != 0) return give_up(errno);
  if (!IsFileOrPipe(f.info, f.error, f.why)) return give_up(-1);
  // O_NONBLOCK was only for the open; left on, reading an empty pipe would fail with EAGAIN.
  if (!waitForWriter) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return give_up(errno);
  }
  // Set last, so every failure returns fd -1.
  f.fd = fd;
  return f;
}

}  // namespace kic
