// The debugger's core: forward motion one instruction at a time with the
// stop tests of each step, the history of snapshots and the replay that
// moves backwards.
#include "debug/debugger.h"

#include <algorithm>
#include <cctype>

#include "format/opcodes.h"

namespace kova::debug {

// Between the program's library and the real console: input is recorded as
// it is read, so that a replay reads the same bytes; output is counted, and
// what the console already has (up to the high-water mark) is not given to
// it again.
class Debugger::RecordingConsole final : public kic::Console {
 public:
  explicit RecordingConsole(kic::Console& real) : real_(real) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (inputAt_ == record_.size()) {
      if (inputEnded_ || capacity == 0) return 0;
      const std::size_t n = real_.Read(buffer, capacity);
      if (n == 0) {
        inputEnded_ = true;
        return 0;
      }
      record_.append(buffer, n);
      inputAt_ += n;
      return n;
    }
    const std::size_t n = std::min(capacity, record_.size() - inputAt_);
    std::copy_n(record_.data() + inputAt_, n, buffer);
    inputAt_ += n;
    return n;
  }
  void Write(std::string_view bytes) override {
    const std::size_t end = written_ + bytes.size();
    if (end > seen_) {
      real_.Write(bytes.substr(seen_ > written_ ? seen_ - written_ : 0));
      seen_ = end;
      writeError_ = real_.WriteError();
    }
    written_ = end;
  }
  bool LineBuffered() const override { return real_.LineBuffered(); }

  std::size_t InputAt() const { return inputAt_; }
  std::size_t WrittenAt() const { return written_; }
  void Back(std::size_t inputAt, std::size_t writtenAt) {
    inputAt_ = inputAt;
    written_ = writtenAt;
  }
  // A new run: its output is new, its input the same bytes again.
  void Restart() {
    inputAt_ = 0;
    written_ = 0;
    seen_ = 0;
  }
  // The future changed (a write from the debugger): output from here on is
  // not what the console has seen.
  void ForgetAhead() { seen_ = written_; }

 private:
  kic::Console& real_;
  std::string record_;
  std::size_t inputAt_ = 0;
  bool inputEnded_ = false;
  std::size_t written_ = 0;
  std::size_t seen_ = 0;
};

Debugger::Debugger(const kic::Image& image, kic::Console& console, const SourceMap* map,
                   const Options& options)
    : image_(image),
      map_(map),
      options_(options),
      console_(std::make_unique<RecordingConsole>(console)),
      interval_(std::max<std::uint64_t>(options.interval, 1)) {
  // The first instruction of each run of code of one line, in code order,
  // and each routine's entry: where a line begins for steps and breakpoints.
  lineStart_.assign(image.codeEnd, false);
  if (map_ != nullptr) {
    int last = 0;
    const std::size_t n = std::min<std::size_t>(map_->places.size(), image.codeEnd);
    for (std::size_t k = 0; k < n; ++k) {
      const SourcePlace place = map_->places[k];
      if (!place.Known()) continue;
      if (place.line != last) lineStart_[k] = true;
      last = place.line;
    }
    for (const SourceRoutine& r : map_->routines)
      if (r.entry < lineStart_.size() && map_->At(r.entry).Known()) lineStart_[r.entry] = true;
    // Control only passes through a jump that begins a line (over nested
    // routines, to a loop's test): the line is where it lands.
    for (std::size_t k = 0; k + 2 < lineStart_.size(); ++k) {
      if (!lineStart_[k] || image.memory[k] != kova::OP_JUMP) continue;
      lineStart_[k] = false;
      const std::uint32_t target = image.memory[k + 1] | image.memory[k + 2] << 8;
      if (target < lineStart_.size() && map_->At(target).Known()) lineStart_[target] = true;
    }
  }
}

Debugger::~Debugger() = default;

void Debugger::Start() {
  machine_ = std::make_unique<kic::Machine>(image_, *console_);
  console_->Restart();
  machine_->BeginStepping(options_.maxSteps);
  started_ = true;
  ended_.reset();
  now_ = 0;
  interval_ = std::max<std::uint64_t>(options_.interval, 1);
  history_.clear();
  historyBytes_ = 0;
  historyDropped_ = false;
  nextWritten_ = ~std::uint64_t{0};
  Keep(false);
  Schedule();
  RefreshWatchValues();
}

