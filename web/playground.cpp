// The page's way into the compiler and the machine: bytes in, bytes out.
// Each call leaves its results in numbered parts that the script copies out
// of the module's memory; nothing here is converted to or from JS strings,
// so the console and the code file arrive byte for byte.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "driver/source_map.h"
#include "kic/console.h"
#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/machine.h"
#include "kic/source_lines.h"
#include "kic/stop_report.h"

namespace {

// The parts of the last call, by number (see playground.js).
constexpr int kParts = 4;
std::string parts[kParts];

void SetParts(std::string a, std::string b = {}, std::string c = {}, std::string d = {}) {
  parts[0] = std::move(a);
  parts[1] = std::move(b);
  parts[2] = std::move(c);
  parts[3] = std::move(d);
}

// What became of a run, for the page.
enum RunEnd { kLoadFailed = -1, kReturned = 0, kExited = 1, kFault = 2, kStepLimit = 3 };

std::string_view Bytes(const char* data, int length) {
  return {data, static_cast<std::size_t>(length < 0 ? 0 : length)};
}

// The source of the last compilation that succeeded, mapped as kic maps the
// source beside a code file. The listing and the run use it only for that
// very code, as kic does.
std::optional<kic::ProgramSource> last_source;

const kic::ProgramSource* SourceOf(std::string_view code) {
  return last_source && last_source->map.code == code ? &*last_source : nullptr;
}

}  // namespace

extern "C" {

// Compiles the source as NAME.KOV. Parts: the console, the code file, and
// the line kova writes on standard error when the run fails
// ("NAME.KOV:LINE:COL: error: ..." for a compile error).
EMSCRIPTEN_KEEPALIVE int kova_compile(const char* source, int length, int listing) {
  const std::string_view text = Bytes(source, length);
  kova::MemoryCompile result = kova::CompileToMemory(text, {.listing = listing != 0});
  last_source.reset();
  if (result.status == kova::kStatusOk) {
    kova::SourceMap map = kova::MapSource(text);
    if (map.compiled) last_source = kic::ProgramSource{"NAME.KOV", std::move(map)};
  }
  SetParts(std::move(result.console), std::move(result.code), std::move(result.diagnostics));
  return result.status;
}

// Lists a code file as `kic dis -S` does beside its source (as `kic dis`
// for other code). Parts: the listing, or kic's message.
EMSCRIPTEN_KEEPALIVE int kova_disassemble(const char* code, int length) {
  kic::LoadResult loaded = kic::Load(Bytes(code, length));
  if (!loaded.ok) {
    SetParts({}, "kic: " + loaded.error + "\n");
    return kLoadFailed;
  }
  const kic::ProgramSource* source = SourceOf(Bytes(code, length));
  SetParts(kic::Disassemble(loaded.image, source ? &source->map : nullptr));
  return 0;
}

// Runs a code file as `kic run --max-steps N` does, with `input` as the
// program's standard input (0 steps: no limit). Returns a RunEnd. Parts:
// the program's output, kic's message, the ports the program left non-zero
// as lines "PORT VALUE" in decimal, and the exit value after "exi".
EMSCRIPTEN_KEEPALIVE int kova_run(const char* code, int length, const char* input,
                                  int inputLength, double maxSteps) {
  kic::LoadResult loaded = kic::Load(Bytes(code, length));
  if (!loaded.ok) {
    SetParts({}, "kic: " + loaded.error + "\n");
    return kLoadFailed;
  }
  kic::StringConsole console{std::string(Bytes(input, inputLength))};
  auto machine = std::make_unique<kic::Machine>(loaded.image, console);
  kic::RunOptions options;
  options.maxSteps = maxSteps > 0 ? static_cast<std::uint64_t>(maxSteps) : 0;
  const kic::RunResult result = machine->Run(options);
  // kic's message, with the source's line and the active calls when the
  // code is that of the last compilation.
  std::string message =
      kic::StopReport(result, SourceOf(Bytes(code, length)), machine->CallSites());
  std::string ports;
  for (std::uint32_t port = 0; port < 0x10000; ++port) {
    if (const std::uint16_t value = machine->Port(static_cast<std::uint16_t>(port)); value != 0) {
      ports += std::to_string(port) + " " + std::to_string(value) + "\n";
    }
  }
  SetParts(console.Output(), std::move(message), std::move(ports),
           std::to_string(result.exitValue));
  switch (result.outcome) {
    case kic::Outcome::kReturned: return kReturned;
    case kic::Outcome::kExited: return kExited;
    case kic::Outcome::kFault: return kFault;
    case kic::Outcome::kStepLimit: return kStepLimit;
    // Neither happens here: no signal reaches the module, and a string
    // takes all the output there is.
    case kic::Outcome::kInterrupted:
    case kic::Outcome::kOutputFailed:
      break;
  }
  return kFault;
}

EMSCRIPTEN_KEEPALIVE const char* kova_part(int k) { return parts[k].data(); }
EMSCRIPTEN_KEEPALIVE int kova_part_size(int k) { return static_cast<int>(parts[k].size()); }

}  // extern "C"
