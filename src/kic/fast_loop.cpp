// The fast loop over decoded slots (decode.cpp).
//
// The fast loop runs decoded slots. A slot stands for one instruction or for
// a short run of them that compiled code keeps repeating (operand pushes
// fused into the operation that takes them, the operation into the store or
// branch that takes its result, a jump after it); it covers at most
// kMaxSpan bytes. A location is decoded when control first reaches it, and
// again after a store into the bytes its slot covers. Whatever a slot cannot
// do exactly as its instructions would (a stack bound, a store into the
// code, a fault, the last steps under a limit, a rare instruction) goes to
// Step, one instruction at a time, so every documented effect and message
// stays that of the reference interpreter.
//
// Dispatch is by computed goto where the compiler has it (one indirect jump
// per slot, which predicts better), else by a switch on the slot's kind.
#include <algorithm>
#include <string>

#include "kic/console.h"
#include "kic/fused_forms.h"
#include "kic/machine.h"
#include "kic/operations.h"

#if defined(__GNUC__) && !defined(KOVA_SWITCH_DISPATCH)
#define KIC_COMPUTED_GOTO 1
#define KIC_TO_HANDLER goto* s->op.load(std::memory_order_relaxed)
#define HANDLER(name) L_##name
#define KIC_HANDLERS_BEGIN
#define KIC_HANDLERS_END
#else
#define KIC_COMPUTED_GOTO 0
#define KIC_TO_HANDLER goto dispatch
#define HANDLER(name) case k##name
#define KIC_HANDLERS_BEGIN \
  dispatch:                \
  switch (s->kind.load(std::memory_order_relaxed)) {
#define KIC_HANDLERS_END \
  default:               \
    goto slow;           \
    }
#endif