void Debugger::Kill() {
  FlushOutput();
  machine_.reset();
  started_ = false;
  ended_.reset();
  now_ = 0;
  history_.clear();
  historyBytes_ = 0;
}

void Debugger::FlushOutput() {
  if (machine_) machine_->FlushOutput();
}

std::uint64_t Debugger::HistoryStart() const {
  return history_.empty() ? 0 : history_.front().step;
}

// --- History.

void Debugger::Keep(bool written) {
  if (written) {
    // What lay ahead came from the state before the write.
    while (!history_.empty() && history_.back().step >= now_) {
      historyBytes_ -= history_.back().state.Bytes();
      history_.pop_back();
    }
  }
  Kept kept{now_, machine_->Save(), console_->InputAt(), console_->WrittenAt(), written};
  historyBytes_ += kept.state.Bytes();
  history_.push_back(std::move(kept));
  Trim();
  Schedule();
}

// Over the bound: first fewer snapshots (every other one goes, and the
// interval doubles), then, once the interval is as long as a replay may
// take, the oldest ones.
void Debugger::Trim() {
  while (historyBytes_ > options_.historyBytes && history_.size() > 1) {
    if (interval_ < options_.maxInterval) {
      interval_ *= 2;
      std::deque<Kept> kept;
      historyBytes_ = 0;
      for (std::size_t k = 0; k < history_.size(); ++k) {
        Kept& entry = history_[k];
        if (k == 0 || k + 1 == history_.size() || entry.written || entry.step % interval_ == 0) {
          historyBytes_ += entry.state.Bytes();
          kept.push_back(std::move(entry));
        }
      }
      history_ = std::move(kept);
      continue;
    }
    historyBytes_ -= history_.front().state.Bytes();
    history_.pop_front();
    historyDropped_ = true;
  }
}

void Debugger::Restore(const Kept& kept) {
  machine_->Restore(kept.state);
  console_->Back(kept.inputAt, kept.writtenAt);
  now_ = kept.step;
  ended_.reset();
  nextWritten_ = ~std::uint64_t{0};
  for (const Kept& k : history_) {
    if (k.written && k.step > now_) {
      nextWritten_ = k.step;
      break;
    }
  }
  Schedule();
}

void Debugger::Schedule() {
  nextKeep_ = (now_ / interval_ + 1) * interval_;
  nextEvent_ = std::min(nextKeep_, nextWritten_);
}

// The common path is one step, one count and one comparison: the division
// and the search of the history happen only at the steps they concern.
inline bool Debugger::Advance() {
  if (!machine_->StepOne(stepResult_)) [[unlikely]] {
    TakeEnd();
    return false;
  }
  if (++now_ == nextEvent_) [[unlikely]] AtEvent();
  return true;
}

[[gnu::noinline]] void Debugger::TakeEnd() {
  ended_ = std::move(stepResult_);
  stepResult_ = kic::RunResult{};
}

[[gnu::noinline]] void Debugger::AtEvent() {
  if (now_ == nextWritten_) {
    // A write from the debugger happened here: the run takes it again.
    for (const Kept& k : history_) {
      if (k.step == now_ && k.written) {
        Restore(k);
        break;
      }
    }
  } else if (history_.empty() || history_.back().step < now_) {
    Keep(false);
  }
  Schedule();
}

bool Debugger::GoTo(std::uint64_t step) {
  if (!started_ || step < HistoryStart()) return false;
  if (step < now_ || (step == now_ && ended_)) {
    // The newest kept state at or before the step.
    auto it = std::upper_bound(history_.begin(), history_.end(), step,
                               [](std::uint64_t s, const Kept& k) { return s < k.step; });
    Restore(*std::prev(it));
  }
  while (now_ < step) {
    if (!Advance()) break;
  }
  RefreshWatchValues();
  return now_ == step && !ended_;
}

// --- Breakpoints and watchpoints.

