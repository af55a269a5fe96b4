// The machine's frame: memory, stores into the code, faults, the array
// set-up, and the choice between the fast loop (fast_loop.cpp, over slots
// from decode.cpp) and the exact interpreter (step.cpp).
#include "kic/machine.h"

#include <algorithm>
#include <cstring>

#include "format/format.h"
#include "kic/fused_forms.h"
#ifdef KOVA_HAVE_NATIVE
#include "kic/native/native_tier.h"
#endif

namespace kic {
namespace {

// Operand fetches may look up to three bytes past the last location without
// a check of their own; these bytes stay zero.
constexpr std::size_t kSlack = 8;

const char* OpcodeName(const std::uint8_t* memory, std::uint32_t pc) {
  const kova::OpcodeInfo* info = kova::DecodeAt(memory, pc, kMemorySize).info;
  return info ? info->name : "?";
}

}  // namespace

Machine::Machine(const Image& image, Console& console)
    : memory_(kMemorySize + kSlack, 0),
      codeEnd_(image.codeEnd),
      frameBase_(static_cast<std::uint16_t>((image.codeEnd + 1) & ~1u)),
      calls_(kMaxCalls),
      library_(console, memory_) {
  std::copy(image.memory.begin(), image.memory.end(), memory_.begin());
}

RunResult RunImage(const Image& image, Console& console, const RunOptions& options) {
  Machine machine(image, console);
  return machine.Run(options);
}

// Stack, in the order pushed: the dimensions d1..dn, n, the element size e,
// the address of the array variable. The storage is taken from the top of
// the frame exactly as the compiler's frame layout counts it, with 16-bit
// products that wrap: the row vectors (2*d1, 2*d1*d2, ... bytes), then the
// elements (e*d1*...*dn bytes, formed as the compiler forms it), which start
// at zero. Each vector entry holds the address of its row one level down;
// the variable gets the address of the first vector (or, for one dimension,
// of the elements). When a product wraps, a level holds only the entries
// that its wrapped size has room for.
std::string Machine::SetUpArray(std::size_t& sp, std::uint32_t& top) {
  std::uint16_t* const stack = stack_.data();
  std::uint8_t* const mem = memory_.data();
  if (sp < 3) return "evaluation stack underflow";
  const std::uint16_t variable = stack[sp - 1];
  const std::uint16_t element = stack[sp - 2];
  const std::uint16_t n = stack[sp - 3];
  if (element != 1 && element != 2)
    return "array element size " + std::to_string(element) + ", not 1 or 2";
  if (n == 0) return "array without dimensions";
  if (sp - 3 < n) return "evaluation stack underflow";
  const std::uint16_t* dims = stack + (sp - 3 - n);
  // The size of each level (vectors, then elements), as the compiler adds
  // them to the frame.
  std::uint64_t bytes = 0;
  std::uint16_t mult = 2;
  for (std::uint16_t k = 0; k < n; ++k) {
    const std::int16_t d = static_cast<std::int16_t>(dims[k]);
    if (d < 0) return "negative array dimension " + std::to_string(d);
    if (k + 1 == n && element == 1) mult = static_cast<std::uint16_t>(mult >> 1);
    mult = static_cast<std::uint16_t>(mult * dims[k]);
    bytes += mult;
  }
  if (top + bytes > kMemorySize)
    return "frame space exhausted by an array of " + std::to_string(bytes) + " bytes";
  sp -= 3 + n;
  const std::uint32_t start = top;
  // Vector level k has mult_k / 2 entries; entry j points at row j of the
  // level below, whose rows are d(k+1) entries (or elements) long.
  std::uint32_t levelStart = start;
  mult = 2;
  for (std::uint16_t k = 0; k + 1 < n; ++k) {
    mult = static_cast<std::uint16_t>(mult * dims[k]);
    const std::uint32_t entries = mult / 2u;
    const std::uint32_t nextStart = levelStart + mult;
    const std::uint32_t row = dims[k + 1] * (k + 2 < n ? 2u : element);
    for (std::uint32_t j = 0; j < entries; ++j) {
      const std::uint32_t address = nextStart + j * row;
      mem[levelStart + 2 * j] = static_cast<std::uint8_t>(address);
      mem[levelStart + 2 * j + 1] = static_cast<std::uint8_t>(address >> 8);
    }
    levelStart = nextStart;
  }
  const std::uint32_t end = start + static_cast<std::uint32_t>(bytes);
  std::memset(mem + levelStart, 0, end - levelStart);
  StoreWord(variable, static_cast<std::uint16_t>(start));
  top = end;
  return {};
}

void Machine::StoreByte(std::uint32_t address, std::uint8_t value) {
  address &= 0xFFFF;
  memory_[address] = value;
  if (address < codeEnd_) CodeWritten(address);
}

void Machine::StoreWord(std::uint32_t address, std::uint16_t value) {
  StoreByte(address, static_cast<std::uint8_t>(value));
  StoreByte(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void Machine::CodeWritten(std::uint32_t address) {
  // Word reads at 0xFFFF find the byte of location 0 right behind memory.
  if (address == 0) memory_[kMemorySize] = memory_[0];
#ifdef KOVA_HAVE_NATIVE
  if (native_ != nullptr) native_->Written(address);
#endif
  const std::uint32_t span = fused::kMaxSpan;
  const std::uint32_t from = farSlots_ ? 0 : address >= span - 1 ? address - (span - 1) : 0;
  const std::uint32_t to = farSlots_ ? static_cast<std::uint32_t>(slots_.size()) : address + 1;
  for (std::uint32_t k = from; k < to && k < slots_.size(); ++k) {
    slots_[k].op.store(undecoded_, std::memory_order_relaxed);
    slots_[k].kind.store(fused::kUNDECODED, std::memory_order_relaxed);
    slots_[k].count = 0;
  }
  if (farSlots_) caseChains_.clear();  // no slot is left to use them
  farSlots_ = false;  // none left, or none at all
}

std::atomic<Machine::Slot*> Machine::runningSlots_{nullptr};
std::atomic<std::size_t> Machine::runningCount_{0};
std::atomic<const void*> Machine::runningSlow_{nullptr};

void Machine::InterruptRunningLoop() {
  Slot* const slots = runningSlots_.load();
  if (slots == nullptr) return;  // no loop, or the loop is past its end
  const std::size_t count = runningCount_.load();
  const void* const slow = runningSlow_.load();
  for (std::size_t k = 0; k < count; ++k) {
    slots[k].op.store(slow, std::memory_order_relaxed);
    slots[k].kind.store(fused::kSLOW, std::memory_order_relaxed);
  }
}

std::vector<std::uint32_t> Machine::CallSites() const {
  std::vector<std::uint32_t> sites;
  for (std::size_t k = regs_.depth; k-- > 0;) {
    // The return location follows the call: opcode 5 takes four bytes, the
    // frameless call (opcode 38) three.
    const Activation& a = calls_[k];
    sites.push_back((a.returnPc - (a.frame ? 4u : 3u)) & 0xFFFF);
  }
  return sites;
}

void Machine::Fault(RunResult& result, std::uint32_t opPc, const std::string& message) const {
  result.outcome = library_.OutputFailed() ? Outcome::kOutputFailed : Outcome::kFault;
  result.location = opPc;
  result.reason = message;
  result.message = "location " + kova::Hex(opPc, 4) +
                   (opPc < codeEnd_ ? std::string(" (") + OpcodeName(memory_.data(), opPc) + ")"
                                      : "") +
                   ": " + message;
}

void Machine::Start(std::uint64_t maxSteps) {
  regs_ = Registers{};
  // Above the code, word aligned; no room at all when the code fills memory.
  const std::uint32_t mainBase = (codeEnd_ + 1) & ~1u;
  regs_.display[0] = static_cast<std::uint16_t>(mainBase);
  regs_.top = mainBase;
  regs_.argsEnd = mainBase;
  regs_.stepsLeft = maxSteps ? maxSteps : ~std::uint64_t{0};
  // Word reads at 0xFFFF find the byte of location 0 right behind memory.
  memory_[kMemorySize] = memory_[0];
}

RunResult Machine::ExecuteExact(std::uint64_t maxSteps, StepObserver* observer) {
  Start(maxSteps);
  slots_.clear();
  RunResult result;
  if (observer == nullptr) {
    while (Step(result, maxSteps)) {
    }
  } else {
    std::string refused;
    for (;;) {
      const std::uint32_t at = regs_.pc;
      if (!observer->Allowed(*this, at, refused)) [[unlikely]] {
        Fault(result, at, refused);
        break;
      }
      const bool more = Step(result, maxSteps);
      // The instruction that ends the program is carried out too; one that
      // faults or is not reached is not.
      if (more || result.outcome == Outcome::kReturned || result.outcome == Outcome::kExited)
        observer->Executed(*this, at);
      if (!more) break;
    }
  }
  result.steps = maxSteps ? maxSteps - regs_.stepsLeft : 0;
  return result;
}

void Machine::BeginStepping(std::uint64_t maxSteps) {
  Start(maxSteps);
  slots_.clear();
  stepMax_ = maxSteps;
}

bool Machine::StepOne(RunResult& result) {
  if (Step(result, stepMax_)) return true;
  result.steps = stepMax_ ? stepMax_ - regs_.stepsLeft : 0;
  library_.Flush();
  return false;
}

std::size_t Machine::Snapshot::Bytes() const {
  return sizeof(Snapshot) + memory.size() + 2 * stack.size() + sizeof(Activation) * calls.size() +
         library.output.size() + library.unread.size() + 2 * library.ports.size();
}

Machine::Snapshot Machine::Save() const {
  Snapshot s;
  s.memory = memory_;
  s.regs = regs_;
  s.stack.assign(stack_.begin(), stack_.begin() + static_cast<std::ptrdiff_t>(regs_.sp));
  s.calls.assign(calls_.begin(), calls_.begin() + static_cast<std::ptrdiff_t>(regs_.depth));
  s.library = library_.Save();
  s.stepMax = stepMax_;
  s.display0Moved = display0Moved_;
  return s;
}

void Machine::Restore(const Snapshot& s) {
  std::copy(s.memory.begin(), s.memory.end(), memory_.begin());
  regs_ = s.regs;
  std::copy(s.stack.begin(), s.stack.end(), stack_.begin());
  std::copy(s.calls.begin(), s.calls.end(), calls_.begin());
  library_.Restore(s.library);
  stepMax_ = s.stepMax;
  display0Moved_ = s.display0Moved;
  // Decoded slots belong to one run of the fast loop, which decodes afresh.
  slots_.clear();
}

#ifndef KOVA_HAVE_NATIVE
// No native tier on this host: the fast loop.
RunResult Machine::ExecuteNative(std::uint64_t maxSteps) {
  return maxSteps ? Execute<true>(maxSteps) : Execute<false>(0);
}
#endif

RunResult Machine::Run(const RunOptions& options) {
  idioms_ = options.idioms;
  stepMax_ = options.maxSteps;
  RunResult result = options.observer   ? ExecuteExact(options.maxSteps, options.observer)
                     : options.exact    ? ExecuteExact(options.maxSteps)
                     : options.native   ? ExecuteNative(options.maxSteps)
                     : options.maxSteps ? Execute<true>(options.maxSteps)
                                        : Execute<false>(0);
  library_.Flush();  // a failure here shows in the console's writeError
  return result;
}

RunResult Machine::Resume(std::uint64_t moreSteps) {
  stepMax_ += moreSteps;
  regs_.stepsLeft += moreSteps;
  RunResult result = Execute<true>(stepMax_, true);
  library_.Flush();
  return result;
}

}  // namespace kic
