// The debugger's core: forward motion one instruction at a time with the
// stop tests of each step, the history of snapshots and the replay that
// moves backwards.
#include "debug/debugger.h"

#include <algorithm>
#include <cctype>

#include "format/format.h"
#include "format/opcodes.h"

namespace kova::debug {

// --- What an instruction reads and writes.

namespace {

// The library's routines that read memory: the two that write a string out
// (language.md's table of routines), by their numbers.
constexpr int kPutString = 12;
constexpr int kPutZeroString = 46;

constexpr std::uint16_t U16(std::uint32_t x) { return static_cast<std::uint16_t>(x); }
constexpr MemoryRange WordAt(std::uint16_t address) { return {address, 2}; }
constexpr MemoryRange ByteAt(std::uint16_t address) { return {address, 1}; }

// A string's bytes as the library reads them: every character up to its end
// mark, the mark included; without a mark, the whole memory (the call then
// fails, having read nothing the program sees).
MemoryRange StringAt(const kic::Machine& m, std::uint16_t address, bool zeroEnded) {
  for (std::uint32_t k = 0; k < kic::kMemorySize; ++k) {
    const std::uint8_t c = m.ReadByte(U16(address + k));
    if (zeroEnded ? c == 0 : (c & 0x80) != 0) return {address, k + 1};
  }
  return {address, kic::kMemorySize};
}

// The opcode bytes that may touch memory: the cases of the switch below,
// and the one-byte loads. Every other instruction is passed over at its
// first byte.
constexpr auto kMayTouch = [] {
  std::array<bool, 256> touches{};
  for (const int op : {kova::OP_END, kova::OP_LOAD, kova::OP_STORE, kova::OP_FOR_UP_STEP,
                       kova::OP_FOR_DOWN_STEP, kova::OP_LOAD_BYTE_ELEM, kova::OP_LOAD_WORD_ELEM,
                       kova::OP_STORE_BYTE_AT, kova::OP_STORE_WORD_AT, kova::OP_RESERVE,
                       kova::OP_CALL, kova::OP_ARRAY_SETUP, kova::OP_INTRINSIC, kova::OP_EXTERNAL})
    touches[static_cast<std::size_t>(op)] = true;
  for (int b = kova::kShortLoad; b < 256; ++b) touches[static_cast<std::size_t>(b)] = true;
  return touches;
}();

}  // namespace

// Opcode by opcode as step.cpp carries them out. Instructions not named
// touch only registers and the evaluation stack. Where the stack is too
// short the instruction faults: then nothing is touched.
Accesses InstructionAccesses(const kic::Machine& m) {
  Accesses a;
  const kic::Machine::Registers& r = m.CurrentRegisters();
  if (r.pc >= m.CodeEnd()) return a;
  const std::uint8_t op = m.ReadByte(static_cast<std::uint16_t>(r.pc));
  if (!kMayTouch[op]) return a;
  if (op >= kova::kShortLoad) {  // the commonest of them, without the decoder
    a.read = WordAt(U16(r.display[0] + (op - kova::kShortLoad) * 2u));
    return a;
  }
  const kova::Instruction in = kova::DecodeAt(m.Memory().data(), r.pc, m.CodeEnd());
  if (!in.Ok()) return a;
  const std::size_t sp = r.sp;
  // The variable of formats 10 and 15 and of the one-byte load; the top of
  // the stack is 0, the word below it 1.
  const std::uint16_t variable = U16(r.display[in.level] + in.operand);
  auto stack = [&](std::size_t fromTop) { return m.StackWord(fromTop); };
  switch (in.opcode) {
    case kova::OP_END:  // the exit status: the result word's low byte
      a.read = ByteAt(r.display[0]);
      break;
    case kova::OP_LOAD:
      a.read = WordAt(variable);
      break;
    case kova::OP_STORE:
      a.write = WordAt(variable);
      break;
    case kova::OP_FOR_UP_STEP:
    case kova::OP_FOR_DOWN_STEP:
      a.read = a.write = WordAt(variable);
      break;
    case kova::OP_LOAD_BYTE_ELEM:  // base below index
      if (sp >= 2) a.read = ByteAt(U16(stack(1) + stack(0)));
      break;
    case kova::OP_LOAD_WORD_ELEM:
      if (sp >= 2) a.read = WordAt(U16(stack(1) + 2u * stack(0)));
      break;
    case kova::OP_STORE_BYTE_AT:  // address below value
      if (sp >= 2) a.write = ByteAt(stack(1));
      break;
    case kova::OP_STORE_WORD_AT:
      if (sp >= 2) a.write = WordAt(stack(1));
      break;
    case kova::OP_RESERVE: {
      // Zeros past the words a call handed over, up to the new frame top.
      const std::uint32_t from = std::max(r.top, r.argsEnd);
      const std::uint32_t to = r.top + in.operand;
      if (to > from && to <= kic::kMemorySize) a.write = {U16(from), to - from};
      break;
    }
    case kova::OP_CALL:  // the argument words, into the new frame
      if (r.pendingArgs > 0) a.write = {U16(r.top), 2u * r.pendingArgs};
      break;
    case kova::OP_ARRAY_SETUP:  // the array variable, and the array above the frame
      if (sp >= 3) {
        a.write = WordAt(stack(0));
        a.writesNewFrame = true;
      }
      break;
    case kova::OP_INTRINSIC:
    case kova::OP_EXTERNAL: {
      const int number = in.opcode == kova::OP_INTRINSIC
                             ? (in.operand >= 64 && in.operand < 128 ? in.operand - 64 : -1)
                             : (in.operand < 64 ? in.operand : -1);
      if ((number == kPutString || number == kPutZeroString) && sp >= 1)
        a.read = StringAt(m, stack(0), number == kPutZeroString);
      break;
    }
    default:
      break;
  }
  return a;
}

// Between the program's library and the real console: input is recorded as
// it is read, so that a replay reads the same bytes; output is counted, and
// what the console already has (up to the high-water mark) is not given to
// it again.
class Debugger::RecordingConsole final : public kic::Console {
 public:
  RecordingConsole(kic::Console& real, Debugger& owner) : real_(real), owner_(owner) {}