void Debugger::RebuildBitmap() {
  bitmap_.fill(0);
  for (const Breakpoint& b : breakpoints_) {
    if (!b.enabled) continue;
    for (std::uint16_t a : b.addresses) bitmap_[a >> 6] |= std::uint64_t{1} << (a & 63);
  }
}

int Debugger::BreakAt(std::vector<std::uint16_t> addresses, std::string what, bool temporary) {
  Breakpoint b;
  b.number = nextNumber_++;
  b.addresses = std::move(addresses);
  b.what = std::move(what);
  b.temporary = temporary;
  breakpoints_.push_back(std::move(b));
  RebuildBitmap();
  return breakpoints_.back().number;
}

std::vector<std::uint16_t> Debugger::LineAddresses(int line) const {
  std::vector<std::uint16_t> found;
  if (map_ == nullptr) return found;
  for (std::size_t k = 0; k < lineStart_.size(); ++k)
    if (lineStart_[k] && map_->places[k].line == line) found.push_back(static_cast<std::uint16_t>(k));
  return found;
}

std::optional<std::uint16_t> Debugger::RoutineEntry(std::string_view name) const {
  if (map_ == nullptr) return std::nullopt;
  for (const SourceRoutine& r : map_->routines) {
    if (r.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k)
      same = std::toupper(static_cast<unsigned char>(r.name[k])) ==
             std::toupper(static_cast<unsigned char>(name[k]));
    if (same) return r.entry;
  }
  return std::nullopt;
}

int Debugger::Watch(std::uint16_t address, bool word, WatchKind kind) {
  Watchpoint w;
  w.number = nextNumber_++;
  w.address = address;
  w.word = word;
  w.kind = kind;
  if (machine_) w.value = word ? machine_->ReadWord(address) : machine_->ReadByte(address);
  watchpoints_.push_back(w);
  return w.number;
}

bool Debugger::Delete(int number) {
  const auto b = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                              [&](const Breakpoint& x) { return x.number == number; });
  if (b != breakpoints_.end()) {
    breakpoints_.erase(b);
    RebuildBitmap();
    return true;
  }
  const auto w = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                              [&](const Watchpoint& x) { return x.number == number; });
  if (w == watchpoints_.end()) return false;
  watchpoints_.erase(w);
  return true;
}

void Debugger::DeleteAll() {
  breakpoints_.clear();
  watchpoints_.clear();
  RebuildBitmap();
}

bool Debugger::Enable(int number, bool enabled) {
  for (Breakpoint& b : breakpoints_) {
    if (b.number == number) {
      b.enabled = enabled;
      RebuildBitmap();
      return true;
    }
  }
  for (Watchpoint& w : watchpoints_) {
    if (w.number == number) {
      w.enabled = enabled;
      RefreshWatchValues();
      return true;
    }
  }
  return false;
}

bool Debugger::Ignore(int number, std::uint32_t count) {
  for (Breakpoint& b : breakpoints_) {
    if (b.number == number) {
      b.ignore = count;
      return true;
    }
  }
  return false;
}

bool Debugger::SetCondition(int number, std::function<bool()> condition) {
  for (Breakpoint& b : breakpoints_) {
    if (b.number == number) {
      b.condition = std::move(condition);
      return true;
    }
  }
  return false;
}

int Debugger::HitBreakpoint(bool count) {
  const std::uint32_t pc = machine_->CurrentRegisters().pc;
  int hit = 0;
  for (std::size_t k = 0; k < breakpoints_.size(); ++k) {
    Breakpoint& b = breakpoints_[k];
    if (!b.enabled || std::find(b.addresses.begin(), b.addresses.end(), pc) == b.addresses.end())
      continue;
    if (b.condition && !b.condition()) continue;
    if (!count) return b.number;
    ++b.hits;
    if (b.ignore > 0) {
      --b.ignore;
      continue;
    }
    if (hit == 0) hit = b.number;
  }
  if (hit != 0) {
    const auto b = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                [&](const Breakpoint& x) { return x.number == hit; });
    if (b->temporary) {
      breakpoints_.erase(b);
      RebuildBitmap();
    }
  }
  return hit;
}

