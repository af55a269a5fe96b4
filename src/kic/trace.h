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
  // Writes out what is held; false when a write failed (then or before).
  bool Flush();
  int Error() const { return error_; }  // the system's error number of a failed write

 private:
  int fd_;
  const Image& image_;
  const ProgramSource* source_;
  Mode mode_;
  int line_ = 0;  // the source line of the last instruction
  int error_ = 0;
  std::string held_;
};

}  // namespace kic
