// Opening the files kic reads besides its standard input: the code file, the
// source beside it, a debugged program's input. Only a regular file or a pipe
// is read, since a device may never end; its kind is looked at before the
// open, so that nothing else is even opened, and again on what was opened,
// since the path may name something else by then.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kic {

struct OpenedFile {
  int fd = -1;      // -1 when it was not opened
  int error = 0;    // errno, EISDIR for a directory, 0 for another refused kind
  std::string why;  // for people
  struct stat info {};  // of the open descriptor
};

// A pipe is opened without waiting for a writer unless `waitForWriter`;
// the descriptor is blocking either way.
OpenedFile OpenFileOrPipe(const std::string& path, bool waitForWriter);

// False, with `error` and `why` set as above, unless `info` is a regular
// file or a pipe.
bool IsFileOrPipe(const struct stat& info, int& error, std::string& why);

}  // namespace kic