void Debugger::RefreshWatchValues() {
  if (!machine_) return;
  for (Watchpoint& w : watchpoints_)
    w.value = w.word ? machine_->ReadWord(w.address) : machine_->ReadByte(w.address);
}

int Debugger::ChangedWatchpoint(Stop& stop) {
  int changed = 0;
  for (Watchpoint& w : watchpoints_) {
    const std::uint16_t now = w.word ? machine_->ReadWord(w.address) : machine_->ReadByte(w.address);
    if (now == w.value) continue;
    if (changed == 0 && w.enabled) {
      changed = w.number;
      ++w.hits;
      stop.reason = StopReason::kWatchpoint;
      stop.number = w.number;
      stop.oldValue = w.value;
      stop.newValue = now;
    }
    w.value = now;
  }
  return changed;
}

// --- Forward motion.

SourcePlace Debugger::PlaceAt(std::uint32_t location) const {
  return map_ ? map_->At(location) : SourcePlace{};
}

int Debugger::CurrentLine() const { return PlaceAt(machine_->CurrentRegisters().pc).line; }

Stop Debugger::Done(Stop stop) {
  machine_->FlushOutput();
  return stop;
}

template <Debugger::Motion kMotion>
Stop Debugger::ForwardAs(std::uint64_t count, std::uint16_t address) {
  const kic::Machine& m = *machine_;
  const std::uint32_t startPc = m.CurrentRegisters().pc;
  std::size_t depth0 = m.CurrentRegisters().depth;
  const int line0 = CurrentLine();
  const bool watching = !watchpoints_.empty();
  for (;;) {
    if (!Advance()) {
      Stop stop;
      stop.reason = StopReason::kEnded;
      stop.result = *ended_;
      return Done(stop);
    }
    if (watching) {
      Stop stop;
      if (ChangedWatchpoint(stop) != 0) return Done(stop);
    }
    const std::uint32_t pc = m.CurrentRegisters().pc;
    const std::size_t depth = m.CurrentRegisters().depth;
    if (BreakpointAt(pc)) {
      if (const int hit = HitBreakpoint(true)) {
        Stop stop;
        stop.reason = StopReason::kBreakpoint;
        stop.number = hit;
        return Done(stop);
      }
    }
    bool done = false;
    switch (kMotion) {
      case Motion::kContinue: break;
      case Motion::kStepi: done = true; break;
      case Motion::kNexti: done = depth <= depth0; break;
      case Motion::kStep:
        done = IsLineStart(pc) && (PlaceAt(pc).line != line0 || depth != depth0);
        break;
      case Motion::kNext:
        done = depth <= depth0 && IsLineStart(pc) && (PlaceAt(pc).line != line0 || depth < depth0);
        break;
      case Motion::kUntil:
        done = depth < depth0 ||
               (depth == depth0 && IsLineStart(pc) && PlaceAt(pc).line != line0 && pc > startPc);
        break;
      case Motion::kFinish: done = depth < depth0; break;
      case Motion::kAddress: done = depth <= depth0 && (pc == address || depth < depth0); break;
    }
    if (done && --count > 0) {
      // Another of the same instruction steps, from here.
      done = false;
      depth0 = depth;
    }
    if (done) {
      Stop stop;
      stop.reason = StopReason::kStep;
      return Done(stop);
    }
  }
}

Stop Debugger::Forward(Motion motion, std::uint64_t count, std::uint16_t address) {
  if (!started_) return {};
  if (ended_) {
    Stop stop;
    stop.reason = StopReason::kEnded;
    stop.result = *ended_;
    return stop;
  }
  if (map_ == nullptr && motion == Motion::kStep) motion = Motion::kStepi;
  if (map_ == nullptr && (motion == Motion::kNext || motion == Motion::kUntil)) motion = Motion::kNexti;
  switch (motion) {
    case Motion::kContinue: return ForwardAs<Motion::kContinue>(count, address);
    case Motion::kStepi: return ForwardAs<Motion::kStepi>(count, address);
    case Motion::kNexti: return ForwardAs<Motion::kNexti>(count, address);
    case Motion::kStep: return ForwardAs<Motion::kStep>(count, address);
    case Motion::kNext: return ForwardAs<Motion::kNext>(count, address);
    case Motion::kFinish: return ForwardAs<Motion::kFinish>(count, address);
    case Motion::kUntil: return ForwardAs<Motion::kUntil>(count, address);
    case Motion::kAddress: return ForwardAs<Motion::kAddress>(count, address);
  }
  return {};
}

