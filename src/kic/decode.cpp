// The fast loop's decoder: the code at a location becomes one slot, an
// instruction or a run of them that compiled code keeps repeating. There are
// two layers of such runs:
//  - the general forms, which any program has: operand pushes fused into the
//    operation that takes them, the operation into the store, branch or
//    call that takes its result, a push into the store, test or call that
//    takes it, a case statement's labels into one slot, a jump after a slot
//    (and the jumps it leads to) into the slot;
//  - the idioms, each a whole statement or loop of one shape (the matchers
//    under "The idioms" below), decoded only when the run asks for them.
// Whatever it does not know goes to a SLOW slot, which Step runs.
#include <initializer_list>

#include "format/format.h"
#include "kic/fused_forms.h"
#include "kic/machine.h"
#include "kic/operations.h"

namespace kic {

using namespace fused;
using kova::Instruction;

// One decoding of one location. Each matcher below looks at the code from
// the slot's start (or from `end_`, what the slot has taken in so far) and,
// when the code has its shape, fills the slot, moves `end_` past what it
// took and gives the slot's kind; -1 when the code has another shape.
class Machine::Decoder {
 public:
  explicit Decoder(Machine& m)
      : slots_(m.slots_.data()),
        mem_(m.memory_.data()),
        codeEnd_(m.codeEnd_),
        base0_(m.frameBase_),
        fixed0_(!m.display0Moved_),
        idioms_(m.idioms_),
        machine_(m) {}

  // `rest`: the code is the rest of a slot begun before it (no idiom that
  // would take in that slot's start); `span`, when given, gets the bytes
  // the slot covers. `far` is set when the slot depends on code outside
  // those bytes.
  int Decode(std::uint32_t pc, Slot& s, bool rest, std::uint32_t* span, bool& far);

 private:
  Instruction At(std::uint32_t p) const { return kova::DecodeAt(mem_, p, codeEnd_); }
  bool TargetOk(std::uint16_t t) const { return t < codeEnd_; }
  bool OpcodeAt(std::uint32_t p, int opcode) const {
    const Instruction in = At(p);
    return in.Ok() && in.opcode == opcode;
  }
  static bool IsReturn(const Instruction& in) {
    return in.Ok() && (in.opcode == kova::OP_RETURN || in.opcode == kova::OP_RETURN_FRAMELESS);
  }
  // A push of a variable or a constant: its source and operand.
  bool Leaf(const Instruction& in, Source& src, std::uint16_t& value, std::uint8_t& level) const;
  // A level-0 word that the fast loop may store into without a check.
  bool FixedStore(const Instruction& in, std::uint16_t& address) const;
  // Where a jump to `target` ends up after the unconditional jumps it leads
  // to; each one followed adds to the slot's count.
  std::uint16_t Thread(std::uint16_t target);

  // The general forms.
  int Operation(int position, Source l, Source r);
  bool UpStep(bool fixed);
  int Pushed(const Instruction& first);
  int CaseLabels();
  int Single(const Instruction& first);

  // The byte element store, general with its idiom tails.
  int ByteElement();
  // The idioms, each tried from the slot's start.
  int WhileLoop();
  int TwoDimensionalElement();
  int MultiplyAdd();
  int Remainder();
  int PushBeforeCall();

  // Reading the operands of the slots with named fields: each moves `p`
  // past what it read and counts it in the slot.
  bool VarAt(std::uint32_t& p, fused::Var& v);
  bool ConstAt(std::uint32_t& p, fused::Var& k);  // the constant in k.at
  bool OpAt(std::uint32_t& p, int opcode);
  bool ElementAt(std::uint32_t& p, fused::Element2& e);
  bool ByteElementAt(std::uint32_t& p, fused::ByteStore& b, bool& constant);
  bool StepAt(std::uint32_t& p, fused::Var& v);
  bool SumAt(std::uint32_t& p, fused::ByteStore& b);
  // Whether the variables (read; nullptr for none) and the targets
  // (written) are all level-0 ones at fixed places: if so they become
  // addresses, for a _V kind. Each variable is listed once.
  bool Fix(std::initializer_list<fused::Var*> read, std::initializer_list<fused::Var*> written);
  // The slot as it is before a matcher fills it.
  void Reset();

