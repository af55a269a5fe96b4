// Output is kept up to kKeptOutput bytes and beyond that counted and hashed,
// so that a program that prints without end under a step limit is compared
// in full without being held in full.
#include "kic/compare.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>

#include "format/format.h"
#include "kic/console.h"

namespace kic {
namespace {

// Runs one image several ways, each time with a fresh machine and a console that records what the
// program prints, and reports the first thing in which a run departs from the exact interpreter's.
// RunBothWays builds one Run per way from the same image, input and step limit, lets each go to
// its end, then hands them in pairs to Describe. The exact run is the reference in each pair.
// Describe looks at the result first, then the output, then the state left in the machine, and an
// empty string from it means agreement.
class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(std::string_view input) : input_(input) {}
  // Hands out the next part of the input and shortens the view by it, so once the text is used up
  // it returns 0, which the machine takes as the end of input.
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, input_.size());
    std::memcpy(buffer, input_.data(), n);
    input_.remove_prefix(n);
    return n;
  }
  void Write(std::string_view bytes) override {
    // The piece that crosses the limit is cut: with 1,048,570 bytes kept, a piece of 10 adds its
    // first 6, while size_ still grows by 10.
    if (kept_.size() < kKeptOutput)
      kept_.append(bytes.substr(0, kKeptOutput - kept_.size()));
    // Piece by piece: both runs hand the same pieces over, as the library
    // that buffers them is the same.
    hash_ = (hash_ ^ std::hash<std::string_view>{}(bytes)) * 0x100000001B3u;
    size_ += bytes.size();
  }

  // A view, not a copy: the caller's text must outlive the run.
  std::string_view input_;
  std::string kept_;
  std::uint64_t size_ = 0;
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

struct Run {
  explicit Run(const Image& image, std::string_view input) : console(input), machine(image, console) {}
  // Declared before machine because members are built in this order and the machine is given this
  // console.
  RecordingConsole console;
  Machine machine;
  RunResult result;
};

// The first index at which two sequences differ (the shorter one's end when
// one is the start of the other), or -1.
template <typename A, typename B>
long FirstDifference(const A& a, const B& b) {
  // The form with both ends stops at the shorter sequence, so lengths may differ: {1, 2} against
  // {1, 2, 3} gives 2, and two equal sequences give -1.
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return x == a.end() && y == b.end() ? -1 : static_cast<long>(x - a.begin());
}

