/*
 * Runs programs in memory: a KOVA source is compiled and its code text then takes the same path as
 * ready-made code text, which is loaded and run against a string console. A failed compilation or
 * load returns early with load_error set and nothing run.
 */
#include "kic_helpers.h"

#include "driver/driver.h"
#include "kic/console.h"
#include "kic/loader.h"

namespace kic::testing {

Ran RunText(std::string_view code_text, std::string input, std::uint64_t max_steps) {
  Ran ran;
  LoadResult loaded = Load(code_text);
  if (!loaded.ok) {
    ran.load_error = loaded.error;
    return ran;
  }
  StringConsole console(std::move(input));
  Machine machine(loaded.image, console);
  ran.result = machine.Run({max_steps});
  ran.output = console.output();
  return ran;
}

Ran RunKova(std::string_view source, std::string input, std::uint64_t max_steps) {
  const kova::MemoryCompile compiled = kova::CompileToMemory(Dos(source));
  if (compiled.status != 0) {
    Ran ran;
    ran.load_error = "compilation failed: " + compiled.console;
    return ran;
  }
  return RunText(compiled.code, std::move(input), max_steps);
}

}  // namespace kic::testing