  Slot* const slots_;
  const std::uint8_t* const mem_;
  const std::uint32_t codeEnd_;
  const std::uint16_t base0_;
  const bool fixed0_;
  const bool idioms_;
  Machine& machine_;

  std::uint32_t pc_ = 0;
  Slot* s_ = nullptr;
  bool rest_ = false;
  std::uint32_t end_ = 0;
  bool foldJump_ = true;  // control goes on at end_ whatever the slot does
  bool far_ = false;
};

bool Machine::Decoder::Leaf(const Instruction& in, Source& src, std::uint16_t& value,
                            std::uint8_t& level) const {
  if (!in.Ok()) return false;
  switch (in.opcode) {
    case kova::OP_LOAD:
      if (in.level == 0 && fixed0_) {
        src = kV;
        value = static_cast<std::uint16_t>(base0_ + in.operand);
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
      if (in.level != 0 || !fixed0_) return false;
      src = kK;
      value = static_cast<std::uint16_t>(base0_ + in.operand);
      return true;
    default:
      return false;
  }
}

bool Machine::Decoder::FixedStore(const Instruction& in, std::uint16_t& address) const {
  if (!in.Ok() || in.opcode != kova::OP_STORE || in.level != 0 || !fixed0_) return false;
  address = static_cast<std::uint16_t>(base0_ + in.operand);
  return address >= codeEnd_ && address != 0xFFFF;
}

std::uint16_t Machine::Decoder::Thread(std::uint16_t target) {
  // A few hops: a jump to itself must not hold the decoder, and the count
  // is a byte.
  for (int hops = 0; hops < 8; ++hops) {
    const Instruction jump = At(target);
    if (!jump.Ok() || jump.opcode != kova::OP_JUMP || !TargetOk(jump.operand)) break;
    target = jump.operand;
    ++s_->count;
    far_ = true;
  }
  return target;
}

// The step of a counting-up "for" loop and the jump back to its test, at
// end_: taken into the slot (the step's variable in g, at level lg unless
// `fixed`; the test in jump).
bool Machine::Decoder::UpStep(bool fixed) {
  std::uint16_t address = 0;
  if (fixed) {
    // The step stores into its variable as a STORE would.
    Instruction asStore = At(end_);
    asStore.opcode = kova::OP_STORE;
    if (!FixedStore(asStore, address)) return false;
  }
  fused::Var step{};
  if (!StepAt(end_, step)) return false;
  s_->g = fixed ? address : step.at;
  s_->lg = step.level;
  return true;
}

// What becomes of a fused operation's result, at end_: stored (and maybe
// returned from, or the loop stepped after it), tested, handed to a call,
// or pushed.
int Machine::Decoder::Operation(int position, Source l, Source r) {
  Slot& s = *s_;
  const Instruction next = At(end_);
  std::uint16_t address = 0;
  if (FixedStore(next, address)) {
    if (const int kind = FusedKind(position, l, r, kSR); kind >= 0 && IsReturn(At(end_ + next.size))) {
      s.c = address;
      end_ += next.size + 1;
      s.count += 2;
      foldJump_ = false;
      return kind;
    }
    if (const int kind = FusedKind(position, l, r, kST); kind >= 0) {
      s.c = address;
      end_ += next.size;
      ++s.count;
      if (const int stepping = FusedKind(position, l, r, kSF); stepping >= 0 && UpStep(true))
        return stepping;
      if (const int stepping = FusedKind(position, l, r, kSFL); stepping >= 0 && UpStep(false)) {
        // The stored variable by its place, as the step's.
        s.c = next.operand;
        s.lc = 0;
        return stepping;
      }
      return kind;
    }
  } else if (next.Ok() && next.opcode == kova::OP_STORE) {
    if (const int kind = FusedKind(position, l, r, kSTL); kind >= 0) {
      s.c = next.operand;
      s.lc = next.level;
      end_ += next.size;
      ++s.count;
      if (const int stepping = FusedKind(position, l, r, kSFL); stepping >= 0 && UpStep(false))
        return stepping;
      return kind;
    }
  }
  if (const int kind = FusedKind(position, l, r, kJZ);
      kind >= 0 && next.Ok() && next.opcode == kova::OP_JUMP_FALSE && TargetOk(next.operand)) {
    s.jump = slots_ + next.operand;
    end_ += next.size;
    ++s.count;
    foldJump_ = false;
    return kind;
  }
  // `X # 0` tested, as `while A(I) # 0` does: JUMP_FALSE jumps when X is
  // zero, as the test of X itself would.
  if (const int kind = FusedKind(position, l, r, kJZ); kind >= 0) {
    Source src = kS;
    std::uint16_t zero = 1;
    std::uint8_t level = 0;
    const Instruction ne = next.Ok() ? At(end_ + next.size) : next;
    const Instruction test = ne.Ok() ? At(end_ + next.size + ne.size) : ne;
    if (Leaf(next, src, zero, level) && src == kK && zero == 0 && ne.Ok() &&
        ne.opcode == kova::OP_NE && test.Ok() && test.opcode == kova::OP_JUMP_FALSE &&
        TargetOk(test.operand)) {
      s.jump = slots_ + test.operand;
      end_ += next.size + ne.size + test.size;
      s.count += 3;
      foldJump_ = false;
      return kind;
    }
  }
  // A one-word hand-over and the call with frame that takes it.
  if (const int kind = FusedKind(position, l, r, kCL);
      kind >= 0 && next.Ok() && next.opcode == kova::OP_ARGS && (next.operand + 1u) / 2 == 1) {
    const Instruction call = At(end_ + next.size);
    if (call.Ok() && call.opcode == kova::OP_CALL && call.level != 0 && TargetOk(call.operand)) {
      end_ += next.size + call.size;
      s.count += 2;
      s.n = call.level;
      s.jump = slots_ + Thread(call.operand);
      s.c = static_cast<std::uint16_t>(end_);  // the return location
      foldJump_ = false;
      return kind;
    }
  }
  return FusedKind(position, l, r, kP);
}

// A slot that begins with a push of a variable or a constant (`first`).
int Machine::Decoder::Pushed(const Instruction& first) {
  Slot& s = *s_;
  Source l = kS;
  if (!Leaf(first, l, s.a, s.la)) return -1;
  const Instruction second = At(end_);
  const int op1 = second.Ok() ? BinopPosition(second.opcode) : -1;
  Source r = kS;
  std::uint16_t address = 0;
  int kind = -1;
  if (op1 >= 0) {
    // The stack top and this operand.
    end_ += second.size;
    s.b = s.a;
    s.lb = s.la;
    s.count = 2;
    kind = Operation(op1, kS, l);
  } else if (l != kK && Leaf(second, r, s.b, s.lb) && At(end_ + second.size).Ok() &&
             BinopPosition(At(end_ + second.size).opcode) >= 0) {
    // Both operands pushed, then the operation.
    const Instruction third = At(end_ + second.size);
    end_ += second.size + third.size;
    s.count = 3;
    kind = Operation(BinopPosition(third.opcode), l, r);
  }
  if (kind >= 0) return kind;
  // No fused form: the push alone, or with what takes it.
  end_ = pc_ + first.size;
  s.count = 1;
  if (FixedStore(second, address)) {
    // `X := Y` into a level-0 variable, and `return Y` in a function (the
    // result word, and the return).
    s.c = address;
    end_ += second.size;
    s.count = 2;
    if (IsReturn(At(end_))) {
      end_ += 1;
      s.count = 3;
      foldJump_ = false;
      return l == kV ? kMOVE_V_RET : l == kK ? kMOVE_K_RET : kMOVE_L_RET;
    }
    return l == kV ? kMOVE_V : l == kK ? kMOVE_K : kMOVE_L;
  }
  if (second.Ok() && second.opcode == kova::OP_STORE) {
    // `X := Y` into any other variable.
    s.c = second.operand;
    s.lc = second.level;
    end_ += second.size;
    s.count = 2;
    return l == kV ? kMOVE_V_TO_L : l == kK ? kMOVE_K_TO_L : kMOVE_L_TO_L;
  }
  if (second.Ok() && l != kL &&
      (second.opcode == kova::OP_STORE_BYTE_AT || second.opcode == kova::OP_STORE_WORD_AT)) {
    end_ += second.size;
    s.count = 2;
    const bool byte = second.opcode == kova::OP_STORE_BYTE_AT;
    return l == kK ? (byte ? kSTB_K : kSTW_K) : (byte ? kSTB_V : kSTW_V);
  }
  if (second.Ok() && l == kK && second.opcode == kova::OP_CASE_TEST && TargetOk(second.operand)) {
    // A case label and its test, and the labels after it.
    end_ += second.size;
    s.count = 2;
    s.jump = slots_ + second.operand;
    foldJump_ = false;
    return CaseLabels();
  }
  if (second.Ok() && second.opcode == kova::OP_ARGS && second.operand != 0) {
    // The last argument pushed, the hand-over and the call with frame:
    // `F(X)`, `P(A, B)`. The call's level in lg, its return location in c.
    const Instruction call = At(end_ + second.size);
    if (call.Ok() && call.opcode == kova::OP_CALL && call.level != 0 && TargetOk(call.operand)) {
      s.n = static_cast<std::uint8_t>((second.operand + 1u) / 2);
      end_ += second.size + call.size;
      s.count = 3;
      s.lg = call.level;
      s.jump = slots_ + Thread(call.operand);
      s.c = static_cast<std::uint16_t>(end_);
      foldJump_ = false;
      return l == kV ? kCALL_V : l == kK ? kCALL_K : kCALL_L;
    }
  }
  if (second.Ok() && l != kK && second.opcode == kova::OP_JUMP_FALSE && TargetOk(second.operand)) {
    // `if X then`, `while X do` on a variable.
    end_ += second.size;
    s.count = 2;
    s.jump = slots_ + second.operand;
    foldJump_ = false;
    return l == kV ? kJZ_V : kJZ_L;
  }
  return l == kV ? kPUSH_V : l == kK ? kPUSH_K : kPUSH_L;
}

// A case label tested (CASE_K, the slot as Pushed made it), and the labels
// that its other way leads to, as the compiler writes a case statement:
//   case X of 1: A; 3: B other C
//   (X); CONST 1; CASE_TEST next; (A); JUMP end;
//   next: CONST 3; CASE_TEST other; (B); JUMP end; other: (C); end: DROP
// Two labels or more are one CASE_CHAIN slot, which looks through them all.
int Machine::Decoder::CaseLabels() {
  CaseChain chain{};
  chain.label[0] = s_->a;
  chain.arm[0] = slots_ + end_;
  std::uint32_t p = s_->jump - slots_;
  int count = 1;
  for (; count < kChainLabels; ++count) {
    Source src = kS;
    std::uint16_t label = 0;
    std::uint8_t level = 0;
    const Instruction push = At(p);
    if (!Leaf(push, src, label, level) || src != kK) break;
    const Instruction test = At(p + push.size);
    if (!test.Ok() || test.opcode != kova::OP_CASE_TEST || !TargetOk(test.operand)) break;
    chain.label[count] = label;
    chain.arm[count] = slots_ + p + push.size + test.size;
    p = test.operand;
  }
  if (count < 2) return kCASE_K;
  chain.count = static_cast<std::uint8_t>(count);
  chain.otherwise = slots_ + p;
  std::vector<CaseChain>& chains = machine_.caseChains_;
  if (chains.size() > 0xFFFF) return kCASE_K;
  s_->d = static_cast<std::uint16_t>(chains.size());
  chains.push_back(chain);
  far_ = true;  // the other labels lie outside the slot's bytes
  return kCASE_CHAIN;
}

// A slot of one instruction.
int Machine::Decoder::Single(const Instruction& first) {
  Slot& s = *s_;
  switch (first.opcode) {
    case kova::OP_LOAD_ADDR:
      s.a = first.operand;
      s.la = first.level;
      return kLOAD_ADDR_L;
    case kova::OP_STORE: {
      std::uint16_t address = 0;
      if (FixedStore(first, address)) {
        s.c = address;
        return kSTORE_V;
      }
      s.a = first.operand;
      s.la = first.level;
      return kSTORE_L;
    }
    case kova::OP_STORE_BYTE_AT: return kSTB_S;
    case kova::OP_STORE_WORD_AT: return kSTW_S;
    case kova::OP_NEG: return kNEG;
    case kova::OP_NOT: return kNOT;
    case kova::OP_DROP: return kDROP;
    case kova::OP_DIV: return kDIV;
    case kova::OP_JUMP:
    case kova::OP_JUMP_FALSE:
    case kova::OP_CASE_TEST:
    case kova::OP_FOR_UP_TEST:
    case kova::OP_FOR_DOWN_TEST:
    case kova::OP_CALL_FRAMELESS:
      if (!TargetOk(first.operand)) return kSLOW;
      // The target of an unconditional transfer is where its chain of
      // jumps ends (a call of a routine declared forward goes through one).
      s.jump = slots_ + (first.opcode == kova::OP_JUMP || first.opcode == kova::OP_CALL_FRAMELESS
                             ? Thread(first.operand)
                             : first.operand);
      s.a = static_cast<std::uint16_t>(end_);  // where a frameless call returns
      foldJump_ = false;
      return first.opcode == kova::OP_JUMP            ? kJUMP
             : first.opcode == kova::OP_JUMP_FALSE    ? kJUMP_FALSE
             : first.opcode == kova::OP_CASE_TEST     ? kCASE_TEST
             : first.opcode == kova::OP_FOR_UP_TEST   ? kFOR_UP_TEST
             : first.opcode == kova::OP_FOR_DOWN_TEST ? kFOR_DOWN_TEST
                                                      : kCALL_FRAMELESS;
    case kova::OP_FOR_UP_STEP:
    case kova::OP_FOR_DOWN_STEP: {
      const bool up = first.opcode == kova::OP_FOR_UP_STEP;
      Instruction asStore = first;
      asStore.opcode = kova::OP_STORE;
      std::uint16_t address = 0;
      if (FixedStore(asStore, address)) {
        s.c = address;
        return up ? kFOR_UP_STEP_V : kFOR_DOWN_STEP_V;
      }
      s.a = first.operand;
      s.la = first.level;
      return up ? kFOR_UP_STEP_L : kFOR_DOWN_STEP_L;
    }
    case kova::OP_ARGS:
    case kova::OP_CALL: {
      Instruction call = first;
      if (first.opcode == kova::OP_ARGS) {
        // The hand-over and its call in one.
        call = At(end_);
        if (!call.Ok() || call.opcode != kova::OP_CALL) return kSLOW;
        s.n = static_cast<std::uint8_t>((first.operand + 1u) / 2);
        end_ += call.size;
        s.count = 2;
      }
      if (call.level == 0 || !TargetOk(call.operand)) return kSLOW;
      s.la = call.level;
      s.jump = slots_ + Thread(call.operand);
      s.a = static_cast<std::uint16_t>(end_);  // the return location
      foldJump_ = false;
      return kCALL;
    }
    case kova::OP_RETURN:
    case kova::OP_RETURN_FRAMELESS:
      foldJump_ = false;
      return kRETURN;
    case kova::OP_RESERVE:
      s.a = first.operand;
      return kRESERVE;
    case kova::OP_INTRINSIC:
    case kova::OP_EXTERNAL: {
      const Routine* routine = first.opcode == kova::OP_INTRINSIC
                                   ? ops::IntrinsicRoutine(first.operand)
                                   : ops::ExternalRoutine(first.operand);
      if (!routine) return kSLOW;
      s.routine = routine;
      return kROUTINE;
    }
    default:
      return kSLOW;
  }
}

// --- Operands by name ------------------------------------------------------

void Machine::Decoder::Reset() {
  *s_ = Slot{};
  s_->count = 0;
  end_ = pc_;
  foldJump_ = true;
}

bool Machine::Decoder::VarAt(std::uint32_t& p, fused::Var& v) {
  const Instruction in = At(p);
  if (!in.Ok() || in.opcode != kova::OP_LOAD) return false;
  v = {in.operand, in.level};
  p += in.size;
  ++s_->count;
  return true;
}

bool Machine::Decoder::ConstAt(std::uint32_t& p, fused::Var& k) {
  Source src = kS;
  std::uint8_t level = 0;
  std::uint16_t value = 0;
  const Instruction in = At(p);
  if (!Leaf(in, src, value, level) || src != kK) return false;
  k = {value, 0};
  p += in.size;
  ++s_->count;
  return true;
}

bool Machine::Decoder::OpAt(std::uint32_t& p, int opcode) {
  const Instruction in = At(p);
  if (!in.Ok() || in.opcode != opcode) return false;
  p += in.size;
  ++s_->count;
  return true;
}

// A(I, J): LOAD A; LOAD I; LOAD_WORD_ELEM; LOAD J; LOAD_WORD_ELEM
bool Machine::Decoder::ElementAt(std::uint32_t& p, fused::Element2& e) {
  return VarAt(p, e.rows) && VarAt(p, e.i) && OpAt(p, kova::OP_LOAD_WORD_ELEM) && VarAt(p, e.j) &&
         OpAt(p, kova::OP_LOAD_WORD_ELEM);
}

// A(I) := X: LOAD A; LOAD I; ADD; (CONST X | LOAD X); STORE_BYTE_AT
bool Machine::Decoder::ByteElementAt(std::uint32_t& p, fused::ByteStore& b, bool& constant) {
  if (!VarAt(p, b.array) || !VarAt(p, b.index) || !OpAt(p, kova::OP_ADD)) return false;
  constant = ConstAt(p, b.value);
  return (constant || VarAt(p, b.value)) && OpAt(p, kova::OP_STORE_BYTE_AT);
}

// The step of a counting-up "for" loop and the jump back to its test:
// FOR_UP_STEP V; JUMP test (the test into the slot's jump).
bool Machine::Decoder::StepAt(std::uint32_t& p, fused::Var& v) {
  const Instruction step = At(p);
  if (!step.Ok() || step.opcode != kova::OP_FOR_UP_STEP) return false;
  const Instruction jump = At(p + step.size);
  if (!jump.Ok() || jump.opcode != kova::OP_JUMP || !TargetOk(jump.operand)) return false;
  v = {step.operand, step.level};
  s_->jump = slots_ + jump.operand;
  p += step.size + jump.size;
  s_->count += 2;
  foldJump_ = false;
  return true;
}

// K := K + I: LOAD K; LOAD I; ADD; STORE K
bool Machine::Decoder::SumAt(std::uint32_t& p, fused::ByteStore& b) {
  if (!VarAt(p, b.sumLeft) || !VarAt(p, b.sumRight) || !OpAt(p, kova::OP_ADD)) return false;
  const Instruction store = At(p);
  if (!store.Ok() || store.opcode != kova::OP_STORE) return false;
  b.sumInto = {store.operand, store.level};
  p += store.size;
  ++s_->count;
  return true;
}

bool Machine::Decoder::Fix(std::initializer_list<fused::Var*> read,
                           std::initializer_list<fused::Var*> written) {
  if (!fixed0_) return false;
  for (const fused::Var* v : read)
    if (v && v->level != 0) return false;
  for (const fused::Var* v : written) {
    const std::uint32_t address = base0_ + v->at;
    // Stores into these go unchecked: never into the code, never across
    // the top of memory.
    if (v->level != 0 || address < codeEnd_ || address >= 0xFFFF) return false;
  }
  for (std::initializer_list<fused::Var*> list : {read, written})
    for (fused::Var* v : list)
      if (v) v->at = static_cast<std::uint16_t>(base0_ + v->at);
  return true;
}

// --- The byte element store --------------------------------------------------

// A(I) := X for a byte array A, and, as idioms, what comes after it in
// the sieve's loops: the step of a "for" loop,
//   for I := 0 to Size - 1 do Flags(I) := 1
//     LOAD Flags; LOAD I; ADD; CONST 1; STORE_BYTE_AT; FOR_UP_STEP I; JUMP test
// or (X a constant) a variable stepped by another,
//   Flags(K) := 0; K := K + I
//     LOAD Flags; LOAD K; ADD; CONST 0; STORE_BYTE_AT; LOAD K; LOAD I; ADD; STORE K
int Machine::Decoder::ByteElement() {
  Reset();
  fused::ByteStore& b = s_->store;
  std::uint32_t p = pc_;
  bool constant = false;
  if (!ByteElementAt(p, b, constant)) return -1;
  fused::Var* const value = constant ? nullptr : &b.value;
  int kind = -1;
  bool fixed = false;
  std::uint32_t q = p;
  if (idioms_ && StepAt(p, b.step)) {
    fixed = Fix({&b.array, &b.index, value}, {&b.step});
    kind = constant ? (fixed ? kBYTE_STORE_K_V_SF : kBYTE_STORE_K_M_SF)
                    : (fixed ? kBYTE_STORE_X_V_SF : kBYTE_STORE_X_M_SF);
  } else if (idioms_ && constant && SumAt(q, b)) {
    p = q;
    fixed = Fix({&b.array, &b.index, &b.sumLeft, &b.sumRight}, {&b.sumInto});
    kind = fixed ? kBYTE_STORE_K_ADD_V : kBYTE_STORE_K_ADD_M;
  } else {
    s_->count = 5;  // not what a sum that was not there counted
    fixed = Fix({&b.array, &b.index, value}, {});
    kind = constant ? (fixed ? kBYTE_STORE_K_V : kBYTE_STORE_K_M)
                    : (fixed ? kBYTE_STORE_X_V : kBYTE_STORE_X_M);
  }
  end_ = p;
  return kind;
}

// --- The idioms ------------------------------------------------------------

// A while loop whose test is a variable against a constant or another
// variable, and whose body is a byte element stored and a variable
// stepped, the sieve's inner loop:
//   while K < Size do begin Flags(K) := 0; K := K + I end
//   LOAD K; CONST Size; LT; JUMP_FALSE out;
//   LOAD Flags; LOAD K; ADD; CONST 0; STORE_BYTE_AT;
//   LOAD K; LOAD I; ADD; STORE K; JUMP back
// The whole loop is one slot.
int Machine::Decoder::WhileLoop() {
  Reset();
  fused::WhileLoop& w = s_->loop;
  std::uint32_t p = pc_;
  if (!VarAt(p, w.testLeft)) return -1;
  const bool constantRight = ConstAt(p, w.testRight);
  if (!constantRight && !VarAt(p, w.testRight)) return -1;
  const Instruction test = At(p);
  if (!test.Ok()) return -1;
  const int loop = test.opcode == kova::OP_EQ   ? 0
                   : test.opcode == kova::OP_NE ? 1
                   : test.opcode == kova::OP_GE ? 2
                   : test.opcode == kova::OP_GT ? 3
                   : test.opcode == kova::OP_LE ? 4
                   : test.opcode == kova::OP_LT ? 5
                                                : -1;
  if (loop < 0) return -1;
  p += test.size;
  ++s_->count;
  const Instruction exit = At(p);
  if (!exit.Ok() || exit.opcode != kova::OP_JUMP_FALSE || !TargetOk(exit.operand)) return -1;
  p += exit.size;
  ++s_->count;
  w.testCount = s_->count;
  bool constant = false;
  if (!ByteElementAt(p, w.body, constant) || !constant || !SumAt(p, w.body)) return -1;
  const Instruction back = At(p);
  if (!back.Ok() || back.opcode != kova::OP_JUMP || back.operand != pc_) return -1;
  p += back.size;
  ++s_->count;
  if (p - pc_ > kMaxSpan) return -1;
  s_->jump = slots_ + exit.operand;
  w.rightIsVar = !constantRight;
  w.inPlace = w.body.index == w.testLeft && w.body.sumLeft == w.testLeft &&
              w.body.sumInto == w.testLeft;
  const bool fixed = Fix({&w.testLeft, constantRight ? nullptr : &w.testRight, &w.body.array,
                          &w.body.index, &w.body.sumLeft, &w.body.sumRight},
                         {&w.body.sumInto});
  end_ = p;
  foldJump_ = false;
  return (fixed ? kWHILE_EQ_V : kWHILE_EQ_M) + loop;
}

// A two-dimensional word element pushed, A(I, J).
int Machine::Decoder::TwoDimensionalElement() {
  Reset();
  fused::Element2& e = s_->element;
  std::uint32_t p = pc_;
  if (!ElementAt(p, e)) return -1;
  end_ = p;
  return Fix({&e.rows, &e.i, &e.j}, {}) ? kELEMENT2_V : kELEMENT2_M;
}

// A variable plus the product of two elements, the matrix product's inner
// step:
//   S + A(I, K) * B(K, J)
//   LOAD S; (A(I, K)); (B(K, J)); MUL; ADD
int Machine::Decoder::MultiplyAdd() {
  Reset();
  fused::MulAdd& m = s_->mulAdd;
  std::uint32_t p = pc_;
  if (!VarAt(p, m.sum) || !ElementAt(p, m.left) || !ElementAt(p, m.right) ||
      !OpAt(p, kova::OP_MUL) || !OpAt(p, kova::OP_ADD))
    return -1;
  end_ = p;
  return Fix({&m.sum, &m.left.rows, &m.left.i, &m.left.j, &m.right.rows, &m.right.i, &m.right.j},
             {})
             ? kMUL_ADD_V
             : kMUL_ADD_M;
}

// The remainder as the language spells it, for a variable X and a
// variable or constant Y (digits, divisibility, a greatest common divisor):
//   X - X / Y * Y
//   LOAD X; LOAD X; LOAD Y; DIV; LOAD Y; MUL; SUB
int Machine::Decoder::Remainder() {
  Reset();
  fused::Remainder& r = s_->remainder;
  std::uint32_t p = pc_;
  fused::Var again{};
  if (!VarAt(p, r.x) || !VarAt(p, again) || !(again == r.x)) return -1;
  r.yIsConst = ConstAt(p, r.y);
  if (!r.yIsConst && !VarAt(p, r.y)) return -1;
  if (!OpAt(p, kova::OP_DIV)) return -1;
  if (!(r.yIsConst ? ConstAt(p, again) : VarAt(p, again)) || !(again == r.y)) return -1;
  if (!OpAt(p, kova::OP_MUL) || !OpAt(p, kova::OP_SUB)) return -1;
  end_ = p;
  return Fix({&r.x, r.yIsConst ? nullptr : &r.y}, {}) ? kREMAINDER_V : kREMAINDER_M;
}

// The push of a level-0 variable in front of a call with a computed
// argument, fib's `F + Fib(N - 2)` (F the first call's result): both in one
// slot.
//   LOAD F; LOAD N; CONST 2; SUB; ARGS 1; CALL Fib
int Machine::Decoder::PushBeforeCall() {
  Reset();
  Source l = kS;
  const Instruction first = At(pc_);
  std::uint16_t pushed = 0;
  std::uint8_t level = 0;
  if (!Leaf(first, l, pushed, level) || l != kV) return -1;
  Slot call;
  bool far = false;
  std::uint32_t callSpan = 0;
  const int callKind = Decoder(machine_).Decode(pc_ + first.size, call, true, &callSpan, far);
  if (far) return -1;
  for (const int position : {kOpADD, kOpSUB}) {
    for (const Source left : {kL, kV}) {
      if (callKind != FusedKind(position, left, kK, kCL)) continue;
      *s_ = call;
      s_->d = pushed;
      ++s_->count;
      end_ = pc_ + first.size + callSpan;
      foldJump_ = false;
      return FusedKind(position, left, kK, kPCL);
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------

int Machine::Decoder::Decode(std::uint32_t pc, Slot& s, bool rest, std::uint32_t* span,
                             bool& far) {
  if (span) *span = 0;
  pc_ = pc;
  s_ = &s;
  rest_ = rest;
  s = Slot{};
  s.count = 1;
  const Instruction first = At(pc);
  if (!first.Ok()) return kSLOW;
  end_ = pc + first.size;
  foldJump_ = true;
  far_ = false;

  int kind = -1;
  if (idioms_ && !rest) {
    for (int (Decoder::*idiom)() : {&Decoder::WhileLoop, &Decoder::MultiplyAdd,
                                    &Decoder::Remainder, &Decoder::PushBeforeCall}) {
      if ((kind = (this->*idiom)()) >= 0) break;
    }
  }
  if (idioms_ && kind < 0) kind = TwoDimensionalElement();
  if (kind < 0) kind = ByteElement();
  if (kind < 0) {
    s = Slot{};
    s.count = 1;
    end_ = pc + first.size;
    foldJump_ = true;
    kind = Pushed(first);
  }
  if (kind < 0) {
    if (const int position = BinopPosition(first.opcode); position >= 0) kind = Operation(position, kS, kS);
  }
  if (kind < 0) {
    s = Slot{};
    s.count = 1;
    end_ = pc + first.size;
    foldJump_ = true;
    kind = Single(first);
    if (kind == kSLOW) return kSLOW;
  }
  s.next = slots_ + end_;
  if (foldJump_) {
    // A jump right after the slot is taken as part of it, and the jumps it
    // leads to.
    const Instruction jump = At(end_);
    if (jump.Ok() && jump.opcode == kova::OP_JUMP && TargetOk(jump.operand)) {
      ++s.count;
      end_ += jump.size;
      s.next = slots_ + Thread(jump.operand);
    }
  }
  // A store into the code drops the slots of the kMaxSpan bytes before it.
  if (end_ - pc > kMaxSpan) return kSLOW;
  if (span) *span = end_ - pc;
  far = far_;
  return kind;
}

int Machine::Decode(std::uint32_t pc, Slot& slot) {
  bool far = false;
  const int kind = Decoder(*this).Decode(pc, slot, false, nullptr, far);
  if (far) farSlots_ = true;
  return kind;
}

}  // namespace kic
