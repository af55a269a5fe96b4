// The stopped program as one of its frames sees it, for the debugger's
// expressions (debug/expression.h): what `print` and `set var` at the
// terminal and `evaluate` in an editor read and write.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "debug/debug_info.h"
#include "debug/debugger.h"
#include "debug/expression.h"

namespace kova::debug {

// The program as one frame sees it: memory and ports as they are now, and
// the frame bases of the blocks whose names its code can reach (the main
// program's and each enclosing routine's, innermost first), taken from the
// display as it stood while that frame ran.
class FrameTarget final : public Target {
 public:
  FrameTarget(Debugger& d, const DebugInfo& info, std::size_t frame) : d_(d) {
    const auto frames = d.Frames();
    if (frame < frames.size()) location_ = static_cast<std::uint16_t>(frames[frame].pc);
    display_ = d.DisplayOf(frame);
    levels_.push_back(0);
    for (int r = info.RoutineAt(location_); r >= 0; r = info.routines[static_cast<std::size_t>(r)].parent)
      if (info.routines[static_cast<std::size_t>(r)].frame)
        levels_.push_back(info.routines[static_cast<std::size_t>(r)].BodyLevel());
  }
  std::uint16_t Location() const { return location_; }
  std::uint8_t ReadByte(std::uint16_t address) override { return d_.Machine().ReadByte(address); }
  void WriteByte(std::uint16_t address, std::uint8_t value) override { d_.WriteByte(address, value); }
  std::uint16_t ReadWord(std::uint16_t address) override { return d_.Machine().ReadWord(address); }
  void WriteWord(std::uint16_t address, std::uint16_t value) override { d_.WriteWord(address, value); }
  std::int16_t ReadPort(std::uint16_t port) override {
    return static_cast<std::int16_t>(d_.Machine().Port(port));
  }
  void WritePort(std::uint16_t port, std::int16_t value) override {
    d_.SetPort(port, static_cast<std::uint16_t>(value));
  }
  std::optional<std::uint16_t> FrameBase(int level) override {
    if (level < 0 || level >= static_cast<int>(display_.size()) ||
        std::find(levels_.begin(), levels_.end(), level) == levels_.end())
      return std::nullopt;
    return display_[static_cast<std::size_t>(level)];
  }

 private:
  Debugger& d_;
  std::uint16_t location_ = 0;
  std::array<std::uint16_t, 256> display_{};
  std::vector<int> levels_;
};

}  // namespace kova::debug