Stop Debugger::Continue() { return Forward(Motion::kContinue); }
Stop Debugger::StepInstruction(std::uint64_t count) { return Forward(Motion::kStepi, count); }
Stop Debugger::NextInstruction(std::uint64_t count) { return Forward(Motion::kNexti, count); }
Stop Debugger::StepLine() { return Forward(Motion::kStep); }
Stop Debugger::NextLine() { return Forward(Motion::kNext); }
Stop Debugger::Finish() { return Forward(Motion::kFinish); }
Stop Debugger::Until() { return Forward(Motion::kUntil); }
Stop Debugger::RunToAddress(std::uint16_t address) { return Forward(Motion::kAddress, 1, address); }

// --- Backward motion.

Stop Debugger::Scan(const std::function<bool(const Probe&)>& wanted) {
  Stop stop;
  stop.reverse = true;
  if (!started_) return stop;
  std::uint64_t upper = now_;  // the steps before it are searched
  const std::size_t watchCount = watchpoints_.size();
  std::vector<std::uint16_t> before(watchCount);
  auto read = [&](const Watchpoint& w) {
    return w.word ? machine_->ReadWord(w.address) : machine_->ReadByte(w.address);
  };
  while (upper > HistoryStart()) {
    auto it = std::upper_bound(history_.begin(), history_.end(), upper - 1,
                               [](std::uint64_t s, const Kept& k) { return s < k.step; });
    const Kept& kept = *std::prev(it);
    const std::uint64_t from = kept.step;
    Restore(kept);
    std::optional<Probe> found;
    while (now_ < upper) {
      Probe p{};
      p.step = now_;
      p.pc = machine_->CurrentRegisters().pc;
      p.depth = machine_->CurrentRegisters().depth;
      p.breakpoint = BreakpointAt(p.pc) ? HitBreakpoint(false) : 0;
      for (std::size_t k = 0; k < watchCount; ++k) before[k] = read(watchpoints_[k]);
      const bool more = Advance();
      for (std::size_t k = 0; more && k < watchCount && p.watchpoint == 0; ++k) {
        const std::uint16_t after = read(watchpoints_[k]);
        if (watchpoints_[k].enabled && after != before[k]) {
          p.watchpoint = watchpoints_[k].number;
          p.before = before[k];
          p.after = after;
        }
      }
      if (wanted(p)) found = p;
      if (!more) break;
    }
    if (found) {
      GoTo(found->step);
      if (found->watchpoint != 0 && found->breakpoint == 0) {
        // Going back, the value changes from what the instruction made it
        // to what it was before.
        stop.reason = StopReason::kWatchpoint;
        stop.number = found->watchpoint;
        stop.oldValue = found->after;
        stop.newValue = found->before;
      } else if (found->breakpoint != 0) {
        stop.reason = StopReason::kBreakpoint;
        stop.number = found->breakpoint;
      } else {
        stop.reason = StopReason::kStep;
      }
      return Done(stop);
    }
    upper = from;
  }
  GoTo(HistoryStart());
  stop.reason = StopReason::kHistoryStart;
  return Done(stop);
}

Stop Debugger::ReverseStepInstruction(std::uint64_t count) {
  Stop stop;
  stop.reverse = true;
  if (!started_) return stop;
  const std::uint64_t back = std::min(count, now_ - HistoryStart());
  stop.reason = back < count ? StopReason::kHistoryStart : StopReason::kStep;
  if (back > 0) GoTo(now_ - back);
  return Done(stop);
}

Stop Debugger::ReverseNextInstruction(std::uint64_t count) {
  Stop stop;
  stop.reverse = true;
  for (std::uint64_t k = 0; k < count; ++k) {
    const std::size_t depth0 = machine_ ? machine_->CurrentRegisters().depth : 0;
    stop = Scan([&](const Probe& p) { return p.depth <= depth0 || p.breakpoint != 0; });
    if (stop.reason != StopReason::kStep) break;
  }
  return stop;
}

