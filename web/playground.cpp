// The page's way into the compiler and the machine: bytes in, bytes out.
// Each call leaves its results in numbered parts that the script copies out
// of the module's memory; nothing here is converted to or from JS strings,
// so the console and the code file arrive byte for byte.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "driver/driver.h"
#include "driver/source_map.h"
#include "format/format.h"
#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic/machine.h"
#include "kic/source_lines.h"
#include "kic/stop_report.h"
#include "page_console.h"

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

// What became of a run, for the page; kRunning: it goes on.
enum RunEnd {
  kLoadFailed = -1,
  kReturned = 0,
  kExited = 1,
  kFault = 2,
  kStepLimit = 3,
  kRunning = 4,
  kInterrupted = 5,
};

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

// A run of the page, kept between the slices it runs in, so that the
// worker can post the output as it comes and take a Stop between two of
// them. The script holds it as a handle, from kova_run_begin to
// kova_run_free.
struct RunSession {
  RunSession(const kic::Image& image, std::string input,
             std::optional<kic::ProgramSource> programSource, std::uint64_t stepLimit)
      : console(std::move(input)),
        machine(image, console),
        source(std::move(programSource)),
        limit(stepLimit) {}
  kova::web::PageConsole console;
  kic::Machine machine;
  // The source when the code is that of the last compilation, copied: a
  // compilation during the run does not change what its report says.
  std::optional<kic::ProgramSource> source;
  std::uint64_t limit;      // the user's step limit; 0: none
  std::uint64_t steps = 0;  // instructions carried out so far
  bool started = false;
};

// The parts of a run's end: the output not yet taken, kic's message, the
// ports and the exit value (see kova_run_slice). Returns the RunEnd.
int EndParts(RunSession& run, const kic::RunResult& result) {
  // kic's message, with the source's line and the active calls when the
  // code is that of the last compilation.
  std::string message =
      kic::StopReport(result, run.source ? &*run.source : nullptr, run.machine.CallSites());
  std::string ports;
  for (std::uint32_t port = 0; port < 0x10000; ++port) {
    const std::uint16_t value = run.machine.Port(static_cast<std::uint16_t>(port));
    if (value != 0) ports += std::to_string(port) + " " + std::to_string(value) + "\n";
  }
  SetParts(run.console.Take(), std::move(message), std::move(ports),
           std::to_string(result.exitValue));
  switch (result.outcome) {
    case kic::Outcome::kReturned:
      return kReturned;
    case kic::Outcome::kExited:
      return kExited;
    case kic::Outcome::kFault:
      return kFault;
    case kic::Outcome::kStepLimit:
      return kStepLimit;
    case kic::Outcome::kInterrupted:
      return kInterrupted;
    // Not here: a string takes all the output there is.
    case kic::Outcome::kOutputFailed:
      break;
  }
  return kFault;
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

// Loads a code file for a run as `kic run --max-steps N` makes, with
// `input` as the program's standard input (0 steps: no limit): the run's
// handle, or null when the code does not load (part 1: kic's message).
EMSCRIPTEN_KEEPALIVE RunSession* kova_run_begin(const char* code, int length, const char* input,
                                                int inputLength, double maxSteps) {
  kic::LoadResult loaded = kic::Load(Bytes(code, length));
  if (!loaded.ok) {
    SetParts({}, "kic: " + loaded.error + "\n");
    return nullptr;
  }
  const kic::ProgramSource* source = SourceOf(Bytes(code, length));
  return new RunSession(loaded.image, std::string(Bytes(input, inputLength)),
                        source ? std::optional(*source) : std::nullopt,
                        maxSteps > 0 ? static_cast<std::uint64_t>(maxSteps) : 0);
}

// Runs at most `steps` more instructions of the run (at least one); the
// user's limit stops it as one call would, at the same instruction with
// the same message. Returns kRunning while the run goes on, part 0 the
// output written since the last call; else its RunEnd, with the parts of
// its end: the output, kic's message, the ports the program left non-zero
// as lines "PORT VALUE" in decimal, and the exit value after "exi".
EMSCRIPTEN_KEEPALIVE int kova_run_slice(RunSession* run, double steps) {
  std::uint64_t slice = steps >= 1 ? static_cast<std::uint64_t>(steps) : 1;
  if (run->limit != 0) slice = std::min(slice, run->limit - run->steps);
  kic::RunResult result;
  if (run->started) {
    result = run->machine.Resume(slice);
  } else {
    run->started = true;
    kic::RunOptions options;
    options.maxSteps = slice;
    result = run->machine.Run(options);
  }
  run->steps = result.steps;
  // A slice's own limit, not the user's.
  if (result.outcome == kic::Outcome::kStepLimit &&
      (run->limit == 0 || result.steps < run->limit)) {
    SetParts(run->console.Take());
    return kRunning;
  }
  return EndParts(*run, result);
}

// Ends the run between two slices as kic's Ctrl-C ends it: interrupted
// before the next instruction, with the calls active there. Parts and
// result as at the end of kova_run_slice.
EMSCRIPTEN_KEEPALIVE int kova_run_stop(RunSession* run) {
  kic::RunResult result;
  result.outcome = kic::Outcome::kInterrupted;
  result.location = run->machine.CurrentRegisters().pc;
  result.message = "location " + kova::Hex(result.location, 4);
  return EndParts(*run, result);
}

EMSCRIPTEN_KEEPALIVE void kova_run_free(RunSession* run) { delete run; }

EMSCRIPTEN_KEEPALIVE const char* kova_part(int k) { return parts[k].data(); }
EMSCRIPTEN_KEEPALIVE int kova_part_size(int k) { return static_cast<int>(parts[k].size()); }

}  // extern "C"