// The first argument is labelled "fast" whichever run it is; RunBothWays puts a prefix before the
// text for the others.
std::string Describe(const Run& fast, const Run& exact) {
  const RunResult& f = fast.result;
  const RunResult& e = exact.result;
  auto pair = [](const auto& x, const auto& y) {
    return "fast " + std::to_string(x) + ", exact " + std::to_string(y);
  };
  if (f.outcome != e.outcome)
    return "outcome: " + pair(static_cast<int>(f.outcome), static_cast<int>(e.outcome));
  if (f.exitValue != e.exitValue) return "exit value: " + pair(f.exitValue, e.exitValue);
  if (f.message != e.message)
    return "message: fast \"" + f.message + "\", exact \"" + e.message + "\"";
  if (f.location != e.location) return "location: " + pair(f.location, e.location);
  if (f.reason != e.reason) return "reason: fast \"" + f.reason + "\", exact \"" + e.reason + "\"";
  // Step counts must match exactly, so a slot that fuses several instructions has to count each
  // one it took in.
  if (f.steps != e.steps) return "steps: " + pair(f.steps, e.steps);
  const RecordingConsole& fc = fast.console;
  const RecordingConsole& ec = exact.console;
  // The hash and size also cover what lies past the kept bytes. Two outputs of equal size can
  // differ, so the message may show the same number twice.
  if (fc.size_ != ec.size_ || fc.hash_ != ec.hash_ || fc.kept_ != ec.kept_)
    return "output: " + pair(fc.size_, ec.size_) + " bytes, differing";
  const Machine& a = fast.machine;
  const Machine& b = exact.machine;
  const std::span<const std::uint8_t> fm(a.Memory().data(), kMemorySize);
  const std::span<const std::uint8_t> em(b.Memory().data(), kMemorySize);
  // Both spans are kMemorySize long, so an index found here is valid in both.
  if (const long k = FirstDifference(fm, em); k >= 0)
    return "memory at " + kova::Hex(static_cast<std::uint32_t>(k), 4) + ": " + pair(fm[k], em[k]);
  if (a.Ports() != b.Ports()) {
    // The counter is wider than a port number: a 16-bit one would wrap from 0xFFFF to 0 and never
    // reach the end.
    for (std::uint32_t k = 0; k < 0x10000; ++k) {
      const auto port = static_cast<std::uint16_t>(k);
      if (a.Port(port) != b.Port(port))
        return "port " + std::to_string(k) + ": " + pair(a.Port(port), b.Port(port));
    }
  }
  // Stacks may differ in depth, so the message gives sizes and an index but reads no word there:
  // {5, 7} against {5} differs from word 1, which the second lacks.
  if (const long k = FirstDifference(a.Stack(), b.Stack()); k >= 0)
    return "evaluation stack: " + pair(a.Stack().size(), b.Stack().size()) +
           " words, differing from word " + std::to_string(k);
  const Machine::Registers& x = a.CurrentRegisters();
  const Machine::Registers& y = b.CurrentRegisters();
  if (x.pc != y.pc) return "pc: " + pair(x.pc, y.pc);
  if (x.top != y.top) return "frame top: " + pair(x.top, y.top);
  if (x.argsEnd != y.argsEnd) return "end of arguments: " + pair(x.argsEnd, y.argsEnd);
  if (x.depth != y.depth) return "call depth: " + pair(x.depth, y.depth);
  if (x.pendingArgs != y.pendingArgs)
    return "pending arguments: " + pair(x.pendingArgs, y.pendingArgs);
  if (x.forDone != y.forDone) return "for flag: " + pair(x.forDone, y.forDone);
  if (const long k = FirstDifference(std::span(x.display), std::span(y.display)); k >= 0)
    return "display " + std::to_string(k) + ": " + pair(x.display[k], y.display[k]);
  const auto same = [](const Machine::Activation& p, const Machine::Activation& q) {
    return p.returnPc == q.returnPc && p.savedDisplay == q.savedDisplay &&
           p.savedTop == q.savedTop && p.savedArgsEnd == q.savedArgsEnd &&
           p.level == q.level && p.frame == q.frame;
  };
  const auto [p, q] = std::mismatch(a.Calls().begin(), a.Calls().end(), b.Calls().begin(), same);
  if (p != a.Calls().end()) return "activation " + std::to_string(p - a.Calls().begin()) + " differs";
  return {};
}

}  // namespace

Comparison RunBothWays(const Image& image, std::string_view input, std::uint64_t maxSteps) {
  const auto fast = std::make_unique<Run>(image, input);
  const auto plain = std::make_unique<Run>(image, input);
  const auto exact = std::make_unique<Run>(image, input);
  fast->result = fast->machine.Run({.maxSteps = maxSteps});
  plain->result = plain->machine.Run({.maxSteps = maxSteps, .idioms = false});
  exact->result = exact->machine.Run({.maxSteps = maxSteps, .exact = true});
  Comparison c;
  c.difference = Describe(*fast, *exact);
  // The fast loop without its idioms must agree as well.
  if (c.difference.empty())
    if (const std::string d = Describe(*plain, *exact); !d.empty()) c.difference = "without idioms: " + d;
#ifdef KOVA_HAVE_NATIVE
  // And the native tier, where the build has it.
  if (c.difference.empty()) {
    // Built only when the earlier comparisons agreed, so the first difference found is the one
    // reported.
    const auto native = std::make_unique<Run>(image, input);
    native->result = native->machine.Run({.maxSteps = maxSteps, .native = true});
    if (const std::string d = Describe(*native, *exact); !d.empty()) c.difference = "native: " + d;
  }
#endif
  // Moved out only now, since Describe reads the fast run's result and kept output.
  c.result = std::move(fast->result);
  c.output = std::move(fast->console.kept_);
  return c;
}

}  // namespace kic