Stop Debugger::ReverseStepLine() {
  if (!started_ || map_ == nullptr) return ReverseStepInstruction();
  const std::size_t depth0 = machine_->CurrentRegisters().depth;
  const int line0 = CurrentLine();
  const bool atStart = IsLineStart(machine_->CurrentRegisters().pc);
  return Scan([&](const Probe& p) {
    return p.breakpoint != 0 ||
           (IsLineStart(p.pc) && (!atStart || PlaceAt(p.pc).line != line0 || p.depth != depth0));
  });
}

Stop Debugger::ReverseNextLine() {
  if (!started_ || map_ == nullptr) return ReverseNextInstruction();
  const std::size_t depth0 = machine_->CurrentRegisters().depth;
  const int line0 = CurrentLine();
  const bool atStart = IsLineStart(machine_->CurrentRegisters().pc);
  return Scan([&](const Probe& p) {
    return p.breakpoint != 0 ||
           (p.depth <= depth0 && IsLineStart(p.pc) &&
            (!atStart || PlaceAt(p.pc).line != line0 || p.depth < depth0));
  });
}

Stop Debugger::ReverseFinish() {
  if (!started_) return {};
  const std::size_t depth0 = machine_->CurrentRegisters().depth;
  return Scan([&](const Probe& p) { return p.depth < depth0 || p.breakpoint != 0; });
}

Stop Debugger::ReverseContinue() {
  return Scan([](const Probe& p) { return p.breakpoint != 0 || p.watchpoint != 0; });
}

// --- The state.

std::vector<Frame> Debugger::Frames() const {
  std::vector<Frame> frames;
  if (!machine_) return frames;
  const auto calls = machine_->Calls();
  const std::vector<std::uint32_t> sites = machine_->CallSites();
  const std::size_t depth = calls.size();
  for (std::size_t i = 0; i <= depth; ++i) {
    Frame f;
    f.pc = i == 0 ? machine_->CurrentRegisters().pc : sites[i - 1];
    if (i < depth) {
      const kic::Machine::Activation& a = calls[depth - 1 - i];
      f.frameless = !a.frame;
      f.level = a.frame ? a.level : 0;
      f.base = static_cast<std::uint16_t>(a.savedTop);
      f.returnPc = a.returnPc;
      if (map_) f.routine = map_->RoutineAt(f.pc);
    } else {
      f.base = DisplayOf(depth)[0];
    }
    frames.push_back(f);
  }
  return frames;
}

std::array<std::uint16_t, 256> Debugger::DisplayOf(std::size_t frame) const {
  std::array<std::uint16_t, 256> display{};
  if (!machine_) return display;
  const kic::Machine::Registers& r = machine_->CurrentRegisters();
  std::copy(std::begin(r.display), std::end(r.display), display.begin());
  const auto calls = machine_->Calls();
  for (std::size_t k = 0; k < frame && k < calls.size(); ++k) {
    const kic::Machine::Activation& a = calls[calls.size() - 1 - k];
    if (a.frame) display[a.level] = a.savedDisplay;
  }
  return display;
}

// --- Writes from the debugger.

void Debugger::WriteByte(std::uint16_t address, std::uint8_t value) {
  if (!started_) return;
  machine_->WriteByte(address, value);
  console_->ForgetAhead();
  Keep(true);
  nextWritten_ = ~std::uint64_t{0};
  Schedule();
  RefreshWatchValues();
}

void Debugger::WriteWord(std::uint16_t address, std::uint16_t value) {
  if (!started_) return;
  machine_->WriteWord(address, value);
  console_->ForgetAhead();
  Keep(true);
  nextWritten_ = ~std::uint64_t{0};
  Schedule();
  RefreshWatchValues();
}

void Debugger::SetPort(std::uint16_t number, std::uint16_t value) {
  if (!started_) return;
  machine_->SetPort(number, value);
  Keep(true);
  nextWritten_ = ~std::uint64_t{0};
  Schedule();
}

}  // namespace kova::debug