namespace kic {

using namespace fused;
using namespace ops;

template <bool kLimited>
RunResult Machine::Execute(std::uint64_t maxSteps, bool resume) {
// Word reads need no wrap: the byte at kMemorySize mirrors location 0.
#define WORD(a) LoadWord(mem, (a))
#define PUT_WORD(a, v) SaveWord(mem, (a), (v))
#define LVAR(level, offset) U(display[(level)] + (offset))
// The variables of the slots with named fields (kic/slot_fields.h): a
// variable's address is fixed in the _V kinds, else at its level's frame
// base; a store into a variable of an _M kind that would hit the code (or
// wrap round the top of memory) goes to Step.
#define VAR(fixed, v) ((fixed) ? (v).at : LVAR((v).level, (v).at))
#define STORE_OK(fixed, address) ((fixed) || U((address) + 1) > codeEnd)
// A stack bound the instructions would cross: Step reports it exactly.
#define NEED(n) \
  if (sp < stack + (n)) [[unlikely]] goto slow
// The stack grows by n words at most. Every slot starts with the stack at
// least kStackMargin words below its end, so the words a slot pushes and
// takes again never reach the end; only a slot that leaves more on the
// stack looks, and near the end Step runs instead.
#define ROOM(n) \
  if (sp + (n) > stackLimit) [[unlikely]] goto slow
// No look for an interrupt here: the signal handler turns every slot into
// SLOW (InterruptRunningLoop), and Step reports the interrupt.
#define DISPATCH()                                       \
  do {                                                   \
    if constexpr (kLimited) {                            \
      if (stepsLeft < s->count) [[unlikely]] goto slow; \
    }                                                    \
    KIC_TO_HANDLER;                                      \
  } while (0)
#define NEXT(target)                                \
  do {                                              \
    if constexpr (kLimited) stepsLeft -= s->count; \
    s = (target);                                   \
    DISPATCH();                                     \
  } while (0)

// A "for" step on the variable at `address` and the jump to the loop's test
// at `testSlot` (stepAndTest below), then on from where it leads.
#define KIC_STEP_AND_TEST(up, address, testSlot) \
  do {                                           \
    s = stepAndTest((up), (address), (testSlot)); \
    DISPATCH();                                  \
  } while (0)
// The step of a counting-up "for" loop on the variable at g and the jump
// back to the test at `jump`, after a statement in the same slot.
#define KIC_UP_STEP_TAIL() KIC_STEP_AND_TEST(true, s->g, s->jump)
#if KIC_COMPUTED_GOTO
  static const void* const kLabels[kKinds] = {
#define KIC_LABEL_SIMPLE(name) &&L_##name,
      KIC_SIMPLE_KINDS(KIC_LABEL_SIMPLE)
#define KIC_LABEL_FUSED(op, l, r, out) &&L_##op##_##l##r##_##out,
      KIC_FUSED(KIC_LABEL_FUSED)
#undef KIC_LABEL_SIMPLE
#undef KIC_LABEL_FUSED
  };
  // Slots decoded by the other instantiation hold its labels: a resumed
  // run decodes afresh then.
  const bool sameLoop = undecoded_ == &&L_UNDECODED;
  undecoded_ = &&L_UNDECODED;
  const void* const slowHandler = &&L_SLOW;
#else
  const bool sameLoop = true;
  undecoded_ = nullptr;
  const void* const slowHandler = nullptr;
#endif
  std::uint8_t* const mem = memory_.data();
  std::uint16_t* const stack = stack_.data();
  std::uint16_t* const stackEnd = stack + kStackWords;
  std::uint16_t* const stackLimit = stackEnd - kStackMargin;
  Activation* const calls = calls_.data();
  const std::uint32_t codeEnd = codeEnd_;
  const bool idioms = idioms_;
  std::uint16_t* const display = regs_.display;
  Slot undecoded{};
  undecoded.op.store(undecoded_, std::memory_order_relaxed);
  undecoded.kind.store(kUNDECODED, std::memory_order_relaxed);

  if (!resume) {
    Start(maxSteps);
    display0Moved_ = false;
  }
  const std::uint32_t mainBase = (codeEnd + 1) & ~1u;
  // A resumed run keeps the slots its first part decoded (stores into the
  // code have dropped those they hit).
  if (!resume || !sameLoop || slots_.empty()) {
    farSlots_ = false;
    caseChains_.clear();
    slots_.assign(codeEnd + 1, undecoded);
  }

  RunResult result;
  // Out here: a computed goto may not leave the scope of a destructor.
  std::string message;
  // The slots are seen by InterruptRunningLoop while the loop runs. A signal
  // before this finds them all UNDECODED, which looks at InterruptSignal.
  struct Running {
    Running(Slot* slots, std::size_t count, const void* slow) {
      runningCount_.store(count);
      runningSlow_.store(slow);
      runningSlots_.store(slots);
    }
    ~Running() { runningSlots_.store(nullptr); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  } running(slots_.data(), slots_.size(), slowHandler);
  Slot* const slots = slots_.data();
  std::uint16_t* sp = stack + regs_.sp;
  std::uint64_t stepsLeft = regs_.stepsLeft;
  Slot* s = slots + regs_.pc;
  // What a call and its return change, in locals: kept in regs_, the values
  // would pass through memory from each call to the next.
  struct HotRegisters {
    std::uint32_t top, argsEnd;
    std::size_t depth;
    std::uint16_t* display;
  } hot{regs_.top, regs_.argsEnd, regs_.depth, display};

// The registers the loop keeps in locals, handed to and taken from regs_.
#define SAVE_REGISTERS()                                \
  do {                                                  \
    regs_.pc = static_cast<std::uint32_t>(s - slots);   \
    regs_.sp = static_cast<std::size_t>(sp - stack);    \
    regs_.stepsLeft = stepsLeft;                      \
    regs_.top = hot.top;                                \
    regs_.argsEnd = hot.argsEnd;                        \
    regs_.depth = hot.depth;                            \
  } while (0)
#define LOAD_REGISTERS()          \
  do {                            \
    s = slots + regs_.pc;         \
    sp = stack + regs_.sp;        \
    stepsLeft = regs_.stepsLeft; \
    hot.top = regs_.top;          \
    hot.argsEnd = regs_.argsEnd;  \
    hot.depth = regs_.depth;      \
  } while (0)

  // A "for" step on the variable at `address` against the limit on the
  // stack, and the jump to the slot `test`, with the test taken in when it
  // is one: the stepped value then never reaches the stack. The slot's own
  // checks came first. Gives the slot to go on at, the steps charged.
  auto stepAndTest = [&](bool up, std::uint16_t address, Slot* test)
                         __attribute__((always_inline)) -> Slot* {
    const Word limit = sp[-1];
    const ForStepped stepped = ForStep(up, WORD(address), limit);
    PUT_WORD(address, stepped.next);
    const auto testKind = test->kind.load(std::memory_order_relaxed);
    if constexpr (kLimited) stepsLeft -= s->count;
    if ((testKind == kFOR_UP_TEST || testKind == kFOR_DOWN_TEST) && (!kLimited || stepsLeft > 0)) {
      if constexpr (kLimited) stepsLeft -= 1;
      // The step sets the flag and the test clears it, whatever it was.
      regs_.forDone = false;
      if (stepped.done || ForPast(testKind == kFOR_UP_TEST, stepped.next, limit)) {
        --sp;
        return test->jump;
      }
      return test + kForTestSize;
    }
    regs_.forDone = stepped.done;
    *sp++ = stepped.next;
    return test;
  };

  // The whole while loop of decode.cpp's WhileLoop: the test and, while it
  // holds, the body; then the test again, in the same slot. Gives the slot
  // to go on at with the steps made charged, or nullptr: Step makes the
  // next one.
  //
  // When the tested variable is the element's index and is stepped in
  // place (`while K < N do begin A(K) := C; K := K + I end`), the passes run
  // here with the variable in a register and A and I read once: memory
  // still gets every store, and a pass whose byte would land on A, I or the
  // variable is made the plain way. Between passes the loop looks for what
  // a dispatch would: the step limit, and the interrupt that turned this
  // slot into SLOW.
  auto whileLoop = [&]<int kOpcode, bool kFixed, int kKind>() __attribute__((always_inline))
                       -> Slot* {
    const fused::WhileLoop& w = s->loop;
    const fused::ByteStore& b = w.body;
    const std::uint16_t tested = VAR(kFixed, w.testLeft);
    const std::uint16_t rightAt = w.rightIsVar ? VAR(kFixed, w.testRight) : 0;
    auto holds = [&](Word k) {
      return Binary<kOpcode>(mem, k, w.rightIsVar ? WORD(rightAt) : w.testRight.at) != 0;
    };
    const std::uint16_t arrayAt = VAR(kFixed, b.array), indexAt = VAR(kFixed, b.index);
    const std::uint16_t leftAt = VAR(kFixed, b.sumLeft), stepAt = VAR(kFixed, b.sumRight);
    const std::uint16_t into = VAR(kFixed, b.sumInto);
    if (!STORE_OK(kFixed, into)) [[unlikely]] return nullptr;
    if (w.inPlace) {
      const Word base = WORD(arrayAt), step = WORD(stepAt);
      Word k = WORD(tested);
      for (;;) {
        if (!holds(k)) {
          if constexpr (kLimited) stepsLeft -= w.testCount;
          return s->jump;
        }
        const std::uint16_t address = U(base + k);
        if (address < codeEnd) [[unlikely]] return nullptr;
        if (U(address - arrayAt) <= 1 || U(address - stepAt) <= 1 || U(address - tested) <= 1)
          break;
        mem[address] = static_cast<std::uint8_t>(b.value.at);
        k = Binary<kova::OP_ADD>(mem, k, step);
        PUT_WORD(tested, k);
        if constexpr (kLimited) {
          stepsLeft -= s->count;
          if (stepsLeft < s->count) [[unlikely]] return nullptr;
        }
        if (s->kind.load(std::memory_order_relaxed) != kKind) [[unlikely]] return s;
      }
    }
    if (!holds(WORD(tested))) {
      if constexpr (kLimited) stepsLeft -= w.testCount;
      return s->jump;
    }
    const std::uint16_t address = U(WORD(arrayAt) + WORD(indexAt));
    if (address < codeEnd) [[unlikely]] return nullptr;
    mem[address] = static_cast<std::uint8_t>(b.value.at);
    PUT_WORD(into, Binary<kova::OP_ADD>(mem, WORD(leftAt), WORD(stepAt)));
    if constexpr (kLimited) stepsLeft -= s->count;
    return s;
  };

  // A run resumed with the stack near its end goes on in Step, as the slots
  // expect their margin.
  if (sp > stackLimit) [[unlikely]] goto slow;
  DISPATCH();
  KIC_HANDLERS_BEGIN

HANDLER(UNDECODED) : {
  const int kind = Decode(static_cast<std::uint32_t>(s - slots), *s);
  s->kind.store(static_cast<std::uint16_t>(kind), std::memory_order_relaxed);
#if KIC_COMPUTED_GOTO
  s->op.store(kLabels[kind], std::memory_order_relaxed);
#endif
  // An interrupt that came before this store, or before the slots were
  // handed to InterruptRunningLoop, is seen here.
  if (InterruptSignal.load(std::memory_order_relaxed) != 0) [[unlikely]] goto slow;
  DISPATCH();
}

HANDLER(SLOW) :
slow:
  SAVE_REGISTERS();
  if (!Step(result, maxSteps)) goto done;
  LOAD_REGISTERS();
  if (sp > stackLimit) [[unlikely]] goto slow;
  if (display[0] != static_cast<std::uint16_t>(mainBase) && !display0Moved_) [[unlikely]] {
    display0Moved_ = true;
    farSlots_ = false;
    caseChains_.clear();
    std::fill(slots_.begin(), slots_.end(), undecoded);
    s = slots + regs_.pc;
  }
  DISPATCH();

HANDLER(PUSH_V) :
  ROOM(1);
  *sp++ = WORD(s->a);
  NEXT(s->next);
HANDLER(PUSH_K) :
  ROOM(1);
  *sp++ = s->a;
  NEXT(s->next);
HANDLER(PUSH_L) :
  ROOM(1);
  *sp++ = WORD(LVAR(s->la, s->a));
  NEXT(s->next);
HANDLER(LOAD_ADDR_L) :
  ROOM(1);
  *sp++ = LVAR(s->la, s->a);
  NEXT(s->next);
HANDLER(STORE_V) :
  NEED(1);
  --sp;
  PUT_WORD(s->c, *sp);
  NEXT(s->next);
HANDLER(STORE_L) : {
  NEED(1);
  const std::uint16_t address = LVAR(s->la, s->a);
  if (U(address + 1) <= codeEnd) [[unlikely]] goto slow;
  --sp;
  PUT_WORD(address, *sp);
  NEXT(s->next);
}
HANDLER(MOVE_V) :
  PUT_WORD(s->c, WORD(s->a));
  NEXT(s->next);
HANDLER(MOVE_K) :
  PUT_WORD(s->c, s->a);
  NEXT(s->next);
HANDLER(MOVE_L) :
  PUT_WORD(s->c, WORD(LVAR(s->la, s->a)));
  NEXT(s->next);
// Into a variable that is not at a fixed address: checked against the code.
#define KIC_MOVE_TO_L(name, value)                          \
  HANDLER(name) : {                                         \
    const std::uint16_t address = LVAR(s->lc, s->c);        \
    if (U(address + 1) <= codeEnd) [[unlikely]] goto slow;  \
    PUT_WORD(address, value);                               \
    NEXT(s->next);                                          \
  }
  KIC_MOVE_TO_L(MOVE_V_TO_L, WORD(s->a))
  KIC_MOVE_TO_L(MOVE_K_TO_L, s->a)
  KIC_MOVE_TO_L(MOVE_L_TO_L, WORD(LVAR(s->la, s->a)))
#undef KIC_MOVE_TO_L
// The same, then the return: the main program's return goes to Step.
#define KIC_MOVE_RETURN(name, value)                      \
  HANDLER(name) :                                         \
    if (hot.depth == 0) [[unlikely]] goto slow;           \
    PUT_WORD(s->c, value);                                \
    NEXT(slots + Leave(hot, calls));
  KIC_MOVE_RETURN(MOVE_V_RET, WORD(s->a))
  KIC_MOVE_RETURN(MOVE_K_RET, s->a)
  KIC_MOVE_RETURN(MOVE_L_RET, WORD(LVAR(s->la, s->a)))
#undef KIC_MOVE_RETURN
// Address below the value; the value on the stack (S) or pushed by the
// instruction before the store (K, V).
#define KIC_STORE_AT(name, need, value)                     \
  HANDLER(STB_##name) : {                                           \
    NEED(need);                                             \
    const std::uint16_t address = sp[-(need)];              \
    if (address < codeEnd) [[unlikely]] goto slow;         \
    mem[address] = static_cast<std::uint8_t>(value);        \
    sp -= (need);                                           \
    NEXT(s->next);                                          \
  }                                                         \
  HANDLER(STW_##name) : {                                           \
    NEED(need);                                             \
    const std::uint16_t address = sp[-(need)];              \
    if (U(address + 1) <= codeEnd) [[unlikely]] goto slow; \
    PUT_WORD(address, value);                               \
    sp -= (need);                                           \
    NEXT(s->next);                                          \
  }
// A(I, J): the row, then the word.
#define KIC_ELEMENT(fixed, e)                                                      \
  Binary<kova::OP_LOAD_WORD_ELEM>(                                                 \
      mem,                                                                         \
      Binary<kova::OP_LOAD_WORD_ELEM>(mem, WORD(VAR(fixed, (e).rows)), WORD(VAR(fixed, (e).i))), \
      WORD(VAR(fixed, (e).j)))
#define KIC_ELEMENT2(name, fixed)            \
  HANDLER(name) :                            \
    ROOM(1);                                 \
    *sp++ = KIC_ELEMENT(fixed, s->element);  \
    NEXT(s->next);
  KIC_ELEMENT2(ELEMENT2_V, true)
  KIC_ELEMENT2(ELEMENT2_M, false)
#undef KIC_ELEMENT2
#define KIC_MUL_ADD(name, fixed)                                                        \
  HANDLER(name) : {                                                                     \
    ROOM(1);                                                                            \
    const fused::MulAdd& m = s->mulAdd;                                                 \
    const Word product =                                                                \
        Binary<kova::OP_MUL>(mem, KIC_ELEMENT(fixed, m.left), KIC_ELEMENT(fixed, m.right)); \
    *sp++ = Binary<kova::OP_ADD>(mem, WORD(VAR(fixed, m.sum)), product);                \
    NEXT(s->next);                                                                      \
  }
  KIC_MUL_ADD(MUL_ADD_V, true)
  KIC_MUL_ADD(MUL_ADD_M, false)
#undef KIC_MUL_ADD
// X - X / Y * Y, made as its instructions make it; a zero Y goes to Step,
// which reports the division by zero.
#define KIC_REMAINDER(name, fixed)                                                   \
  HANDLER(name) : {                                                                  \
    ROOM(1);                                                                         \
    const fused::Remainder& r = s->remainder;                                        \
    const Word x = WORD(VAR(fixed, r.x));                                            \
    const Word y = r.yIsConst ? r.y.at : WORD(VAR(fixed, r.y));                      \
    if (y == 0) [[unlikely]] goto slow;                                              \
    *sp++ = Binary<kova::OP_SUB>(                                                    \
        mem, x, Binary<kova::OP_MUL>(mem, Binary<kova::OP_DIV>(mem, x, y), y));      \
    NEXT(s->next);                                                                   \
  }
  KIC_REMAINDER(REMAINDER_V, true)
  KIC_REMAINDER(REMAINDER_M, false)
#undef KIC_REMAINDER
// A(I) := X, its value a constant (K) or a variable (X); then nothing, the
// "for" loop's step (_SF) or the sum stored (_ADD). What can stop the slot
// is looked at first.
#define KIC_BYTE_STORE(name, fixed, value, check, then)                                 \
  HANDLER(name) : {                                                                     \
    const fused::ByteStore& b = s->store;                                               \
    check;                                                                              \
    const std::uint16_t address = U(WORD(VAR(fixed, b.array)) + WORD(VAR(fixed, b.index))); \
    if (address < codeEnd) [[unlikely]] goto slow;                                      \
    mem[address] = static_cast<std::uint8_t>(value);                                    \
    then;                                                                               \
  }
#define KIC_K_VALUE(fixed) b.value.at
#define KIC_X_VALUE(fixed) WORD(VAR(fixed, b.value))
#define KIC_STEP_CHECK(fixed)                          \
  NEED(1);                                             \
  ROOM(1);                                             \
  const std::uint16_t step_ = VAR(fixed, b.step);      \
  if (!STORE_OK(fixed, step_)) [[unlikely]] goto slow
#define KIC_BYTE_STORES(vars, fixed)                                                        \
  KIC_BYTE_STORE(BYTE_STORE_K_##vars, fixed, KIC_K_VALUE(fixed), (void)0, NEXT(s->next))   \
  KIC_BYTE_STORE(BYTE_STORE_X_##vars, fixed, KIC_X_VALUE(fixed), (void)0, NEXT(s->next))   \
  KIC_BYTE_STORE(BYTE_STORE_K_##vars##_SF, fixed, KIC_K_VALUE(fixed), KIC_STEP_CHECK(fixed), \
                 KIC_STEP_AND_TEST(true, step_, s->jump))                                  \
  KIC_BYTE_STORE(BYTE_STORE_X_##vars##_SF, fixed, KIC_X_VALUE(fixed), KIC_STEP_CHECK(fixed), \
                 KIC_STEP_AND_TEST(true, step_, s->jump))                                  \
  KIC_BYTE_STORE(BYTE_STORE_K_ADD_##vars, fixed, KIC_K_VALUE(fixed),                        \
                 const std::uint16_t into_ = VAR(fixed, b.sumInto);                         \
                 if (!STORE_OK(fixed, into_))[[unlikely]] goto slow,                        \
                 PUT_WORD(into_, Binary<kova::OP_ADD>(mem, WORD(VAR(fixed, b.sumLeft)),     \
                                                      WORD(VAR(fixed, b.sumRight))));        \
                 NEXT(s->next))
  KIC_BYTE_STORES(V, true)
  KIC_BYTE_STORES(M, false)
#undef KIC_BYTE_STORES
#undef KIC_STEP_CHECK
#undef KIC_X_VALUE
#undef KIC_K_VALUE
#undef KIC_BYTE_STORE
#define KIC_WHILE(rel, vars, fixed)                                                          \
  HANDLER(WHILE_##rel##_##vars) :                                                            \
    if (Slot* const next =                                                                   \
            whileLoop.template operator()<kova::OP_##rel, fixed, kWHILE_##rel##_##vars>()) { \
      s = next;                                                                              \
      DISPATCH();                                                                            \
    }                                                                                        \
    goto slow;
#define KIC_WHILES(vars, fixed)                                                          \
  KIC_WHILE(EQ, vars, fixed) KIC_WHILE(NE, vars, fixed) KIC_WHILE(GE, vars, fixed)       \
  KIC_WHILE(GT, vars, fixed) KIC_WHILE(LE, vars, fixed) KIC_WHILE(LT, vars, fixed)
  KIC_WHILES(V, true)
  KIC_WHILES(M, false)
#undef KIC_WHILES
#undef KIC_WHILE
  KIC_STORE_AT(S, 2, sp[-1])
  KIC_STORE_AT(K, 1, s->a)
  KIC_STORE_AT(V, 1, WORD(s->a))
#undef KIC_STORE_AT
HANDLER(NEG) :
  NEED(1);
  sp[-1] = Negate(sp[-1]);
  NEXT(s->next);
HANDLER(NOT) :
  NEED(1);
  sp[-1] = Not(sp[-1]);
  NEXT(s->next);
HANDLER(DROP) :
  NEED(1);
  --sp;
  NEXT(s->next);
HANDLER(DIV) :
  NEED(2);
  if (sp[-1] == 0) [[unlikely]] goto slow;
  --sp;
  sp[-1] = Binary<kova::OP_DIV>(mem, sp[-1], sp[0]);
  NEXT(s->next);
HANDLER(JUMP) :
  NEXT(s->jump);
HANDLER(JUMP_FALSE) :
  NEED(1);
  --sp;
  NEXT(*sp == 0 ? s->jump : s->next);
HANDLER(CASE_TEST) :
  NEED(2);
  --sp;
  NEXT(sp[0] != sp[-1] ? s->jump : s->next);
// A constant label against the selector, which stays.
HANDLER(CASE_K) :
  NEED(1);
  NEXT(sp[-1] != s->a ? s->jump : s->next);
// The labels in a row: the arm of the first equal one, each label looked
// at two steps (its push and its test).
HANDLER(CASE_CHAIN) : {
  NEED(1);
  const CaseChain& chain = caseChains_[s->d];
  const Word selector = sp[-1];
  unsigned k = 0;
  while (k < chain.count && chain.label[k] != selector) ++k;
  const unsigned tested = k < chain.count ? k + 1 : chain.count;
  if constexpr (kLimited) {
    if (stepsLeft < 2 * tested) [[unlikely]] goto slow;
    stepsLeft -= 2 * tested;
  }
  s = k < chain.count ? chain.arm[k] : chain.otherwise;
  DISPATCH();
}
HANDLER(JZ_V) :
  NEXT(WORD(s->a) == 0 ? s->jump : s->next);
HANDLER(JZ_L) :
  NEXT(WORD(LVAR(s->la, s->a)) == 0 ? s->jump : s->next);
#define KIC_FOR_TEST(name, up)                              \
  HANDLER(name) : {                                         \
    NEED(2);                                                \
    const Word value = *--sp;                               \
    if (ForEnds(regs_, (up), value, sp[-1])) {              \
      --sp;                                                 \
      NEXT(s->jump);                                        \
    }                                                       \
    NEXT(s->next);                                          \
  }
  KIC_FOR_TEST(FOR_UP_TEST, true)
  KIC_FOR_TEST(FOR_DOWN_TEST, false)
#undef KIC_FOR_TEST
// The step, with its jump back folded in.
#define KIC_FOR_STEP(name, up, addressExpr, check) \
  HANDLER(name) : {                                \
    NEED(1);                                       \
    ROOM(1);                                       \
    const Word address = (addressExpr);           \
    check;                                         \
    KIC_STEP_AND_TEST((up), address, s->next);     \
  }
  KIC_FOR_STEP(FOR_UP_STEP_V, true, s->c, (void)0)
  KIC_FOR_STEP(FOR_DOWN_STEP_V, false, s->c, (void)0)
  KIC_FOR_STEP(FOR_UP_STEP_L, true, LVAR(s->la, s->a),
               if (U(address + 1) <= codeEnd) [[unlikely]] goto slow)
  KIC_FOR_STEP(FOR_DOWN_STEP_L, false, LVAR(s->la, s->a),
               if (U(address + 1) <= codeEnd) [[unlikely]] goto slow)
#undef KIC_FOR_STEP
// The call once its bounds are checked: the frame, with the n words at
// `args` as its first words, and the callee's RESERVE, done here when it
// fits (it always comes first; its slot may hold the jump after it too).
// A macro, not a function: each way out dispatches from a jump of its own,
// which the host predicts apart (as a function giving the next slot, fib
// ran 11 % slower).
//
// The idiom of fib's calls: when the callee then begins with `if N < K` on
// its first argument, the test is made here too, on the word at hand rather
// than on the word just written to the frame, and the call goes on at the
// branch's target. When that is `return N` (the end of a recursion), the
// call's whole run is made here without the activation that the return
// would undo at once: the frame's words as the call and the reservation
// write them, and the result word.
#define KIC_ENTER(args, n, level, returnPc)                                                     \
  do {                                                                                         \
    Slot* const callee = s->jump;                                                              \
    if (callee->kind.load(std::memory_order_relaxed) == kRESERVE &&                            \
        ReserveFits(hot, callee->a) && (!kLimited || stepsLeft >= s->count + callee->count)) { \
      Slot* const first = callee->next;                                                        \
      if (idioms && (n) != 0 && first->kind.load(std::memory_order_relaxed) == kLT_LK_JZ &&    \
          first->a == 0 && first->la == (level) &&                       \
          (!kLimited || stepsLeft >= static_cast<unsigned>(s->count + callee->count + first->count))) {              \
        if constexpr (kLimited) stepsLeft -= callee->count + first->count;                     \
        if (S((args)[0]) < S(first->b)) {                                                      \
          Slot* const leaf = first->next;                                                      \
          if (leaf->kind.load(std::memory_order_relaxed) == kMOVE_L_RET && leaf->a == 0 &&     \
              leaf->la == (level) && (!kLimited || stepsLeft >= s->count + leaf->count)) {     \
            HandOver(mem, hot.top, (args), (n));                                               \
            ZeroFrame(mem, hot.top + 2 * (n), hot.top + callee->a);                            \
            PUT_WORD(leaf->c, (args)[0]);                                                      \
            if constexpr (kLimited) stepsLeft -= leaf->count;                                  \
            NEXT(slots + (returnPc));                                                          \
          }                                                                                    \
          EnterFrame(hot, calls, mem, (args), (n), (level), (returnPc));                     \
          Reserve(hot, mem, callee->a);                                                        \
          NEXT(leaf);                                                                          \
        }                                                                                      \
        EnterFrame(hot, calls, mem, (args), (n), (level), (returnPc));                       \
        Reserve(hot, mem, callee->a);                                                          \
        NEXT(first->jump);                                                                     \
      }                                                                                        \
      if constexpr (kLimited) stepsLeft -= callee->count;                                      \
      EnterFrame(hot, calls, mem, (args), (n), (level), (returnPc));                         \
      Reserve(hot, mem, callee->a);                                                            \
      NEXT(first);                                                                             \
    }                                                                                          \
    EnterFrame(hot, calls, mem, (args), (n), (level), (returnPc));                           \
    NEXT(callee);                                                                              \
  } while (0)
HANDLER(CALL) : {
  // ARGS and CALL in one, or a CALL that hands over nothing.
  const unsigned n = s->n;
  // A CALL without its ARGS hands over what an ARGS run by Step left; its
  // count may hold the jumps it follows, so its n (none) tells it.
  if (n == 0 && regs_.pendingArgs != 0) [[unlikely]] goto slow;
  NEED(n);
  if (hot.depth == kMaxCalls || hot.top + 2 * n > kMemorySize) [[unlikely]] goto slow;
  sp -= n;
  KIC_ENTER(sp, n, s->la, s->a);
}
// The last argument pushed, then the call: nothing is done before the
// call is known to be possible.
#define KIC_CALL_PUSHED(name, value)                                                     \
  HANDLER(name) : {                                                                      \
    const unsigned n = s->n;                                                             \
    NEED(n - 1);                                                                         \
    if (hot.depth == kMaxCalls || hot.top + 2 * n > kMemorySize) [[unlikely]] goto slow; \
    *sp++ = (value);                                                                     \
    sp -= n;                                                                             \
    KIC_ENTER(sp, n, s->lg, s->c);                                                       \
  }
  KIC_CALL_PUSHED(CALL_V, WORD(s->a))
  KIC_CALL_PUSHED(CALL_K, s->a)
  KIC_CALL_PUSHED(CALL_L, WORD(LVAR(s->la, s->a)))
#undef KIC_CALL_PUSHED
HANDLER(CALL_FRAMELESS) :
  if (hot.depth == kMaxCalls) [[unlikely]] goto slow;
  EnterFrameless(hot, calls, s->a);
  NEXT(s->jump);
HANDLER(RETURN) :
  if (hot.depth == 0) [[unlikely]] goto slow;
  NEXT(slots + Leave(hot, calls));
HANDLER(RESERVE) :
  if (!ReserveFits(hot, s->a)) [[unlikely]] goto slow;
  Reserve(hot, mem, s->a);
  NEXT(s->next);
HANDLER(ROUTINE) : {
  const Routine& routine = *static_cast<const Routine*>(s->routine);
  NEED(routine.arguments);
  ROOM(1);
  std::uint16_t value = 0;
  sp -= routine.arguments;
  if (!library_.Call(routine, sp, value, message)) [[unlikely]] {
    stepsLeft -= 1;
    SAVE_REGISTERS();
    Fault(result, regs_.pc, message);
    goto done;
  }
  if (routine.result) *sp++ = value;
  NEXT(s->next);
}

// Fused operations. S pops (the left operand from below the right one), V
// and L read a variable, K is the constant. The left operand's fields are
// a/la, the right one's b/lb.
#define KIC_SRC_V(x, lx) WORD(x)
#define KIC_SRC_K(x, lx) (x)
#define KIC_SRC_L(x, lx) WORD(LVAR(lx, x))
#define KIC_FETCH_SS              \
  NEED(2);                        \
  const std::uint16_t b = sp[-1]; \
  const std::uint16_t a = sp[-2]; \
  sp -= 2;
#define KIC_FETCH_S(r)                              \
  NEED(1);                                          \
  const std::uint16_t b = KIC_SRC_##r(s->b, s->lb); \
  const std::uint16_t a = sp[-1];                   \
  sp -= 1;
#define KIC_FETCH_X(l, r)                           \
  const std::uint16_t a = KIC_SRC_##l(s->a, s->la); \
  const std::uint16_t b = KIC_SRC_##r(s->b, s->lb);
#define KIC_FETCH_SV KIC_FETCH_S(V)
#define KIC_FETCH_SK KIC_FETCH_S(K)
#define KIC_FETCH_SL KIC_FETCH_S(L)
#define KIC_FETCH_VV KIC_FETCH_X(V, V)
#define KIC_FETCH_VK KIC_FETCH_X(V, K)
#define KIC_FETCH_VL KIC_FETCH_X(V, L)
#define KIC_FETCH_LK KIC_FETCH_X(L, K)
#define KIC_FETCH_LV KIC_FETCH_X(L, V)
#define KIC_FETCH_LL KIC_FETCH_X(L, L)
#define KIC_OUT_P  \
  *sp++ = r_;      \
  NEXT(s->next);
#define KIC_OUT_ST     \
  PUT_WORD(s->c, r_);  \
  NEXT(s->next);
#define KIC_OUT_STL      \
  PUT_WORD(dest_, r_);   \
  NEXT(s->next);
#define KIC_OUT_SFL     \
  PUT_WORD(dest_, r_);  \
  KIC_STEP_AND_TEST(true, step_, s->jump);
#define KIC_OUT_SF   \
  PUT_WORD(s->c, r_); \
  KIC_UP_STEP_TAIL();
#define KIC_OUT_SR    \
  PUT_WORD(s->c, r_); \
  NEXT(slots + Leave(hot, calls));
#define KIC_OUT_JZ NEXT(r_ == 0 ? s->jump : s->next);
// The value goes straight into the new frame, never onto the stack. A call
// that cannot be made goes to Step before anything is done, from the
// operand pushes on.
#define KIC_OUT_CL KIC_ENTER(&r_, 1, s->n, s->c);
#define KIC_OUT_PCL KIC_OUT_CL
#define KIC_CHECK_P
#define KIC_CHECK_ST
#define KIC_CHECK_SR \
  if (hot.depth == 0) [[unlikely]] goto slow;
#define KIC_CHECK_JZ
// The step's limit lies below the operands the statement takes.
#define KIC_CHECK_SF NEED(pops_ + 1);
// The variables' addresses, found before anything is done.
#define KIC_CHECK_STL                                      \
  const std::uint16_t dest_ = LVAR(s->lc, s->c);           \
  if (U(dest_ + 1) <= codeEnd) [[unlikely]] goto slow;
#define KIC_CHECK_SFL                                      \
  NEED(pops_ + 1);                                         \
  KIC_CHECK_STL                                            \
  const std::uint16_t step_ = LVAR(s->lg, s->g);           \
  if (U(step_ + 1) <= codeEnd) [[unlikely]] goto slow;
#define KIC_CHECK_CL \
  if (hot.depth == kMaxCalls || hot.top + 2 > kMemorySize) [[unlikely]] goto slow;
// The variable is pushed once nothing can stop the slot any more.
#define KIC_CHECK_PCL \
  KIC_CHECK_CL        \
  ROOM(1);            \
  *sp++ = WORD(s->d);
// Division by zero goes to Step, which reports it.
#define KIC_SRC_S(x, lx) sp[-1]
#define KIC_HANDLER(op, l, r, out)        \
  HANDLER(op##_##l##r##_##out) : {         \
    [[maybe_unused]] constexpr int pops_ = (k##l == kS) + (k##r == kS); \
    /* A pushed result (or the step's pushed value) is the one word left. */ \
    constexpr int grow_ = k##out == kP || k##out == kSF || k##out == kSFL ? 1 - pops_ : 0; \
    if constexpr (grow_ > 0) ROOM(grow_);                               \
    if constexpr (kova::OP_##op == kova::OP_DIV) {                      \
      if (KIC_SRC_##r(s->b, s->lb) == 0) [[unlikely]] goto slow;        \
    }                                                                   \
    KIC_CHECK_##out                        \
    KIC_FETCH_##l##r                       \
    const Word r_ = Binary<kova::OP_##op>(mem, a, b); \
    KIC_OUT_##out                          \
  }
  KIC_FUSED(KIC_HANDLER)
#undef KIC_HANDLER

  KIC_HANDLERS_END
done:
  result.steps = kLimited ? maxSteps - regs_.stepsLeft : 0;
  return result;

#undef WORD
#undef PUT_WORD
#undef LVAR
#undef VAR
#undef STORE_OK
#undef NEED
#undef ROOM
#undef DISPATCH
#undef NEXT
#undef KIC_UP_STEP_TAIL
#undef KIC_STEP_AND_TEST
#undef SAVE_REGISTERS
#undef LOAD_REGISTERS
}

template RunResult Machine::Execute<true>(std::uint64_t maxSteps, bool resume);
template RunResult Machine::Execute<false>(std::uint64_t maxSteps, bool resume);

}  // namespace kic
