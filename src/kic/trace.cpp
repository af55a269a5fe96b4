// The trace of a run, written in blocks as it grows: a long run's trace is
// never held whole.
#include "kic/trace.h"

#include <unistd.h>

#include <cerrno>

#include "format/format.h"
#include "kic/disassembler.h"

namespace kic {
namespace {

constexpr std::size_t kFlushAt = 1 << 16;
constexpr std::size_t kDescriptionWidth = 36;
constexpr std::size_t kTopWidth = 11;

}  // namespace

Tracer::Tracer(int fd, const Image& image, const ProgramSource* source, Mode mode)
    : fd_(fd), image_(image), source_(source), mode_(mode) {}

Tracer::~Tracer() { Flush(); }

void Tracer::Executed(const Machine& machine, std::uint32_t location) {
  const kova::SourcePlace place = source_ ? source_->map.At(location) : kova::SourcePlace{};
  if (mode_ == Mode::kLines) {
    if (place.Known() && place.line != line_) {
      line_ = place.line;
      Add(source_->path + ":" + std::to_string(line_) + ": " + std::string(source_->map.Line(line_)) +
          "\n");
    }
  } else {
    std::string text = kova::Hex(location, 4) + "  " +
                       DescribeInstruction(image_, machine.Memory().data(), location);
    text.resize(std::max(text.size() + 2, 6 + kDescriptionWidth), ' ');
    text += machine.StackDepth() == 0
                ? "empty"
                : "top " + std::to_string(static_cast<std::int16_t>(machine.StackWord(0)));
    if (place.Known()) {
      text.resize(std::max(text.size() + 1, 6 + kDescriptionWidth + kTopWidth), ' ');
      text += source_->Where(location);
    }
    Add(text + "\n");
  }
  // What this instruction printed goes out now, after its line and before
  // the next one's. Nothing is written when it printed nothing.
  if (machine_ != nullptr) machine_->FlushOutput();
}

void Tracer::Add(std::string line) {
  held_ += line;
  if (held_.size() >= kFlushAt) Flush();
}

bool Tracer::Flush() {
  std::size_t done = 0;
  while (error_ == 0 && done < held_.size()) {
    const ssize_t n = ::write(fd_, held_.data() + done, held_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error_ = n < 0 ? errno : ENOSPC;
    else done += static_cast<std::size_t>(n);
  }
  // After a failure the rest is dropped: the run goes on, and says so at the end.
  held_.clear();
  return error_ == 0;
}

std::size_t TracedConsole::Read(char* buffer, std::size_t capacity) {
  if (tracer_ != nullptr) tracer_->Flush();
  return console_.Read(buffer, capacity);
}

void TracedConsole::Write(std::string_view bytes) {
  if (tracer_ != nullptr) tracer_->Flush();
  console_.Write(bytes);
  writeError_ = console_.WriteError();
}

}  // namespace kic
