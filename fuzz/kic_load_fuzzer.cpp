// Any bytes as a code file: the loader accepts or refuses, never crashes; and
// read from a file in pieces of any size (the input picks one), it gives the
// very result of the text loaded at once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kic/loader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kic::LoadResult whole = kic::Load(text);
  Check(whole.ok || !whole.error.empty());

  const int fd = ::memfd_create("kic", 0);
  Check(fd >= 0);
  Check(::write(fd, data, size) == static_cast<ssize_t>(size));
  Check(::lseek(fd, 0, SEEK_SET) == 0);
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  const kic::LoadResult pieces = kic::LoadFrom(fd, 1 + hash % 64);
  ::close(fd);
  Check(pieces.ok == whole.ok && pieces.error == whole.error && pieces.readError == 0);
  Check(pieces.image.codeEnd == whole.image.codeEnd &&
        pieces.image.memory == whole.image.memory && pieces.image.marks == whole.image.marks);
  return 0;
}
