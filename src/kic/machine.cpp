#include "kic/machine.h"

#include <algorithm>
#include <cstring>

#include "emitter/opcodes.h"

namespace kic {
namespace {

// Operand fetches may look up to three bytes past the last location without
// a check of their own; these bytes stay zero.
constexpr std::size_t kSlack = 8;

std::string Hex4(std::uint32_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int k = 3; k >= 0; --k, value >>= 4) text[k] = kHex[value & 15];
  return text;
}

// Length of the instruction whose opcode byte is `op`; 1 for bytes that are
// no opcode, so that they are reported as such and not as a cut instruction.
int InstructionSize(std::uint8_t op) {
  if (op >= 0x80) return 1;
  const kova::OpcodeInfo* info = kova::FindOpcode(op);
  return info ? kova::FormatSize(info->format) : 1;
}

const char* OpcodeName(std::uint8_t op) {
  if (op >= 0x80) return "LOAD";
  const kova::OpcodeInfo* info = kova::FindOpcode(op);
  return info ? info->name : "?";
}

}  // namespace

Machine::Machine(const Image& image, Console& console)
    : memory_(kMemorySize + kSlack, 0),
      code_end_(image.code_end),
      frame_base_(static_cast<std::uint16_t>((image.code_end + 1) & ~1u)),
      stack_(kStackWords, 0),
      calls_(kMaxCalls),
      library_(console, memory_) {
  std::copy(image.memory.begin(), image.memory.end(), memory_.begin());
}

RunResult Machine::Run(const RunOptions& options) {
  RunResult result = Execute(options.max_steps);
  library_.Flush();
  return result;
}

RunResult RunImage(const Image& image, Console& console, const RunOptions& options) {
  Machine machine(image, console);
  return machine.Run(options);
}

// Stack, in the order pushed: the dimensions d1..dn, n, the element size e,
// the address of the array variable. The storage is taken from the top of
// the frame in the order the declaration accounts it: the row vectors
// (2*d1, 2*d1*d2, ... bytes), then e*d1*...*dn bytes of elements, which
// start at zero. Each vector entry holds the address of its row one level
// down; the variable gets the address of the first vector (or, for one
// dimension, of the elements).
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
  // Sizes in wide arithmetic: the compiler's 16-bit accounting agrees with
  // them exactly when they fit, and the frame cannot hold more anyway.
  std::uint64_t count = 1;
  std::uint64_t bytes = 0;
  for (std::uint16_t k = 0; k < n; ++k) {
    const std::int16_t d = static_cast<std::int16_t>(dims[k]);
    if (d < 0) return "negative array dimension " + std::to_string(d);
    count *= static_cast<std::uint64_t>(d);
    bytes += (k + 1 < n ? 2 : element) * count;
    if (bytes > kMemorySize) break;
  }
  if (top + bytes > kMemorySize)
    return "frame space exhausted by an array of " + std::to_string(bytes) + " bytes";
  sp -= 3 + n;
  const std::uint32_t start = top;
  // Vector level k has d1*...*dk entries; entry j points at row j of the
  // level below, whose rows are d(k+1) entries (or elements) long.
  std::uint32_t level_start = start;
  std::uint32_t entries = 1;
  for (std::uint16_t k = 0; k + 1 < n; ++k) {
    entries *= dims[k];
    const std::uint32_t next_start = level_start + 2 * entries;
    const std::uint32_t row = dims[k + 1] * (k + 2 < n ? 2u : element);
    for (std::uint32_t j = 0; j < entries; ++j) {
      const std::uint32_t address = next_start + j * row;
      mem[level_start + 2 * j] = static_cast<std::uint8_t>(address);
      mem[level_start + 2 * j + 1] = static_cast<std::uint8_t>(address >> 8);
    }
    level_start = next_start;
  }
  const std::uint32_t end = start + static_cast<std::uint32_t>(bytes);
  std::memset(mem + level_start, 0, end - level_start);
  mem[variable] = static_cast<std::uint8_t>(start);
  mem[static_cast<std::uint16_t>(variable + 1)] = static_cast<std::uint8_t>(start >> 8);
  top = end;
  return {};
}

