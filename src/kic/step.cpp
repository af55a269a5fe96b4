// The exact interpreter: one instruction at a time, decoded by the format
// module, with every bound checked and every documented message. `kic run
// --exact` runs on it alone; the fast loop hands it whatever it does not do
// itself, so both report the same.
#include <string>

#include "format/format.h"
#include "kic/console.h"
#include "kic/fused_forms.h"
#include "kic/machine.h"
#include "kic/operations.h"

namespace kic {

using namespace ops;

// Carries out the single instruction at pc and returns true when the run can go on, false when
// `result` holds the outcome that ended it. The checks run in a fixed order: interrupt, end of
// code, cut instruction, step limit, unknown opcode, then the operation's own stack and memory
// bounds. Operations that choose the next location set pc and return at once, while the others
// break out of the switch to the shared `pc = next`. Faults go to one label at the end, with the
// text in `message`.
bool Machine::Step(RunResult& result, std::uint64_t maxSteps) {
  std::uint8_t* const mem = memory_.data();
  Word* const stack = stack_.data();
  const std::uint32_t codeEnd = codeEnd_;
  Registers& r = regs_;
  std::size_t& sp = r.sp;
  std::uint32_t& pc = r.pc;
  // pc is a reference into the registers and moves on, so the instruction's own location is kept
  // here for the fault report.
  const std::uint32_t opPc = pc;
  std::string message;

#define FAULT(text)   \
  do {                \
    message = (text); \
    goto fault;       \
  } while (0)
// Comes before a case lowers sp, which is unsigned and would wrap round below zero.
#define NEED(n) \
  if (sp < (n)) [[unlikely]] FAULT("evaluation stack underflow")
#define ROOM(n) \
  if (sp + (n) > kStackWords) [[unlikely]] FAULT("evaluation stack overflow")
// The last valid target is codeEnd - 1: with codeEnd 16, 15 is taken and 16 faults. pc changes
// only after the check has passed.
#define JUMP_TO(target)                                                                 \
  do {                                                                                  \
    const std::uint32_t t_ = (target);                                                  \
    if (t_ >= codeEnd) [[unlikely]]                                                    \
      FAULT("jump to location " + kova::Hex(t_, 4) + ", outside the code (0000-" +      \
            kova::Hex(codeEnd ? codeEnd - 1 : 0, 4) + ")");                           \
    pc = t_;                                                                            \
  } while (0)

  // Looked at between instructions, so the one at pc has not begun. No reason is set here; the
  // outcome alone says what happened.
  if (InterruptSignal.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    result.outcome = Outcome::kInterrupted;
    result.location = pc;
    result.message = "location " + kova::Hex(pc, 4);
    return false;
  }
  if (pc >= codeEnd) [[unlikely]]
    FAULT("the program ran past the end of its code");
  {
    // These locals have a block of their own because C++ forbids a goto past an initialisation in
    // the same scope, and the checks above jump to `fault`.
    const kova::Instruction in = kova::DecodeAt(mem, pc, codeEnd);
    if (in.status == kova::Instruction::kCut) [[unlikely]]
      FAULT("the instruction runs past the end of the code");
    // Tested before counting: with one step left this instruction runs, and the next call stops in
    // front of its successor. A cut instruction is never counted, an unknown opcode is.
    if (r.stepsLeft == 0) [[unlikely]] {
      result.outcome = Outcome::kStepLimit;
      result.location = pc;
      result.reason = "step limit of " + std::to_string(maxSteps) + " instructions reached";
      result.message = "location " + kova::Hex(pc, 4) + ": " + result.reason;
      return false;
    }
    --r.stepsLeft;
    if (in.status == kova::Instruction::kUnknown) [[unlikely]]
      FAULT("unknown opcode " + std::to_string(mem[pc]));
    const std::uint32_t next = pc + in.size;
    // The variable of formats 10 and 15 (and of the one-byte load).
    const Word variable = U(r.display[in.level] + in.operand);

    // Over the enum and without a default: an opcode added to the list and
    // not carried out here is a warning, an error where warnings are.
    switch (static_cast<kova::Opcode>(in.opcode)) {
      case kova::OP_END:
        result.outcome = Outcome::kExited;
        result.exitValue = mem[r.display[0]];
        return false;
      case kova::OP_LOAD:
        ROOM(1);
        stack[sp++] = LoadWord(mem, variable);
        break;
      case kova::OP_LOAD_ADDR:
        ROOM(1);
        stack[sp++] = variable;
        break;
      case kova::OP_CONST:
        ROOM(1);
        stack[sp++] = in.operand;
        break;
      case kova::OP_CONST_SHORT:
        ROOM(1);
        // The operand's low byte is sign-extended: 255 is pushed as -1.
        stack[sp++] = U(static_cast<std::int8_t>(in.operand));
        break;
      case kova::OP_STORE:
        NEED(1);
        StoreWord(variable, stack[--sp]);
        break;
      case kova::OP_STORE_BYTE_AT: {
        NEED(2);
        // The value lies above the address. It is popped in a statement of its own because C++
        // does not fix the order in which two pops among a call's arguments would happen.
        const Word value = stack[--sp];
        StoreByte(stack[--sp], static_cast<std::uint8_t>(value));
        break;
      }
      case kova::OP_STORE_WORD_AT: {
        NEED(2);
        const Word value = stack[--sp];
        StoreWord(stack[--sp], value);
        break;
      }
      case kova::OP_DROP:
        NEED(1);
        --sp;
        break;
      case kova::OP_DIV:
        NEED(2);
        if (stack[sp - 1] == 0) [[unlikely]] FAULT("division by zero");
        --sp;
        // The left operand lies below the right one: 7 pushed before 2 gives 7 / 2, and the result
        // replaces the 7.
        stack[sp - 1] = Binary<kova::OP_DIV>(mem, stack[sp - 1], stack[sp]);
        break;
        // Every other binary operation: the fast loop's list of them.
#define KIC_STEP_BINARY(X, name, forms)                                          \
  case kova::OP_##name:                                                          \
    NEED(2);                                                                     \
    --sp;                                                                        \
    stack[sp - 1] = Binary<kova::OP_##name>(mem, stack[sp - 1], stack[sp]);      \
    break;
        KIC_FUSED_OPERATIONS(KIC_STEP_BINARY, _)
#undef KIC_STEP_BINARY
      case kova::OP_NEG:
        NEED(1);
        stack[sp - 1] = Negate(stack[sp - 1]);
        break;
      case kova::OP_NOT:
        NEED(1);
        stack[sp - 1] = Not(stack[sp - 1]);
        break;
      case kova::OP_JUMP:
        JUMP_TO(in.operand);
        // Breaking instead would let `pc = next` overwrite the target.
        return true;
      case kova::OP_JUMP_FALSE:
        NEED(1);
        if (stack[--sp] == 0) {
          JUMP_TO(in.operand);
          return true;
        }
        break;
      case kova::OP_CASE_TEST:
        // The arm's value goes; the selector below it stays for later arms.
        NEED(2);
        --sp;
        // After the pop, stack[sp] is still the arm's value. With selector 5, an arm of 3 jumps on
        // and an arm of 5 falls through; the selector stays on the stack either way.
        if (stack[sp] != stack[sp - 1]) {
          JUMP_TO(in.operand);
          return true;
        }
        break;
      case kova::OP_FOR_UP_TEST:
      case kova::OP_FOR_DOWN_TEST: {
        // Control value on top of the limit: the value goes; on leaving the
        // loop the limit goes too.
        NEED(2);
        const Word value = stack[--sp];
        // ForEnds is also given the registers, where the step instruction leaves forDone.
        if (ForEnds(r, in.opcode == kova::OP_FOR_UP_TEST, value, stack[sp - 1])) {
          --sp;
          JUMP_TO(in.operand);
          return true;
        }
        break;
      }
      case kova::OP_FOR_UP_STEP:
      case kova::OP_FOR_DOWN_STEP: {
        // The limit is on top while the body is done with the stack.
        NEED(1);
        ROOM(1);
        const ForStepped stepped =
            ForStep(in.opcode == kova::OP_FOR_UP_STEP, LoadWord(mem, variable), stack[sp - 1]);
        r.forDone = stepped.done;
        StoreWord(variable, stepped.next);
        // The new value goes on top of the limit, the layout the loop test expects.
        stack[sp++] = stepped.next;
        break;
      }
      case kova::OP_RESERVE:
        if (!ReserveFits(r, in.operand)) [[unlikely]] FAULT("frame space exhausted");
        Reserve(r, mem, in.operand);
        break;
      case kova::OP_ARGS:
        if (mem[pc + 2] != kova::OP_CALL) [[unlikely]]
          FAULT("argument hand-over not followed by a call with frame");
        // Bytes are rounded up to words: 3 and 4 both give 2. The count waits in the registers for
        // the call that must come next.
        r.pendingArgs = (in.operand + 1u) / 2;
        break;
      case kova::OP_CALL: {
        const unsigned n = r.pendingArgs;
        // Cleared at once, so that a later call without a hand-over takes no arguments.
        r.pendingArgs = 0;
        NEED(n);
        if (r.depth == kMaxCalls) [[unlikely]] FAULT("too many nested calls");
        if (r.top + 2 * n > kMemorySize) [[unlikely]] FAULT("frame space exhausted");
        // The arguments now start at stack + sp, just above the live stack, where EnterFrame is
        // pointed to them.
        sp -= n;
        EnterFrame(r, calls_.data(), mem, stack + sp, n, in.level, U(next));
        JUMP_TO(in.operand);
        return true;
      }
      case kova::OP_CALL_FRAMELESS:
        if (r.depth == kMaxCalls) [[unlikely]] FAULT("too many nested calls");
        EnterFrameless(r, calls_.data(), U(next));
        JUMP_TO(in.operand);
        return true;
      case kova::OP_RETURN:
      case kova::OP_RETURN_FRAMELESS:
        // With no call active, this return belongs to the main program and ends the run.
        if (r.depth == 0) {
          result.outcome = Outcome::kReturned;
          return false;
        }
        // The return location may equal codeEnd when the call was the last instruction; the next
        // Step then reports it.
        pc = Leave(r, calls_.data());
        return true;
      case kova::OP_INTRINSIC:
      case kova::OP_EXTERNAL: {
        const bool intrinsic = in.opcode == kova::OP_INTRINSIC;
        const Routine* routine =
            intrinsic ? IntrinsicRoutine(in.operand) : ExternalRoutine(in.operand);
        if (!routine) [[unlikely]] {
          FAULT(intrinsic ? "unknown intrinsic " + std::to_string(in.operand - 64) + " (byte " +
                                std::to_string(in.operand) + ")"
                          : "unknown external routine " + std::to_string(S(in.operand)));
        }
        NEED(static_cast<std::size_t>(routine->arguments));
        ROOM(1);
        Word value = 0;
        sp -= routine->arguments;
        // Call is handed `message` for its own fault text, hence the plain goto.
        if (!library_.Call(*routine, stack + sp, value, message)) [[unlikely]] goto fault;
        if (routine->result) stack[sp++] = value;
        break;
      }
      case kova::OP_ARRAY_SETUP:
        // An empty text means success.
        message = SetUpArray(sp, r.top);
        if (!message.empty()) [[unlikely]] goto fault;
        break;
    }
    pc = next;
    return true;
  }

fault:
  Fault(result, opPc, message);
  return false;

#undef FAULT
#undef NEED
#undef ROOM
#undef JUMP_TO
}

}  // namespace kic
