// A test-only preload that holds a program between two reads of a file:
// with KOVA_SLOW_READ_MS=N set, the first read of a regular file's
// descriptor after its start (the second read, once the first piece is in)
// waits N ms, having first created the file KOVA_SLOW_READ_MARK names, if
// any, so that a test knows the first piece has been read. Reading from the
// start again arms it again. Tests load it with LD_PRELOAD into kic or kova
// alone; nothing in the programs knows of it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

constexpr int kDescriptors = 1024;
bool held[kDescriptors];  // this descriptor has waited since its last read from the start

void MaybeHold(int fd) {
  const char* ms = std::getenv("KOVA_SLOW_READ_MS");
  if (ms == nullptr || fd < 0 || fd >= kDescriptors) return;
  const int saved = errno;
  struct stat info;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && at >= 0) {
    if (at == 0) {
      held[fd] = false;
    } else if (!held[fd]) {
      held[fd] = true;
      if (const char* mark = std::getenv("KOVA_SLOW_READ_MARK")) {
        const int m = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (m >= 0) ::close(m);
      }
      const long wait = std::atol(ms);
      struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
      while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
      }
    }
  }
  errno = saved;
}

ReadFunction Next() {
  static const ReadFunction next = reinterpret_cast<ReadFunction>(::dlsym(RTLD_NEXT, "read"));
  return next;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  MaybeHold(fd);
  return Next()(fd, buffer, count);
}

// What a fortified read of a buffer of known size calls.
extern "C" ssize_t __read_chk(int fd, void* buffer, size_t count, size_t /*size*/) {
  MaybeHold(fd);
  return Next()(fd, buffer, count);
}