RunResult Machine::Execute(std::uint64_t max_steps) {
  std::uint8_t* const mem = memory_.data();
  std::uint16_t* const stack = stack_.data();
  Activation* const calls = calls_.data();
  const std::uint32_t code_end = code_end_;

  // display[level]: frame base of the newest activation of the block at that
  // level. Levels come from a code byte, so every byte value has an entry.
  std::uint16_t display[256] = {};
  const std::uint32_t main_base = (code_end + 1) & ~1u;
  display[0] = static_cast<std::uint16_t>(main_base);
  std::uint32_t top = main_base;       // first byte above the newest frame
  std::uint32_t args_end = main_base;  // end of the words the call handed over
  std::size_t depth = 0;               // activations in `calls`
  std::size_t sp = 0;
  std::uint32_t pc = 0;
  std::uint32_t op_pc = 0;
  unsigned pending_args = 0;  // set by opcode 10 for the opcode 5 after it
  // Set by a "for" step when the value before the step was the last one the
  // loop runs for; the test right after it (the step is always followed by
  // the jump back to the test) then leaves the loop. Comparing the stepped
  // value alone could not end a loop whose limit is 32767 or -32768.
  bool for_done = false;
  std::uint64_t steps_left = max_steps ? max_steps : ~std::uint64_t{0};
  std::string message;
  RunResult result;

  auto word_at = [mem](std::uint32_t a) -> std::uint16_t {
    return static_cast<std::uint16_t>(mem[a & 0xFFFF] | mem[(a + 1) & 0xFFFF] << 8);
  };
  auto store_word = [mem](std::uint32_t a, std::uint16_t v) {
    mem[a & 0xFFFF] = static_cast<std::uint8_t>(v);
    mem[(a + 1) & 0xFFFF] = static_cast<std::uint8_t>(v >> 8);
  };
  // Operands: bytes right after the opcode, within memory_ thanks to kSlack.
  auto operand = [mem, &pc](int k) -> std::uint16_t {
    return static_cast<std::uint16_t>(mem[pc + k] | mem[pc + k + 1] << 8);
  };
  auto variable = [&](void) -> std::uint16_t {
    return static_cast<std::uint16_t>(display[mem[pc + 1]] + operand(2));
  };

#define FAULT(text)   \
  do {                \
    message = (text); \
    goto fault;       \
  } while (0)
#define NEED(n) \
  if (sp < (n)) [[unlikely]] FAULT("evaluation stack underflow")
#define ROOM(n) \
  if (sp + (n) > kStackWords) [[unlikely]] FAULT("evaluation stack overflow")
#define JUMP_TO(target)                                                        \
  do {                                                                         \
    const std::uint32_t t_ = (target);                                         \
    if (t_ >= code_end) [[unlikely]]                                           \
      FAULT("jump to location " + Hex4(t_) + ", outside the code (0000-" +     \
            Hex4(code_end ? code_end - 1 : 0) + ")");                          \
    pc = t_;                                                                   \
  } while (0)
#define BINARY(expr)                       \
  {                                        \
    NEED(2);                               \
    const std::uint16_t b = stack[--sp];   \
    const std::uint16_t a = stack[sp - 1]; \
    stack[sp - 1] = (expr);                \
    pc += 1;                               \
    break;                                 \
  }
#define TRUTH(cond) static_cast<std::uint16_t>((cond) ? 0xFFFF : 0)
#define S(x) static_cast<std::int16_t>(x)
#define U(x) static_cast<std::uint16_t>(x)

  for (;;) {
    if (pc + 4 > code_end) [[unlikely]] {
      if (pc >= code_end) {
        op_pc = pc;
        FAULT("the program ran past the end of its code");
      }
      if (pc + InstructionSize(mem[pc]) > code_end) {
        op_pc = pc;
        FAULT("the instruction runs past the end of the code");
      }
    }
    if (steps_left == 0) [[unlikely]] {
      result.outcome = Outcome::kStepLimit;
      result.message = "location " + Hex4(pc) + ": step limit of " +
                       std::to_string(max_steps) + " instructions reached";
      goto done;
    }
    --steps_left;
    op_pc = pc;
    const std::uint8_t op = mem[pc];
    switch (op) {
      case kova::OP_END:
        result.outcome = Outcome::kExited;
        result.exit_value = mem[display[0]];
        goto done;
      case kova::OP_LOAD:
        ROOM(1);
        stack[sp++] = word_at(variable());
        pc += 4;
        break;
      case kova::OP_LOAD_BYTE_ELEM:
        BINARY(mem[U(a + b)])
      case kova::OP_STORE:
        NEED(1);
        store_word(variable(), stack[--sp]);
        pc += 4;
        break;
      case kova::OP_STORE_BYTE_AT: {
        NEED(2);
        const std::uint16_t value = stack[--sp];
        mem[stack[--sp]] = static_cast<std::uint8_t>(value);
        pc += 1;
        break;
      }
      case kova::OP_CALL: {
        const std::uint8_t level = mem[pc + 1];
        const std::uint16_t target = operand(2);
        const unsigned n = pending_args;
        pending_args = 0;
        NEED(n);
        if (depth == kMaxCalls) [[unlikely]] FAULT("too many nested calls");
        if (top + 2 * n > kMemorySize) [[unlikely]] FAULT("frame space exhausted");
        calls[depth++] = {static_cast<std::uint16_t>(pc + 4), display[level], top,
                          args_end, level, true};
        // The argument words become the first words of the new frame; the
        // callee's own reservation (opcode 9) then covers them.
        sp -= n;
        for (unsigned k = 0; k < n; ++k) store_word(top + 2 * k, stack[sp + k]);
        display[level] = static_cast<std::uint16_t>(top);
        args_end = top + 2 * n;
        JUMP_TO(target);
        break;
      }
      case kova::OP_RETURN:
      case kova::OP_RETURN_FRAMELESS: {
        // Both undo whatever the newest call did, so a procedure that was
        // called with a frame but returns without one (or the reverse)
        // still leaves the caller's state intact.
        if (depth == 0) {
          result.outcome = Outcome::kReturned;
          goto done;
        }
        const Activation& a = calls[--depth];
        if (a.frame) display[a.level] = a.saved_display;
        top = a.saved_top;
        args_end = a.saved_args_end;
        pc = a.return_pc;
        break;
      }
      case kova::OP_JUMP:
        JUMP_TO(operand(1));
        break;
      case kova::OP_JUMP_FALSE:
        NEED(1);
        if (stack[--sp] == 0) {
          JUMP_TO(operand(1));
        } else {
          pc += 3;
        }
        break;
      case kova::OP_RESERVE: {
        const std::uint32_t n = operand(1);
        if (top + n > kMemorySize) [[unlikely]] FAULT("frame space exhausted");
        // Variables start at zero; the words a call handed over are kept.
        const std::uint32_t from = std::max(top, args_end);
        if (top + n > from) std::memset(mem + from, 0, top + n - from);
        top += n;
        pc += 3;
        break;
      }
      case kova::OP_ARGS:
        if (mem[pc + 2] != kova::OP_CALL) [[unlikely]]
          FAULT("argument hand-over not followed by a call with frame");
        pending_args = (mem[pc + 1] + 1u) / 2;
        pc += 2;
        break;
      case kova::OP_CONST:
        ROOM(1);
        stack[sp++] = operand(1);
        pc += 3;
        break;
      case kova::OP_INTRINSIC: {
        const std::uint8_t byte = mem[pc + 1];
        const Routine* routine = byte >= 64 ? FindRoutine(byte - 64) : nullptr;
        if (!routine) [[unlikely]]
          FAULT("unknown intrinsic " + std::to_string(byte - 64) + " (byte " +
                std::to_string(byte) + ")");
        NEED(static_cast<std::size_t>(routine->arguments));
        ROOM(1);
        std::uint16_t value = 0;
        sp -= routine->arguments;
        message = library_.Call(*routine, stack + sp, value);
        if (!message.empty()) [[unlikely]] goto fault;
        if (routine->result) stack[sp++] = value;
        pc += 2;
        break;
      }
      case kova::OP_ADD:
        BINARY(U(a + b))
      case kova::OP_SUB:
        BINARY(U(a - b))
      case kova::OP_MUL:
        BINARY(U(S(a) * S(b)))
      case kova::OP_DIV: {
        NEED(2);
        if (stack[sp - 1] == 0) [[unlikely]] FAULT("division by zero");
        BINARY(U(S(a) / S(b)))
      }
      case kova::OP_NEG:
        NEED(1);
        stack[sp - 1] = U(-stack[sp - 1]);
        pc += 1;
        break;
      case kova::OP_EQ:
        BINARY(TRUTH(a == b))
      case kova::OP_NE:
        BINARY(TRUTH(a != b))
      case kova::OP_GE:
        BINARY(TRUTH(S(a) >= S(b)))
      case kova::OP_GT:
        BINARY(TRUTH(S(a) > S(b)))
      case kova::OP_LE:
        BINARY(TRUTH(S(a) <= S(b)))
      case kova::OP_LT:
        BINARY(TRUTH(S(a) < S(b)))
      case kova::OP_FOR_UP_TEST:
      case kova::OP_FOR_DOWN_TEST: {
        // Control value on top of the limit: the value goes; on leaving the
        // loop the limit goes too.
        NEED(2);
        const std::int16_t value = S(stack[--sp]);
        const std::int16_t limit = S(stack[sp - 1]);
        const bool past = op == kova::OP_FOR_UP_TEST ? value > limit : value < limit;
        if (for_done || past) {
          for_done = false;
          --sp;
          JUMP_TO(operand(1));
        } else {
          pc += 3;
        }
        break;
      }
      case kova::OP_FOR_UP_STEP:
      case kova::OP_FOR_DOWN_STEP: {
        // The limit is on top while the body is done with the stack.
        NEED(1);
        ROOM(1);
        const std::int16_t limit = S(stack[sp - 1]);
        const std::uint16_t address = variable();
        const std::int16_t value = S(word_at(address));
        std::uint16_t next;
        if (op == kova::OP_FOR_UP_STEP) {
          for_done = value >= limit;
          next = U(value + 1);
        } else {
          for_done = value <= limit;
          next = U(value - 1);
        }
        store_word(address, next);
        stack[sp++] = next;
        pc += 4;
        break;
      }
      case kova::OP_OR:
        BINARY(U(a | b))
      case kova::OP_AND:
        BINARY(U(a & b))
      case kova::OP_NOT:
        NEED(1);
        stack[sp - 1] = U(~stack[sp - 1]);
        pc += 1;
        break;
      case kova::OP_XOR:
        BINARY(U(a ^ b))
      case kova::OP_WORD_ELEM_ADDR:
        BINARY(U(a + 2 * b))
      case kova::OP_STORE_WORD_AT: {
        NEED(2);
        const std::uint16_t value = stack[--sp];
        store_word(stack[--sp], value);
        pc += 1;
        break;
      }
      case kova::OP_LOAD_WORD_ELEM:
        BINARY(word_at(U(a + 2 * b)))
      case kova::OP_LOAD_ADDR:
        ROOM(1);
        stack[sp++] = variable();
        pc += 4;
        break;
      case kova::OP_CONST_SHORT:
        ROOM(1);
        stack[sp++] = U(static_cast<std::int8_t>(mem[pc + 1]));
        pc += 2;
        break;
      case kova::OP_CASE_TEST:
        // The arm's value goes; the selector below it stays for later arms.
        NEED(2);
        --sp;
        if (stack[sp] != stack[sp - 1]) {
          JUMP_TO(operand(1));
        } else {
          pc += 3;
        }
        break;
      case kova::OP_CALL_FRAMELESS:
        if (depth == kMaxCalls) [[unlikely]] FAULT("too many nested calls");
        calls[depth++] = {static_cast<std::uint16_t>(pc + 3), 0, top, args_end, 0, false};
        JUMP_TO(operand(1));
        break;
      case kova::OP_DROP:
        NEED(1);
        --sp;
        pc += 1;
        break;
      case kova::OP_EXTERNAL: {
        // External numbers 0 to 63 reach the library routines of the same
        // numbers; no other external routine exists.
        const std::uint16_t number = operand(1);
        const Routine* routine = number < 64 ? FindRoutine(number) : nullptr;
        if (!routine) [[unlikely]]
          FAULT("unknown external routine " + std::to_string(S(number)));
        NEED(static_cast<std::size_t>(routine->arguments));
        ROOM(1);
        std::uint16_t value = 0;
        sp -= routine->arguments;
        message = library_.Call(*routine, stack + sp, value);
        if (!message.empty()) [[unlikely]] goto fault;
        if (routine->result) stack[sp++] = value;
        pc += 3;
        break;
      }
      case kova::OP_ARRAY_SETUP:
        message = SetUpArray(sp, top);
        if (!message.empty()) [[unlikely]] goto fault;
        pc += 1;
        break;
      case kova::OP_ASR: {
        NEED(2);
        const std::uint16_t count = stack[--sp];
        const std::int16_t value = S(stack[sp - 1]);
        stack[sp - 1] = count >= 16 ? TRUTH(value < 0) : U(value >> count);
        pc += 1;
        break;
      }
      case kova::OP_SHL:
        BINARY(b >= 16 ? U(0) : U(a << b))
      case kova::OP_SHR:
        BINARY(b >= 16 ? U(0) : U(a >> b))
      default:
        if (op >= 0x80) {
          // One-byte load of the level-0 word at offset (op - 0x80) * 2.
          ROOM(1);
          stack[sp++] = word_at(display[0] + (op - 0x80u) * 2);
          pc += 1;
          break;
        }
        FAULT("unknown opcode " + std::to_string(op));
    }
  }

fault:
  result.outcome = Outcome::kFault;
  result.message = "location " + Hex4(op_pc) +
                   (op_pc < code_end ? std::string(" (") + OpcodeName(mem[op_pc]) + ")" : "") +
                   ": " + message;
done:
  result.steps = max_steps ? max_steps - steps_left : ~steps_left;
  sp_ = sp;
  return result;

#undef FAULT
#undef NEED
#undef ROOM
#undef JUMP_TO
#undef BINARY
#undef TRUTH
#undef S
#undef U
}

}  // namespace kic
