// `kic run --trace`: one line per instruction the exact interpreter carries
// out, or with --trace=lines one line each time the source line changes.
//
//   0013  CONST_SHORT      7                     top 7      HALF.KOV:7:8
//   HALF.KOV:7:   X := 7;                                   (--trace=lines)
//
// An instruction line holds the location, the mnemonic and operands as
// `kic dis` shows them, the top of the evaluation stack after it (as a
// signed number; "empty" when nothing is on it) and its source position
// when it is known.
#pragma once

#include <cstdint>
#include <string>

#include "kic/console.h"
#include "kic/image.h"
#include "kic/machine.h"
#include "kic/source_lines.h"

namespace kic {

class Tracer final : public StepObserver {
 public:
  enum class Mode { kInstructions, kLines };

  // Writes to the open file `fd`; `source` may be null.
  Tracer(int fd, const Image& image, const ProgramSource* source, Mode mode);
  ~Tracer() override;
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;

  void Executed(const Machine& machine, std::uint32_t location) override;
  // After each instruction, what `machine` printed in it goes to its console
  // (a TracedConsole, which writes what the trace holds first), so that the
  // trace and the output read in the order they were made.
  void FlushOutputOf(Machine* machine) { machine_ = machine; }
  // Writes out what is held; false when a write failed (then or before).
  bool Flush();
  int Error() const { return error_; }  // the system's error number of a failed write

 private:
  void Add(std::string line);

  int fd_;
  const Image& image_;
  Machine* machine_ = nullptr;
  const ProgramSource* source_;
  Mode mode_;
  int line_ = 0;  // the source line of the last instruction
  int error_ = 0;
  std::string held_;
};

// The console of a traced run: what the trace holds is written before each
// piece of the program's output, and before the program waits for input.
class TracedConsole final : public Console {
 public:
  TracedConsole(Console& console, Tracer* tracer) : console_(console), tracer_(tracer) {}
  std::size_t Read(char* buffer, std::size_t capacity) override;
  void Write(std::string_view bytes) override;
  bool LineBuffered() const override { return console_.LineBuffered(); }

 private:
  Console& console_;
  Tracer* tracer_;
};

}  // namespace kic
