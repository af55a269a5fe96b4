// Any bytes as a source, with and without the listing: every run must end
// with a designed status, the code file must be whole or block-cut, and the
// fast path and the reference path (reader, lexer and emitter) must write the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/driver.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CompileOnce(std::string_view source, bool listing) {
  kova::MemoryCompile run = kova::CompileToMemory(source, listing);
  // The fast path must write exactly what the reference path writes.
  kova::MemoryCompile reference = kova::CompileToMemory(source, listing, true);
  Check(run.status == reference.status && run.console == reference.console &&
        run.code == reference.code);
  switch (run.status) {
    case 0:
      Check(run.code.size() >= 2 && run.code.substr(run.code.size() - 2) == "$\x1a");
      break;
    case 2:
    case 3:
    case 4:
      // An unfinished code file keeps only whole blocks.
      Check(run.code.size() % 1024 == 0);
      break;
    default:
      Check(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  CompileOnce(source, false);
  CompileOnce(source, true);
  return 0;
}