  std::size_t Read(char* buffer, std::size_t capacity) override {
    if (inputAt_ == record_.size()) {
      if (inputEnded_ || capacity == 0) return 0;
      const std::size_t n = real_.Read(buffer, capacity);
      if (n == 0) {
        // A console gives up waiting when an interrupt comes: that is not
        // the end of the input, and the step that asked is undone.
        if (kic::InterruptSignal.load(std::memory_order_relaxed) != 0) {
          owner_.ReadInterrupted();
          return 0;
        }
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
  Debugger& owner_;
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
      console_(std::make_unique<RecordingConsole>(console, *this)),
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
  fresh_ = true;
  ended_.reset();
  now_ = 0;
  interval_ = std::max<std::uint64_t>(options_.interval, 1);
  history_.clear();
  historyBytes_ = 0;
  historyDropped_ = false;
  nextWritten_ = ~std::uint64_t{0};
  readInterrupted_ = false;
  Keep(false);
  Schedule();
  RefreshWatchValues();
}

void Debugger::Kill() {
  FlushOutput();
  machine_.reset();
  started_ = false;
  fresh_ = false;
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
// Inlined into every loop of motion, whatever their number.
[[gnu::always_inline]] inline bool Debugger::Advance() {
  if (!machine_->StepOne(stepResult_)) [[unlikely]] {
    TakeEnd();
    return false;
  }
  if (++now_ == nextEvent_) [[unlikely]] return AtEvent();
  return true;
}

[[gnu::noinline]] void Debugger::TakeEnd() {
  ended_ = std::move(stepResult_);
  stepResult_ = kic::RunResult{};
}

void Debugger::ReadInterrupted() {
  readInterrupted_ = true;
  nextEvent_ = now_ + 1;  // AtEvent at the end of this very step
}

[[gnu::noinline]] bool Debugger::AtEvent() {
  if (readInterrupted_) {
    // The library took the read that gave up for the end of the input:
    // the state goes back to the one before the instruction (replayed from
    // a snapshot, over input already recorded), and the run stops there as
    // the machine stops on an interrupt. The machine would stop the replay
    // at once on the interrupt, so it is held back meanwhile (a new one
    // that comes stops the replay where it is).
    readInterrupted_ = false;
    const std::uint64_t step = now_ - 1;
    auto it = std::upper_bound(history_.begin(), history_.end(), step,
                               [](std::uint64_t s, const Kept& k) { return s < k.step; });
    Restore(*std::prev(it));
    const int signal = kic::InterruptSignal.exchange(0);
    bool replayed = true;
    while (replayed && now_ < step) replayed = Advance();
    int none = 0;
    kic::InterruptSignal.compare_exchange_strong(none, signal);
    if (!replayed) return false;
    const std::uint32_t pc = machine_->CurrentRegisters().pc;
    kic::RunResult interrupted;
    interrupted.outcome = kic::Outcome::kInterrupted;
    interrupted.location = pc;
    interrupted.message = "location " + kova::Hex(pc, 4);
    ended_ = std::move(interrupted);
    return false;
  }
  if (now_ == nextWritten_) {
    // A write from the debugger happened here: the run takes it again.
    for (const Kept& k : history_) {
      if (k.step == now_ && k.written) {
        Restore(k);
        ++writtenRestores_;
        break;
      }
    }
  } else if (history_.empty() || history_.back().step < now_) {
    Keep(false);
  }
  Schedule();
  return true;
}

bool Debugger::GoTo(std::uint64_t step) {
  if (!started_ || step < HistoryStart()) return false;
  fresh_ = false;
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

int Debugger::HitBreakpoint(bool count, bool* temporary) {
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
      if (temporary != nullptr) *temporary = true;
    }
  }
  return hit;
}

bool Debugger::AtBreakpoint(Stop& stop) {
  if (!BreakpointAt(machine_->CurrentRegisters().pc)) return false;
  bool temporary = false;
  const int hit = HitBreakpoint(true, &temporary);
  if (hit == 0) return false;
  stop.reason = StopReason::kBreakpoint;
  stop.number = hit;
  stop.temporary = temporary;
  return true;
}

void Debugger::RefreshWatchValues() {
  if (!machine_) return;
  for (Watchpoint& w : watchpoints_)
    w.value = w.word ? machine_->ReadWord(w.address) : machine_->ReadByte(w.address);
}

namespace {

std::uint16_t ValueOf(const kic::Machine& m, const Watchpoint& w) {
  return w.word ? m.ReadWord(w.address) : m.ReadByte(w.address);
}

// Whether `w` stops after an instruction that took its value from `before`
// to `after`, with `accesses` what it read and wrote (nullptr: not known,
// only a change counts) and the frame top going from `frameFrom` to
// `frameTo`; what the stop reports when it does. A read watchpoint reports
// the value read, before the instruction wrote anything (a for loop's step
// reads the variable and then writes it).
inline bool WatchHits(const Watchpoint& w, std::uint16_t before, std::uint16_t after,
                      const Accesses* accesses, std::uint32_t frameFrom, std::uint32_t frameTo,
                      Stop& stop) {
  const bool changed = before != after;
  const bool read = accesses != nullptr && w.kind != WatchKind::kWrite &&
                    accesses->Reads(w.address, w.word);
  const bool written = accesses != nullptr && w.kind == WatchKind::kAccess &&
                       accesses->Writes(w.address, w.word, frameFrom, frameTo);
  bool hit = false;
  switch (w.kind) {
    case WatchKind::kWrite: hit = changed; break;
    case WatchKind::kRead: hit = read; break;
    case WatchKind::kAccess: hit = changed || read || written; break;
  }
  if (!hit) return false;
  stop.reason = StopReason::kWatchpoint;
  stop.number = w.number;
  if (w.kind == WatchKind::kRead) {
    stop.read = true;
    stop.oldValue = stop.newValue = before;
  } else if (changed) {
    stop.read = false;
    stop.oldValue = before;
    stop.newValue = after;
  } else {
    stop.read = read;  // otherwise a write of the value it held
    stop.oldValue = stop.newValue = after;
  }
  return true;
}

}  // namespace

void Debugger::MarkWatchedBytes() {
  watchedBytes_.fill(0);
  for (const Watchpoint& w : watchpoints_) {
    for (int k = 0; k < (w.word ? 2 : 1); ++k) {
      const std::uint16_t a = U16(w.address + static_cast<unsigned>(k));
      watchedBytes_[a >> 6] |= std::uint64_t{1} << (a & 63);
    }
  }
}

[[gnu::always_inline]] inline bool Debugger::MayTouchWatched(const Accesses& accesses) const {
  auto marked = [&](std::uint16_t a) { return ((watchedBytes_[a >> 6] >> (a & 63)) & 1) != 0; };
  // A word or a byte is looked up; a longer run (a string, a frame) goes
  // to the watchpoints themselves.
  auto near = [&](const MemoryRange& r) {
    if (r.length == 0) return false;
    if (r.length > 2) return true;
    return marked(r.start) || (r.length == 2 && marked(U16(r.start + 1u)));
  };
  return accesses.writesNewFrame || near(accesses.read) || near(accesses.write);
}

bool Debugger::WatchingReads() const {
  return std::any_of(watchpoints_.begin(), watchpoints_.end(),
                     [](const Watchpoint& w) { return w.enabled && w.kind != WatchKind::kWrite; });
}

int Debugger::AccessedWatchpoint(Stop& stop, const Accesses& accesses, std::uint32_t frameTop) {
  const std::uint32_t frameNow = machine_->CurrentRegisters().top;
  // A watchpoint whose bytes the instruction did not touch is passed over
  // with a comparison or two.
  const bool none = accesses.None();
  int hit = 0;
  for (Watchpoint& w : watchpoints_) {
    const std::uint16_t now = ValueOf(*machine_, w);
    const bool touched = now != w.value ||
                         (!none && (accesses.Reads(w.address, w.word) ||
                                    accesses.Writes(w.address, w.word, frameTop, frameNow)));
    if (touched && hit == 0 && w.enabled &&
        WatchHits(w, w.value, now, &accesses, frameTop, frameNow, stop)) {
      hit = w.number;
      ++w.hits;
    }
    w.value = now;
  }
  return hit;
}

// Without read or access watchpoints enabled: only a change stops, and
// only a write watchpoint (or a disabled one) can see it.
int Debugger::ChangedWatchpoint(Stop& stop) {
  int changed = 0;
  for (Watchpoint& w : watchpoints_) {
    const std::uint16_t now = w.word ? machine_->ReadWord(w.address) : machine_->ReadByte(w.address);
    if (now == w.value) continue;
    if (changed == 0 && w.enabled && w.kind == WatchKind::kWrite) {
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

template <Debugger::Motion kMotion, bool kReads>
Stop Debugger::ForwardAs(std::uint64_t count, std::uint16_t address) {
  const kic::Machine& m = *machine_;
  const std::uint32_t startPc = m.CurrentRegisters().pc;
  std::size_t depth0 = m.CurrentRegisters().depth;
  const int line0 = CurrentLine();
  const bool watching = !watchpoints_.empty();
  // Filled in by a watchpoint that hits; made once, not at every step.
  Stop watched;
  if constexpr (kReads) MarkWatchedBytes();
  for (;;) {
    [[maybe_unused]] Accesses accesses;
    [[maybe_unused]] std::uint32_t frameTop = 0;
    [[maybe_unused]] std::uint64_t restores = 0;
    if constexpr (kReads) {
      accesses = InstructionAccesses(m);
      frameTop = m.CurrentRegisters().top;
      restores = writtenRestores_;
    }
    if (!Advance()) {
      Stop stop;
      stop.reason = StopReason::kEnded;
      stop.result = *ended_;
      return Done(stop);
    }
    if constexpr (kReads) {
      // Memory changes only by the instruction's writes, or by a write from
      // the debugger taken again.
      if ((MayTouchWatched(accesses) || restores != writtenRestores_) &&
          AccessedWatchpoint(watched, accesses, frameTop) != 0)
        return Done(watched);
    } else if (watching) {
      if (ChangedWatchpoint(watched) != 0) return Done(watched);
    }
    const std::uint32_t pc = m.CurrentRegisters().pc;
    const std::size_t depth = m.CurrentRegisters().depth;
    if (Stop stop; AtBreakpoint(stop)) return Done(stop);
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
  // The loop tests for a breakpoint after each step, so one at the start
  // is met only here: by the run's first motion, nothing having stopped
  // there before it.
  if (Stop stop; std::exchange(fresh_, false) && AtBreakpoint(stop)) return Done(stop);
  if (map_ == nullptr && motion == Motion::kStep) motion = Motion::kStepi;
  if (map_ == nullptr && (motion == Motion::kNext || motion == Motion::kUntil)) motion = Motion::kNexti;
  switch (motion) {
    case Motion::kContinue: return ForwardWith<Motion::kContinue>(count, address);
    case Motion::kStepi: return ForwardWith<Motion::kStepi>(count, address);
    case Motion::kNexti: return ForwardWith<Motion::kNexti>(count, address);
    case Motion::kStep: return ForwardWith<Motion::kStep>(count, address);
    case Motion::kNext: return ForwardWith<Motion::kNext>(count, address);
    case Motion::kFinish: return ForwardWith<Motion::kFinish>(count, address);
    case Motion::kUntil: return ForwardWith<Motion::kUntil>(count, address);
    case Motion::kAddress: return ForwardWith<Motion::kAddress>(count, address);
  }
  return {};
}

template <Debugger::Motion kMotion>
Stop Debugger::ForwardWith(std::uint64_t count, std::uint16_t address) {
  return WatchingReads() ? ForwardAs<kMotion, true>(count, address)
                         : ForwardAs<kMotion, false>(count, address);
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
  fresh_ = false;
  std::uint64_t upper = now_;  // the steps before it are searched
  const std::size_t watchCount = watchpoints_.size();
  const bool reads = WatchingReads();
  std::vector<std::uint16_t> before(watchCount);
  auto read = [&](const Watchpoint& w) { return ValueOf(*machine_, w); };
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
      const Accesses accesses = reads ? InstructionAccesses(*machine_) : Accesses{};
      const std::uint32_t frameTop = machine_->CurrentRegisters().top;
      const bool more = Advance();
      for (std::size_t k = 0; more && k < watchCount && p.watchpoint == 0; ++k) {
        const Watchpoint& w = watchpoints_[k];
        Stop hit;
        if (w.enabled && WatchHits(w, before[k], read(w), reads ? &accesses : nullptr, frameTop,
                                   machine_->CurrentRegisters().top, hit)) {
          p.watchpoint = w.number;
          p.before = before[k];
          p.after = read(w);
          p.read = hit.read;
        }
      }
      if (wanted(p)) found = p;
      if (!more) break;
    }
    if (found) {
      GoTo(found->step);
      if (found->watchpoint != 0 && found->breakpoint == 0) {
        // Going back, the value changes from what the instruction made it
        // to what it was before; a read reports the value it read.
        stop.reason = StopReason::kWatchpoint;
        stop.number = found->watchpoint;
        stop.read = found->read;
        stop.oldValue = found->read ? found->before : found->after;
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
  fresh_ = false;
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
