// Any bytes as a source, with and without the listing: every run must end
// with a documented status, the code file must be whole or block-cut, and the
// fast path and the reference path (reader, lexer and emitter) must write the
// same bytes. Compiling for a source map (as kic does) changes no byte of
// the code either, and every mapped place lies inside the source.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "driver/driver.h"
#include "driver/source_map.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CompileOnce(std::string_view source, bool listing) {
  kova::MemoryCompile run = kova::CompileToMemory(source, {.listing = listing});
  // The fast path must write exactly what the reference path writes.
  kova::MemoryCompile reference = kova::CompileToMemory(source, {.listing = listing, .reference = true});
  Check(run.status == reference.status && run.console == reference.console &&
        run.code == reference.code);
  if (!listing) {
    const kova::SourceMap map = kova::MapSource(source);
    Check(map.code == run.code && map.compiled == (run.status == 0));
    for (const kova::SourcePlace& place : map.places) {
      if (!place.Known()) continue;
      Check(place.line <= static_cast<int>(map.lines.size()));
      Check(place.column >= 1 &&
            static_cast<std::size_t>(place.column) <= map.Line(place.line).size() + 1);
    }
  }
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
