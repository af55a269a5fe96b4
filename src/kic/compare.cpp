// Output is kept up to kKeptOutput bytes and beyond that counted and hashed,
// so that a program that prints without end under a step limit is compared
// in full without being held in full.
#include "kic/compare.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/format.h"
#include "kic/console.h"

namespace kic {
namespace {

class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(std::string_view input) : input_(input) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, input_.size());
    std::memcpy(buffer, input_.data(), n);
    input_.remove_prefix(n);
    return n;
  }
  void Write(std::string_view bytes) override {
    if (kept_.size() < kKeptOutput)
      kept_.append(bytes.substr(0, kKeptOutput - kept_.size()));
    for (const char c : bytes) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    size_ += bytes.size();
  }

  std::string_view input_;
  std::string kept_;
  std::uint64_t size_ = 0;
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

struct Record {
  RunResult result;
  std::string output;
  std::uint64_t output_size = 0;
  std::uint64_t output_hash = 0;
  std::vector<std::uint8_t> memory;
  std::vector<std::uint16_t> ports;
  std::vector<std::uint16_t> stack;
  std::vector<Machine::Activation> calls;
  Machine::Registers registers;
};

Record RunOnce(const Image& image, std::string_view input, std::uint64_t max_steps,
               bool exact) {
  RecordingConsole console(input);
  Machine machine(image, console);
  Record r;
  r.result = machine.Run({max_steps, exact});
  r.output = std::move(console.kept_);
  r.output_size = console.size_;
  r.output_hash = console.hash_;
  r.memory.assign(machine.memory().begin(), machine.memory().begin() + kMemorySize);
  r.ports.resize(0x10000);
  for (std::uint32_t k = 0; k < 0x10000; ++k) r.ports[k] = machine.port(static_cast<std::uint16_t>(k));
  r.stack.assign(machine.stack().begin(), machine.stack().end());
  r.calls.assign(machine.calls().begin(), machine.calls().end());
  r.registers = machine.registers();
  return r;
}

// The first index at which two equally long sequences differ, or -1.
template <typename T>
long FirstDifference(const std::vector<T>& a, const std::vector<T>& b) {
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return x == a.end() && y == b.end() ? -1 : static_cast<long>(x - a.begin());
}

std::string Describe(const Record& fast, const Record& exact) {
  const RunResult& f = fast.result;
  const RunResult& e = exact.result;
  auto pair = [](const auto& x, const auto& y) {
    return "fast " + std::to_string(x) + ", exact " + std::to_string(y);
  };
  if (f.outcome != e.outcome)
    return "outcome: " + pair(static_cast<int>(f.outcome), static_cast<int>(e.outcome));
  if (f.exit_value != e.exit_value) return "exit value: " + pair(f.exit_value, e.exit_value);
  if (f.message != e.message) return "message: fast \"" + f.message + "\", exact \"" + e.message + "\"";
  if (f.steps != e.steps) return "steps: " + pair(f.steps, e.steps);
  if (fast.output_size != exact.output_size || fast.output_hash != exact.output_hash ||
      fast.output != exact.output)
    return "output: fast " + std::to_string(fast.output_size) + " bytes, exact " +
           std::to_string(exact.output_size) + " bytes, differing";
  if (const long k = FirstDifference(fast.memory, exact.memory); k >= 0)
    return "memory at " + kova::Hex(static_cast<std::uint32_t>(k), 4) + ": " +
           pair(fast.memory[k], exact.memory[k]);
  if (const long k = FirstDifference(fast.ports, exact.ports); k >= 0)
    return "port " + std::to_string(k) + ": " + pair(fast.ports[k], exact.ports[k]);
  if (const long k = FirstDifference(fast.stack, exact.stack); k >= 0 ||
      fast.stack.size() != exact.stack.size())
    return "evaluation stack: " + pair(fast.stack.size(), exact.stack.size()) + " words" +
           (k >= 0 && static_cast<std::size_t>(k) < std::min(fast.stack.size(), exact.stack.size())
                ? ", word " + std::to_string(k) + " differs"
                : "");
  const Machine::Registers& a = fast.registers;
  const Machine::Registers& b = exact.registers;
  if (a.pc != b.pc) return "pc: " + pair(a.pc, b.pc);
  if (a.top != b.top) return "frame top: " + pair(a.top, b.top);
  if (a.args_end != b.args_end) return "end of arguments: " + pair(a.args_end, b.args_end);
  if (a.depth != b.depth) return "call depth: " + pair(a.depth, b.depth);
  if (a.pending_args != b.pending_args) return "pending arguments: " + pair(a.pending_args, b.pending_args);
  if (a.for_done != b.for_done) return "for flag: " + pair(a.for_done, b.for_done);
  for (int k = 0; k < 256; ++k)
    if (a.display[k] != b.display[k]) return "display " + std::to_string(k) + ": " + pair(a.display[k], b.display[k]);
  for (std::size_t k = 0; k < fast.calls.size(); ++k) {
    const Machine::Activation& x = fast.calls[k];
    const Machine::Activation& y = exact.calls[k];
    if (x.return_pc != y.return_pc || x.saved_display != y.saved_display ||
        x.saved_top != y.saved_top || x.saved_args_end != y.saved_args_end ||
        x.level != y.level || x.frame != y.frame)
      return "activation " + std::to_string(k) + " differs";
  }
  return {};
}

}  // namespace

Comparison RunBothWays(const Image& image, std::string_view input, std::uint64_t max_steps) {
  Record fast = RunOnce(image, input, max_steps, false);
  const Record exact = RunOnce(image, input, max_steps, true);
  Comparison c;
  c.difference = Describe(fast, exact);
  c.result = std::move(fast.result);
  c.output = std::move(fast.output);
  return c;
}

}  // namespace kic
