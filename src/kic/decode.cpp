// The fast loop's decoder: the code at a location becomes one slot, an
// instruction or a run of them that compiled code keeps repeating (operand
// pushes fused into the operation that takes them, the operation into the
// store or branch that takes its result, a jump after it). Whatever it does
// not know goes to a SLOW slot, which Step runs.
#include "format/format.h"
#include "kic/fused_forms.h"
#include "kic/machine.h"
#include "kic/operations.h"

namespace kic {

using namespace fused;

int Machine::Decode(std::uint32_t pc, Slot& s, bool rest, std::uint32_t* span) {
  if (span) *span = 0;
  Slot* const slots = slots_.data();
  const std::uint8_t* const mem = memory_.data();
  const std::uint32_t codeEnd = codeEnd_;
  const std::uint16_t base0 = frameBase_;
  const bool fixed0 = !display0Moved_;
  using kova::Instruction;
  auto at = [&](std::uint32_t p) { return kova::DecodeAt(mem, p, codeEnd); };
  // A push of a variable or a constant: its source and operand.
  auto leaf = [&](const Instruction& in, Source& src, std::uint16_t& value,
                  std::uint8_t& level) {
    if (!in.Ok()) return false;
    switch (in.opcode) {
      case kova::OP_LOAD:
        if (in.level == 0 && fixed0) {
          src = kV;
          value = static_cast<std::uint16_t>(base0 + in.operand);
        } else {
          src = kL;
          value = in.operand;
          level = in.level;
        }
        return true;
      case kova::OP_CONST:
        src = kK;
        value = in.operand;
        return true;
      case kova::OP_CONST_SHORT:
        src = kK;
        value = static_cast<std::uint16_t>(static_cast<std::int8_t>(in.operand));
        return true;
      case kova::OP_LOAD_ADDR:
        if (in.level != 0 || !fixed0) return false;
        src = kK;
        value = static_cast<std::uint16_t>(base0 + in.operand);
        return true;
      default:
        return false;
    }
  };
  // A level-0 word that the fast loop may store into without a check.
  auto fixedStore = [&](const Instruction& in, std::uint16_t& address) {
    if (!in.Ok() || in.opcode != kova::OP_STORE || in.level != 0 || !fixed0) return false;
    address = static_cast<std::uint16_t>(base0 + in.operand);
    return address >= codeEnd && address != 0xFFFF;
  };
  auto targetOk = [&](std::uint16_t t) { return t < codeEnd; };
  // A two-dimensional word element of level-0 variables (row vector, first
  // index, second index): the bytes it takes at `p`, 0 for other code.
  auto elementAt = [&](std::uint32_t p, std::uint16_t& rows, std::uint16_t& i,
                       std::uint16_t& j) -> std::uint32_t {
    const std::uint32_t start = p;
    Source src = kS;
    std::uint8_t level = 0;
    for (std::uint16_t* variable : {&rows, &i, &j}) {
      const Instruction in = at(p);
      if (!leaf(in, src, *variable, level) || src != kV || in.opcode != kova::OP_LOAD) return 0;
      p += in.size;
      if (variable == &rows) continue;
      const Instruction element = at(p);
      if (!element.Ok() || element.opcode != kova::OP_LOAD_WORD_ELEM) return 0;
      p += element.size;
    }
    return p - start;
  };
  auto opcodeAt = [&](std::uint32_t p, int opcode) {
    const Instruction in = at(p);
    return in.Ok() && in.opcode == opcode;
  };
  auto isReturn = [&](const Instruction& in) {
    return in.Ok() && (in.opcode == kova::OP_RETURN || in.opcode == kova::OP_RETURN_FRAMELESS);
  };

  s = Slot{};
  s.count = 1;
  const Instruction first = at(pc);
  if (!first.Ok()) return kSLOW;
  std::uint32_t end = pc + first.size;
  bool foldJump = true;  // control goes on at `end` whatever the slot does
  int kind = kSLOW;

  // The step of a counting-up "for" loop on a level-0 variable and the jump
  // back to its test, at `end`: taken into the slot (the step's variable in
  // g, the test in jump).
  auto takeUpStep = [&] {
    Instruction step = at(end);
    if (!step.Ok() || step.opcode != kova::OP_FOR_UP_STEP) return false;
    step.opcode = kova::OP_STORE;
    std::uint16_t address = 0;
    const Instruction jump = at(end + step.size);
    if (!fixedStore(step, address) || !jump.Ok() || jump.opcode != kova::OP_JUMP ||
        !targetOk(jump.operand))
      return false;
    s.g = address;
    s.jump = slots + jump.operand;
    end += step.size + jump.size;
    s.count += 2;
    foldJump = false;
    return true;
  };

  // The result of a fused operation: stored, tested or pushed; -1 when the
  // operation has no such form.
  auto output = [&](int opIndex, Source l, Source r) {
    const Instruction next = at(end);
    std::uint16_t address = 0;
    if (const int kind = FusedKind(opIndex, l, r, kSR);
        kind >= 0 && fixedStore(next, address) && isReturn(at(end + next.size))) {
      s.c = address;
      end += next.size + 1;
      s.count += 2;
      foldJump = false;
      return kind;
    }
    if (const int kind = FusedKind(opIndex, l, r, kST); kind >= 0 && fixedStore(next, address)) {
      s.c = address;
      end += next.size;
      ++s.count;
      if (const int stepping = FusedKind(opIndex, l, r, kSF); stepping >= 0 && takeUpStep())
        return stepping;
      return kind;
    }
    if (const int kind = FusedKind(opIndex, l, r, kJZ);
        kind >= 0 && next.Ok() && next.opcode == kova::OP_JUMP_FALSE && targetOk(next.operand)) {
      s.jump = slots + next.operand;
      end += next.size;
      ++s.count;
      foldJump = false;
      // A while loop whose test this is and whose body, one slot, is a byte
      // element stored and a variable stepped, and a jump back here: the
      // whole loop in one slot (the test's operands in g and h).
      const int loop = opIndex == kOpEQ   ? kWHILE_EQ
                       : opIndex == kOpNE ? kWHILE_NE
                       : opIndex == kOpGE ? kWHILE_GE
                       : opIndex == kOpGT ? kWHILE_GT
                       : opIndex == kOpLE ? kWHILE_LE
                       : opIndex == kOpLT ? kWHILE_LT
                                          : -1;
      Slot body;
      std::uint32_t bodySpan = 0;
      if (loop >= 0 && !rest && l == kV && (r == kK || r == kV) &&
          Decode(end, body, true, &bodySpan) == kSTB_VV_K_ADD_VV && body.next == slots + pc &&
          end + bodySpan - pc <= kMaxSpan) {
        const Slot test = s;
        s = body;
        s.g = test.a;
        s.h = test.b;
        s.lb = r == kV;
        s.la = test.count;
        s.jump = test.jump;
        s.count = static_cast<std::uint8_t>(test.count + body.count);
        s.n = s.b == s.g && s.d == s.g && s.f == s.g;  // the index stepped in place
        end += bodySpan;
        return loop;
      }
      return kind;
    }
    // A one-word hand-over and the call with frame that takes it.
    if (const int kind = FusedKind(opIndex, l, r, kCL);
        kind >= 0 && next.Ok() && next.opcode == kova::OP_ARGS && (next.operand + 1u) / 2 == 1) {
      const Instruction call = at(end + next.size);
      if (call.Ok() && call.opcode == kova::OP_CALL && call.level != 0 &&
          targetOk(call.operand)) {
        end += next.size + call.size;
        s.count += 2;
        s.n = call.level;
        s.jump = slots + call.operand;
        s.c = static_cast<std::uint16_t>(end);  // the return location
        foldJump = false;
        return kind;
      }
    }
    return FusedKind(opIndex, l, r, kP);
  };

  Source l = kS;
  if (leaf(first, l, s.a, s.la)) {
    const Instruction second = at(end);
    const int op1 = second.Ok() ? BinopPosition(second.opcode) : -1;
    Source r = kS;
    std::uint16_t address = 0;
    if (op1 >= 0) {
      // The stack top and this operand.
      end += second.size;
      s.b = s.a;
      s.lb = s.la;
      s.count = 2;
      kind = output(op1, kS, l);
    } else if (l != kK && leaf(second, r, s.b, s.lb) && at(end + second.size).Ok() &&
               BinopPosition(at(end + second.size).opcode) >= 0) {
      const Instruction third = at(end + second.size);
      end += second.size + third.size;
      s.count = 3;
      // An element of a byte array: base and index added, a value, the store.
      const Instruction value = at(end);
      Source v = kS;
      std::uint8_t level = 0;
      if (third.opcode == kova::OP_LOAD_WORD_ELEM && l == kV && r == kV &&
          leaf(value, v, s.c, level) && v == kV && at(end + value.size).Ok() &&
          at(end + value.size).opcode == kova::OP_LOAD_WORD_ELEM) {
        // An element of a two-dimensional word array: the row, then the word.
        end += value.size + 1;
        s.count = 5;
        kind = kELEM2_V;
      } else if (third.opcode == kova::OP_ADD && l == kV && r == kV && leaf(value, v, s.c, level) &&
          v != kL && at(end + value.size).Ok() &&
          at(end + value.size).opcode == kova::OP_STORE_BYTE_AT) {
        end += value.size + 1;
        s.count = 5;
        kind = v == kK ? kSTB_VV_K : kSTB_VV_V;
        // The last statement of a "for" body, or (a constant stored) a
        // variable stepped by another after it, as in a sieve's inner loop.
        Source x = kS, y = kS;
        std::uint16_t stored = 0;
        const Instruction left = at(end);
        const Instruction right = left.Ok() ? at(end + left.size) : left;
        if (takeUpStep()) {
          kind = v == kK ? kSTB_VV_K_SF : kSTB_VV_V_SF;
        } else if (v == kK && leaf(left, x, s.d, level) && x == kV && leaf(right, y, s.e, level) &&
                   y == kV && opcodeAt(end + left.size + right.size, kova::OP_ADD) &&
                   fixedStore(at(end + left.size + right.size + 1), stored)) {
          s.f = stored;
          end += left.size + right.size + 1 + at(end + left.size + right.size + 1).size;
          s.count += 4;
          kind = kSTB_VV_K_ADD_VV;
        }
      } else {
        kind = output(BinopPosition(third.opcode), l, r);
      }
      if (kind < 0) {
        // No such form: the first push alone.
        end = pc + first.size;
        s.count = 1;
        kind = kSLOW;
      }
    }
    if (kind != kSLOW) {
    } else if (fixedStore(second, address)) {
      s.c = address;
      end += second.size;
      s.count = 2;
      kind = l == kV ? kMOVE_V : l == kK ? kMOVE_K : kMOVE_L;
      if (isReturn(at(end))) {
        // `return X` in a function: the result word, and the return.
        end += 1;
        s.count = 3;
        foldJump = false;
        kind = l == kV ? kMOVE_V_RET : l == kK ? kMOVE_K_RET : kMOVE_L_RET;
      }
    } else if (second.Ok() && l != kL &&
               (second.opcode == kova::OP_STORE_BYTE_AT || second.opcode == kova::OP_STORE_WORD_AT)) {
      end += second.size;
      s.count = 2;
      const bool byte = second.opcode == kova::OP_STORE_BYTE_AT;
      kind = l == kK ? (byte ? kSTB_K : kSTW_K) : (byte ? kSTB_V : kSTW_V);
    } else {
      kind = l == kV ? kPUSH_V : l == kK ? kPUSH_K : kPUSH_L;
      std::uint32_t left = 0, right = 0;
      if (l == kV && (left = elementAt(end, s.b, s.c, s.d)) != 0 &&
          (right = elementAt(end + left, s.e, s.f, s.g)) != 0 &&
          opcodeAt(end + left + right, kova::OP_MUL) &&
          opcodeAt(end + left + right + 1, kova::OP_ADD)) {
        // A variable plus the product of two elements: a matrix product's
        // inner step.
        end += left + right + 2;
        s.count = 13;
        kind = kMAC_V;
      } else if (l == kV && !rest) {
        // The push of a variable in front of a call with a computed
        // argument: both in one slot.
        Slot call;
        const int callKind = Decode(end, call, true);
        for (const int position : {kOpADD, kOpSUB}) {
          for (const Source left : {kL, kV}) {
            if (callKind != FusedKind(position, left, kK, kCL)) continue;
            const std::uint16_t pushed = s.a;
            s = call;
            s.d = pushed;
            ++s.count;
            return FusedKind(position, left, kK, kPCL);
          }
        }
      }
    }
  } else if (const int op0 = BinopPosition(first.opcode); op0 >= 0) {
    kind = output(op0, kS, kS);
  } else {
    switch (first.opcode) {
      case kova::OP_LOAD_ADDR:
        s.a = first.operand;
        s.la = first.level;
        kind = kLOAD_ADDR_L;
        break;
      case kova::OP_STORE: {
        std::uint16_t address = 0;
        if (fixedStore(first, address)) {
          s.c = address;
          kind = kSTORE_V;
        } else {
          s.a = first.operand;
          s.la = first.level;
          kind = kSTORE_L;
        }
        break;
      }
      case kova::OP_STORE_BYTE_AT: kind = kSTB_S; break;
      case kova::OP_STORE_WORD_AT: kind = kSTW_S; break;
      case kova::OP_NEG: kind = kNEG; break;
      case kova::OP_NOT: kind = kNOT; break;
      case kova::OP_DROP: kind = kDROP; break;
      case kova::OP_DIV: kind = kDIV; break;
      case kova::OP_JUMP:
      case kova::OP_JUMP_FALSE:
      case kova::OP_CASE_TEST:
      case kova::OP_FOR_UP_TEST:
      case kova::OP_FOR_DOWN_TEST:
      case kova::OP_CALL_FRAMELESS:
        if (!targetOk(first.operand)) return kSLOW;
        s.jump = slots + first.operand;
        s.a = static_cast<std::uint16_t>(end);  // where a frameless call returns
        foldJump = false;
        kind = first.opcode == kova::OP_JUMP            ? kJUMP
               : first.opcode == kova::OP_JUMP_FALSE    ? kJUMP_FALSE
               : first.opcode == kova::OP_CASE_TEST     ? kCASE_TEST
               : first.opcode == kova::OP_FOR_UP_TEST   ? kFOR_UP_TEST
               : first.opcode == kova::OP_FOR_DOWN_TEST ? kFOR_DOWN_TEST
                                                    : kCALL_FRAMELESS;
        break;
      case kova::OP_FOR_UP_STEP:
      case kova::OP_FOR_DOWN_STEP: {
        const bool up = first.opcode == kova::OP_FOR_UP_STEP;
        Instruction asStore = first;
        asStore.opcode = kova::OP_STORE;
        std::uint16_t address = 0;
        if (fixedStore(asStore, address)) {
          s.c = address;
          kind = up ? kFOR_UP_STEP_V : kFOR_DOWN_STEP_V;
        } else {
          s.a = first.operand;
          s.la = first.level;
          kind = up ? kFOR_UP_STEP_L : kFOR_DOWN_STEP_L;
        }
        break;
      }
      case kova::OP_ARGS:
      case kova::OP_CALL: {
        Instruction call = first;
        if (first.opcode == kova::OP_ARGS) {
          // The hand-over and its call in one.
          call = at(end);
          if (!call.Ok() || call.opcode != kova::OP_CALL) return kSLOW;
          s.n = static_cast<std::uint8_t>((first.operand + 1u) / 2);
          end += call.size;
          s.count = 2;
        }
        if (call.level == 0 || !targetOk(call.operand)) return kSLOW;
        s.la = call.level;
        s.jump = slots + call.operand;
        s.a = static_cast<std::uint16_t>(end);  // the return location
        foldJump = false;
        kind = kCALL;
        break;
      }
      case kova::OP_RETURN:
      case kova::OP_RETURN_FRAMELESS:
        foldJump = false;
        kind = kRETURN;
        break;
      case kova::OP_RESERVE:
        s.a = first.operand;
        kind = kRESERVE;
        break;
      case kova::OP_INTRINSIC:
      case kova::OP_EXTERNAL: {
        const Routine* routine = first.opcode == kova::OP_INTRINSIC
                                     ? ops::IntrinsicRoutine(first.operand)
                                     : ops::ExternalRoutine(first.operand);
        if (!routine) return kSLOW;
        s.routine = routine;
        kind = kROUTINE;
        break;
      }
      default:
        return kSLOW;
    }
  }
  s.next = slots + end;
  if (foldJump) {
    // A jump right after the slot is taken as part of it.
    const Instruction jump = at(end);
    if (jump.Ok() && jump.opcode == kova::OP_JUMP && targetOk(jump.operand)) {
      s.next = slots + jump.operand;
      ++s.count;
      end += jump.size;
    }
  }
  // A store into the code drops the slots of the kMaxSpan bytes before it.
  if (end - pc > kMaxSpan) return kSLOW;
  if (span) *span = end - pc;
  return kind;
}

}  // namespace kic
