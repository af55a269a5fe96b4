// The native tier's translator, its code buffer and the run loop around it.
//
// A block is a run of instructions up to the first that transfers control
// (or that the block cannot carry out itself). Generated code keeps the
// machine's state where the interpreter keeps it (memory, evaluation stack,
// registers and activations of the Machine), with a few host registers
// pointing at it:
//
//   rbx  memory            r12  evaluation stack    r13  stack pointer (words)
//   rbp  the entry table   r14  steps left          r15  Machine::Registers
//
// A block charges its instruction count at entry and checks there what
// holds for the whole block: the step limit, the interrupt flag, and the
// deepest and highest stack it can reach; when any of these fails, the
// exact interpreter carries out the block's first instruction instead. Inside
// a block, an instruction that would fault, store into the code or meet an
// unusual state leaves through a cold exit, which gives back the steps of
// the instructions not made and hands the instruction's location to Step.
// A store into the code thus happens in Step (Machine::StoreByte), which
// drops the blocks that cover the byte (Written); the next entry translates
// the new code. Control passes from block to block through the entry table,
// one word per location: a location not yet translated has the dispatch
// stub, which asks the host loop to translate it.
#include "kic/native/native_tier.h"

#include <sys/mman.h>
#include <xbyak/xbyak.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "format/format.h"
#include "kic/operations.h"

namespace kic {
namespace {

using Registers = Machine::Registers;
using Activation = Machine::Activation;

constexpr std::size_t kBufferBytes = std::size_t{8} << 20;
// Room a block of kMaxBlock instructions can take at most, stubs included;
// a batch stops while this much is left.
constexpr std::size_t kBlockRoom = std::size_t{48} << 10;
constexpr int kMaxBlock = 64;    // instructions in one block
constexpr int kMaxBatch = 8192;  // instructions translated at one miss
constexpr std::uint32_t kWords = kMemorySize;

constexpr int kPc = offsetof(Registers, pc);
constexpr int kSp = offsetof(Registers, sp);
constexpr int kTop = offsetof(Registers, top);
constexpr int kArgsEnd = offsetof(Registers, argsEnd);
constexpr int kDepth = offsetof(Registers, depth);
constexpr int kPendingArgs = offsetof(Registers, pendingArgs);
constexpr int kForDone = offsetof(Registers, forDone);
constexpr int kStepsLeft = offsetof(Registers, stepsLeft);
constexpr int kDisplay = offsetof(Registers, display);
constexpr int kReturnPc = offsetof(Activation, returnPc);
constexpr int kSavedDisplay = offsetof(Activation, savedDisplay);
constexpr int kSavedTop = offsetof(Activation, savedTop);
constexpr int kSavedArgsEnd = offsetof(Activation, savedArgsEnd);
constexpr int kLevel = offsetof(Activation, level);
constexpr int kFrame = offsetof(Activation, frame);
static_assert(kPc == 0, "the stubs store the pc at the registers' start");
static_assert(sizeof(Activation) == 16, "an activation is found by a shift");
static_assert(sizeof(Registers::sp) == 8 && sizeof(Registers::depth) == 8 &&
              sizeof(Registers::stepsLeft) == 8 && sizeof(Registers::pendingArgs) == 4);

// A header word of the entry table, below its base (rbp).
constexpr int HeaderAt(int word) { return -8 * (NativeTier::kHeaderWords - word); }

// What an instruction asks of the stack: words it takes (need), words it may
// have above the stack pointer it found (room), and its net effect.
struct StackUse {
  int need = 0, room = 0, net = 0;
};

bool EndsBlock(int opcode) {
  switch (opcode) {
    case kova::OP_JUMP:
    case kova::OP_JUMP_FALSE:
    case kova::OP_CASE_TEST:
    case kova::OP_FOR_UP_TEST:
    case kova::OP_FOR_DOWN_TEST:
    case kova::OP_CALL:
    case kova::OP_CALL_FRAMELESS:
    case kova::OP_RETURN:
    case kova::OP_RETURN_FRAMELESS:
    case kova::OP_END:
    case kova::OP_ARRAY_SETUP:
      return true;
    default:
      return false;
  }
}

}  // namespace

class NativeTier::Emitter : public Xbyak::CodeGenerator {
 public:
  Emitter(NativeTier& tier, std::uint8_t* at, std::size_t room)
      : CodeGenerator(room, at),
        tier_(tier),
        mem_(tier.machine_.memory_.data()),
        codeEnd_(tier.machine_.codeEnd_) {}

  // The code at the buffer's start: the entry from C++, the exit back to it,
  // and the stub of locations not yet translated (pc in eax).
  void Stubs() {
    tier_.enter_ = getCurr();
    // int enter(Registers* regs, uint8_t* mem, uint16_t* stack, table, entry)
    push(rbx), push(rbp), push(r12), push(r13), push(r14), push(r15);
    sub(rsp, 8);  // calls from blocks find the stack 16-byte aligned
    mov(r15, rdi), mov(rbx, rsi), mov(r12, rdx), mov(rbp, rcx);
    mov(r13, qword[r15 + kSp]);
    mov(r14, qword[r15 + kStepsLeft]);
    mov(eax, dword[r15 + kPc]);
    jmp(r8);
    exitStep_ = getCurr();
    mov(eax, kStep);
    exit_ = getCurr();
    mov(qword[r15 + kSp], r13);
    mov(qword[r15 + kStepsLeft], r14);
    add(rsp, 8);
    pop(r15), pop(r14), pop(r13), pop(r12), pop(rbp), pop(rbx);
    ret();
    tier_.missStub_ = getCurr();
    mov(dword[r15 + kPc], eax);
    mov(eax, kDispatch);
    jmp(exit_);
    tier_.exitStep_ = exitStep_;
    tier_.exit_ = exit_;
  }

  void Resume() {
    exitStep_ = tier_.exitStep_;
    exit_ = tier_.exit_;
  }

  // Translates the block at `start`; false when there is no instruction.
  bool Block(std::uint32_t start, std::vector<std::uint32_t>& successors, std::uint32_t& end,
             int& instructions) {
    std::vector<kova::Instruction>& ins = ins_;
    std::vector<std::uint32_t>& at = at_;
    ins.clear();
    at.clear();
    std::uint32_t pc = start;
    while (pc < codeEnd_) {
      const kova::Instruction in = kova::DecodeAt(mem_, pc, codeEnd_);
      ins.push_back(in);
      at.push_back(pc);
      if (!in.Ok() || EndsBlock(in.opcode) || Cold(in)) break;
      if (in.opcode == kova::OP_ARGS && mem_[pc + 2] != kova::OP_CALL) break;
      pc += in.size;
      // An argument hand-over and its call stay together.
      if (static_cast<int>(ins.size()) >= kMaxBlock && in.opcode != kova::OP_ARGS) break;
    }
    if (ins.empty()) return false;
    const int n = static_cast<int>(ins.size());
    instructions = n;
    end = at.back() + ins.back().size;
    n_ = n;
    end_ = end;
    exits_.clear();
    stubUsed_.assign(2 * n + 2, 0);

    // What the whole block asks of the stack.
    int depth = 0, need = 0, room = 0;
    for (int i = 0; i < n; ++i) {
      const StackUse use = Use(ins, i);
      need = std::max(need, use.need - depth);
      room = std::max(room, depth + use.room);
      depth += use.net;
    }
    // The interrupt is looked for where control comes back (a jump back, a
    // call, a return, the host); a jump forward enters past it.
    mov(rax, qword[rbp + HeaderAt(kInterrupt)]);
    cmp(dword[rax], 0);
    ExitTo(kNE, EntryStub());
    unchecked_ = getCurr();
    // The block's steps, given back by its first stub when any check fails.
    sub(r14, n);
    ExitTo(kB, ColdStub(0));
    if (need > 0) {
      cmp(r13, need);
      ExitTo(kB, ColdStub(0));
    }
    if (room > 0) {
      cmp(r13, static_cast<int>(kStackWords) - room);
      ExitTo(kA, ColdStub(0));
    }

    bool fallsThrough = true;
    group_ = -1;
    vs_.clear();
    taken_ = 0;
    free_ = (1u << kPool) - 1;
    for (int i = 0; i < n && fallsThrough; ++i) {
      jumpFrom_ = at[i];
      if (Grouped(ins, i, successors, fallsThrough)) continue;
      Commit();
      const std::uint64_t key = TemplateKey(ins, i);
      if (key == 0) {
        fallsThrough = Instruction(ins, at, i, successors);
        continue;
      }
      // The same instruction elsewhere assembles to the same bytes but for
      // its exits: copied, with the exits pointed at this block's stubs.
      auto [found, fresh] = tier_.templates_.try_emplace(key);
      Template& t = found->second;
      if (fresh) {
        const std::size_t from = size_;
        const std::size_t firstExit = exits_.size();
        Instruction(ins, at, i, successors);
        t.bytes.assign(top_ + from, top_ + size_);
        for (std::size_t k = firstExit; k < exits_.size(); ++k) {
          const int stub = exits_[k].second;
          const std::uint8_t kind = stub == ColdStub(i)       ? kColdHere
                                    : stub == ColdStub(i + 1) ? kColdNext
                                                              : kFaultHere;
          t.exits.push_back({static_cast<std::uint16_t>(exits_[k].first - from), kind});
        }
      } else {
        const std::size_t from = size_;
        std::memcpy(top_ + from, t.bytes.data(), t.bytes.size());
        size_ += t.bytes.size();
        for (const auto& [offset, kind] : t.exits) {
          const int stub = kind == kColdHere   ? ColdStub(i)
                           : kind == kColdNext ? ColdStub(i + 1)
                                               : FaultStub(i);
          stubUsed_[stub] = 1;
          exits_.push_back({from + offset, stub});
        }
      }
    }
    if (fallsThrough) {
      Commit();
      const std::uint32_t next = end;
      successors.push_back(next);
      JumpTo(next);
    }
    // The stubs, then the exits' displacements to them.
    stubAt_.assign(2 * n + 2, 0);
    for (int stub = 0; stub < 2 * n + 2; ++stub) {
      if (!stubUsed_[stub]) continue;
      stubAt_[stub] = size_;
      const bool entry = stub == EntryStub();
      const bool fault = stub > n && !entry;
      const int i = fault ? stub - n - 1 : stub;
      const std::uint32_t pc = entry ? start : i < n ? at[i] : end;
      const int refund = entry ? 0 : fault ? n - i - 1 : n - i;
      if (refund != 0) {
        Bytes({0x49, 0x81, 0xC6});  // add r14, imm32
        Dword(static_cast<std::uint32_t>(refund));
      }
      Bytes({0x41, 0xC7, 0x07});  // mov dword [r15 + kPc], imm32
      Dword(pc);
      if (fault) {
        Bytes({0xB8});  // mov eax, imm32
        Dword(kLibraryFault);
      }
      Bytes({0xE9});  // jmp rel32
      const auto* to = static_cast<const std::uint8_t*>(fault ? exit_ : exitStep_);
      Dword(static_cast<std::uint32_t>(to - (top_ + size_ + 4)));
    }
    for (const auto& [pos, stub] : exits_) {
      const auto rel = static_cast<std::uint32_t>(stubAt_[stub] - (pos + 4));
      std::memcpy(top_ + pos, &rel, 4);
    }
    return true;
  }

 private:
  // Condition codes of the exits (jcc rel32 is 0F 80+cc); kJmp: always.
  enum Condition : int {
    kJmp = -1,
    kB = 2,
    kE = 4,
    kNE = 5,
    kBE = 6,
    kA = 7,
  };
  // Where an instruction's exit leads, relative to the instruction.
  enum ExitKind : std::uint8_t { kColdHere, kColdNext, kFaultHere };

  // The stubs of a block of n instructions: ColdStub(i) hands instruction i
  // (for i = n, the location after the block) to Step with the steps of the
  // instructions not made given back; FaultStub(i) reports the failure of
  // the routine that instruction i called; EntryStub hands the block's first
  // instruction to Step before anything is charged.
  int ColdStub(int i) const { return i; }
  int FaultStub(int i) const { return n_ + 1 + i; }
  int EntryStub() const { return 2 * n_ + 1; }

  // Raw bytes: a block never nears the end of the room it was given.
  void Bytes(std::initializer_list<std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) top_[size_++] = b;
  }
  void Dword(std::uint32_t value) {
    std::memcpy(top_ + size_, &value, 4);
    size_ += 4;
  }
  // A jump to a stub, its displacement filled in once the stubs are laid.
  void ExitTo(int condition, int stub) {
    if (condition == kJmp) {
      Bytes({0xE9});
    } else {
      Bytes({0x0F, static_cast<std::uint8_t>(0x80 + condition)});
    }
    stubUsed_[stub] = 1;
    exits_.push_back({size_, stub});
    Dword(0);
  }

  // The key of an instruction that assembles to the same bytes wherever it
  // is (but for its exits), or 0.
  std::uint64_t TemplateKey(const std::vector<kova::Instruction>& ins, int i) const {
    using namespace kova;
    const kova::Instruction& in = ins[i];
    if (!in.Ok() || Cold(in)) return 0;
    switch (in.opcode) {
      case OP_END:
      case OP_JUMP:
      case OP_JUMP_FALSE:
      case OP_CASE_TEST:
      case OP_FOR_UP_TEST:
      case OP_FOR_DOWN_TEST:
      case OP_CALL:
      case OP_CALL_FRAMELESS:
      case OP_RETURN:
      case OP_RETURN_FRAMELESS:
      case OP_ARRAY_SETUP:
        return 0;
      case OP_ARGS:
        if (i + 1 >= n_ || ins[i + 1].opcode != OP_CALL) return 0;
        break;
      default:
        break;
    }
    return 1 + (static_cast<std::uint64_t>(in.opcode) | std::uint64_t{in.level} << 8 |
                std::uint64_t{in.operand} << 16);
  }

  // The instructions the block hands to Step whatever the state.
  bool Cold(const kova::Instruction& in) const {
    switch (in.opcode) {
      case kova::OP_INTRINSIC:
        return ops::IntrinsicRoutine(in.operand) == nullptr;
      case kova::OP_EXTERNAL:
        return ops::ExternalRoutine(in.operand) == nullptr;
      default:
        return false;
    }
  }

  StackUse Use(const std::vector<kova::Instruction>& ins, int i) const {
    const kova::Instruction& in = ins[i];
    if (!in.Ok() || Cold(in)) return {};
    switch (in.opcode) {
      case kova::OP_LOAD:
      case kova::OP_LOAD_ADDR:
      case kova::OP_CONST:
      case kova::OP_CONST_SHORT:
        return {0, 1, 1};
      case kova::OP_FOR_UP_STEP:
      case kova::OP_FOR_DOWN_STEP:
        return {1, 1, 1};
      case kova::OP_STORE:
      case kova::OP_DROP:
      case kova::OP_JUMP_FALSE:
        return {1, 0, -1};
      case kova::OP_NEG:
      case kova::OP_NOT:
        return {1, 0, 0};
      case kova::OP_STORE_BYTE_AT:
      case kova::OP_STORE_WORD_AT:
        return {2, 0, -2};
      case kova::OP_CASE_TEST:
      case kova::OP_FOR_UP_TEST:
      case kova::OP_FOR_DOWN_TEST:
        return {2, 0, -1};
      case kova::OP_CALL: {
        const int args = ArgsBefore(ins, i);
        return {args, 0, -args};
      }
      case kova::OP_INTRINSIC:
      case kova::OP_EXTERNAL: {
        const Routine& r = *RoutineOf(in);
        return {r.arguments, 1, (r.result ? 1 : 0) - r.arguments};
      }
      case kova::OP_END:
      case kova::OP_JUMP:
      case kova::OP_RESERVE:
      case kova::OP_ARGS:
      case kova::OP_CALL_FRAMELESS:
      case kova::OP_RETURN:
      case kova::OP_RETURN_FRAMELESS:
      case kova::OP_ARRAY_SETUP:
        return {};
      default:  // the operations that take two words and leave one
        return {2, 0, -1};
    }
  }

  static const Routine* RoutineOf(const kova::Instruction& in) {
    return in.opcode == kova::OP_INTRINSIC ? ops::IntrinsicRoutine(in.operand)
                                           : ops::ExternalRoutine(in.operand);
  }

  // The words a call hands over when the block's instruction before it is
  // its ARGS; -1 when the call is the block's first (pendingArgs decides).
  static int ArgsBefore(const std::vector<kova::Instruction>& ins, int i) {
    return i > 0 && ins[i - 1].opcode == kova::OP_ARGS ? (ins[i - 1].operand + 1) / 2 : 0;
  }

  // A 16-bit immediate as the assembler takes it: sign-extended.
  static std::uint32_t Imm16(std::uint16_t value) {
    return static_cast<std::uint32_t>(static_cast<std::int16_t>(value));
  }

  // Eleven bytes whatever the target, so that a short jump can pass over it:
  // through the entry table, until the target's block is there and the jump
  // is linked straight to it (NativeTier::Link).
  void JumpTo(std::uint32_t target) {
    tier_.sites_.push_back({top_ + size_, target, jumpFrom_});
    NativeTier::TableJump(top_ + size_, target);
    size_ += kJumpBytes;
  }

  // --- Expression groups ---------------------------------------------------
  // A run of instructions that only compute (pushes, loads, operations) and
  // the one that takes their result (a store, a branch) is made with the
  // values in host registers: the evaluation stack in memory is brought up
  // to date once, at the group's end. Until then nothing the interpreter
  // would see has changed, so every exit inside the group hands its first
  // instruction to Step, which makes the group again one instruction at a
  // time.
  struct Val {
    enum Kind : std::uint8_t { kReg, kConst, kFlags } kind;
    std::uint8_t reg;     // kReg: an index into pool_
    std::uint16_t value;  // kConst; kFlags: the condition code that means true
  };
  static constexpr int kPool = 6;  // esi, edi, r8d-r11d: eax, ecx, edx stay scratch
  const Xbyak::Reg32& R(int k) const { return *pool_[k]; }
  int Free() const { return std::popcount(static_cast<unsigned>(free_)); }
  int Alloc() {
    const int k = std::countr_zero(static_cast<unsigned>(free_));
    free_ = static_cast<std::uint8_t>(free_ & ~(1u << k));
    return k;
  }
  void Release(const Val& v) {
    if (v.kind == Val::kReg) free_ = static_cast<std::uint8_t>(free_ | 1u << v.reg);
  }
  // The top value: from the group's registers, else from the stack in memory.
  Val Pop() {
    if (!vs_.empty()) {
      const Val v = vs_.back();
      vs_.pop_back();
      return v;
    }
    const int r = Alloc();
    movzx(R(r), word[r12 + r13 * 2 - 2 * (taken_ + 1)]);
    ++taken_;
    return {Val::kReg, static_cast<std::uint8_t>(r), 0};
  }
  // Registers the next instruction may take: each operand from memory, and
  // one for a result.
  bool Room(int operands) const {
    return Free() >= std::max(0, operands - static_cast<int>(vs_.size())) + 1;
  }
  void InReg(Val& v) {
    if (v.kind != Val::kConst) return;
    const int r = Alloc();
    mov(R(r), v.value);
    v = {Val::kReg, static_cast<std::uint8_t>(r), 0};
  }
  // The stack in memory as the instructions so far leave it.
  void Commit() {
    if (group_ < 0) return;
    for (int j = 0; j < static_cast<int>(vs_.size()); ++j) {
      const Xbyak::Address to = word[r12 + r13 * 2 + 2 * (j - taken_)];
      if (vs_[j].kind == Val::kConst) {
        mov(to, vs_[j].value);
      } else {
        mov(to, R(vs_[j].reg).cvt16());
      }
    }
    const int moved = static_cast<int>(vs_.size()) - taken_;
    if (moved != 0) lea(r13, ptr[r13 + moved]);  // lea: the flags stay for a branch
    vs_.clear();
    taken_ = 0;
    free_ = (1u << kPool) - 1;
    group_ = -1;
  }
  // eax = the address of the variable; exits when a word store there would
  // touch the code.
  void StoreAddress(const kova::Instruction& in) {
    Variable(in.level, in.operand);
    WordStoreCheck(ColdStub(group_));
  }

  // Instruction i as part of a group; false when it is made the plain way
  // (after the group so far is committed).
  bool Grouped(const std::vector<kova::Instruction>& ins, int i,
               std::vector<std::uint32_t>& successors, bool& fallsThrough) {
    using namespace kova;
    const kova::Instruction& in = ins[i];
    if (!in.Ok() || Cold(in)) return false;
    const int op = in.opcode;
    const auto begin = [&] {
      if (group_ < 0) group_ = i;
    };
    switch (op) {
      case OP_CONST:
      case OP_CONST_SHORT:
        begin();
        vs_.push_back({Val::kConst, 0,
                       op == OP_CONST ? in.operand : ops::U(static_cast<std::int8_t>(in.operand))});
        return true;
      case OP_LOAD:
      case OP_LOAD_ADDR: {
        if (!Room(0)) return false;
        begin();
        const int r = Alloc();
        movzx(R(r), word[r15 + kDisplay + 2 * in.level]);
        if (in.operand != 0) add(R(r).cvt16(), Imm16(in.operand));
        if (op == OP_LOAD) movzx(R(r), word[rbx + R(r).cvt64()]);
        vs_.push_back({Val::kReg, static_cast<std::uint8_t>(r), 0});
        return true;
      }
      case OP_DROP:
        begin();
        if (vs_.empty()) {
          ++taken_;
        } else {
          Release(vs_.back());
          vs_.pop_back();
        }
        return true;
      case OP_NEG:
      case OP_NOT: {
        if (!Room(1)) return false;
        begin();
        Val a = Pop();
        if (a.kind == Val::kConst) {
          a.value = op == OP_NEG ? ops::Negate(a.value) : ops::Not(a.value);
        } else if (op == OP_NEG) {
          neg(R(a.reg));
        } else {
          not_(R(a.reg));
        }
        vs_.push_back(a);
        return true;
      }
      case OP_STORE: {
        if (!Room(1)) return false;
        begin();
        const Val v = Pop();
        StoreAddress(in);
        if (v.kind == Val::kConst) {
          mov(word[rbx + rax], v.value);
        } else {
          mov(word[rbx + rax], R(v.reg).cvt16());
        }
        Release(v);
        Commit();
        return true;
      }
      case OP_STORE_BYTE_AT:
      case OP_STORE_WORD_AT: {
        if (!Room(2)) return false;
        begin();
        const Val v = Pop();
        const Val a = Pop();
        if (a.kind == Val::kConst) {
          mov(eax, a.value);
        } else {
          movzx(eax, R(a.reg).cvt16());
        }
        if (op == OP_STORE_BYTE_AT) {
          cmp(eax, codeEnd_);
          ExitTo(kB, ColdStub(group_));
          if (v.kind == Val::kConst) {
            mov(byte[rbx + rax], static_cast<std::uint8_t>(v.value));
          } else {
            mov(byte[rbx + rax], R(v.reg).cvt8());
          }
        } else {
          WordStoreCheck(ColdStub(group_));
          if (v.kind == Val::kConst) {
            mov(word[rbx + rax], v.value);
          } else {
            mov(word[rbx + rax], R(v.reg).cvt16());
          }
        }
        Release(v);
        Release(a);
        Commit();
        return true;
      }
      case OP_JUMP_FALSE: {
        // After a comparison its flags are on the group's stack: no register.
        if (vs_.empty() && !Room(1)) return false;
        begin();
        const Val v = Pop();
        const bool inside = in.operand < codeEnd_;
        const std::uint32_t next = at_[i] + in.size;
        if (v.kind == Val::kConst) {
          if (v.value == 0 && !inside) {
            ExitTo(kJmp, ColdStub(group_));
            fallsThrough = false;
            return true;
          }
          Commit();
          const std::uint32_t to = v.value == 0 ? in.operand : next;
          successors.push_back(to);
          JumpTo(to);
          fallsThrough = false;
          return true;
        }
        // The condition that holds when the value is true.
        int holds = kNE;
        if (v.kind == Val::kFlags) {
          holds = v.value;
        } else {
          test(R(v.reg).cvt16(), R(v.reg).cvt16());
        }
        Release(v);
        if (!inside) ExitTo(holds ^ 1, ColdStub(group_));  // taken: Step reports it
        Commit();
        if (inside) {
          successors.push_back(in.operand);
          Bytes({static_cast<std::uint8_t>(0x70 + holds), kJumpBytes});  // true: over the jump
          JumpTo(in.operand);
        }
        successors.push_back(next);
        JumpTo(next);
        fallsThrough = false;
        return true;
      }
      default:
        break;
    }
    if (!IsBinary(op) || !Room(2)) return false;
    // Division by a constant 0 is left to the plain way, which exits.
    if (op == OP_DIV && !vs_.empty() && vs_.back().kind == Val::kConst && vs_.back().value == 0)
      return false;
    begin();
    Val b = Pop();
    Val a = Pop();
    if (a.kind == Val::kConst && b.kind == Val::kConst && Foldable(op)) {
      vs_.push_back({Val::kConst, 0, Fold(op, a.value, b.value)});
      return true;
    }
    // A comparison right before the branch on it: the branch takes the flags.
    const int cc = ConditionOf(op);
    if (cc >= 0) {
      InReg(a);
      if (b.kind == Val::kConst) {
        cmp(R(a.reg).cvt16(), Imm16(b.value));
      } else {
        cmp(R(a.reg).cvt16(), R(b.reg).cvt16());
      }
      Release(b);
      Release(a);
      if (i + 1 < n_ && ins[i + 1].opcode == OP_JUMP_FALSE && ins[i + 1].Ok()) {
        vs_.push_back({Val::kFlags, 0, static_cast<std::uint16_t>(cc)});
        return true;
      }
      const int r = Alloc();
      mov(R(r), 0);  // mov: the flags stay
      mov(ecx, 0xFFFF);
      cmovcc(cc, R(r), ecx);
      vs_.push_back({Val::kReg, static_cast<std::uint8_t>(r), 0});
      return true;
    }
    InReg(a);
    const Xbyak::Reg32& x = R(a.reg);
    const auto right = [&]() -> const Xbyak::Reg32& {
      InReg(b);
      return R(b.reg);
    };
    switch (op) {
      case OP_ADD:
        if (b.kind == Val::kConst) add(x, b.value);
        else add(x, right());
        break;
      case OP_SUB:
        if (b.kind == Val::kConst) sub(x, b.value);
        else sub(x, right());
        break;
      case OP_AND:
        if (b.kind == Val::kConst) and_(x, b.value);
        else and_(x, right());
        break;
      case OP_OR:
        if (b.kind == Val::kConst) or_(x, b.value);
        else or_(x, right());
        break;
      case OP_XOR:
        if (b.kind == Val::kConst) xor_(x, b.value);
        else xor_(x, right());
        break;
      case OP_MUL:
        if (b.kind == Val::kConst) imul(x, x, static_cast<std::int16_t>(b.value));
        else imul(x, right());
        break;
      case OP_DIV:
        if (b.kind == Val::kConst) {
          mov(ecx, static_cast<std::uint32_t>(
                       static_cast<std::int32_t>(static_cast<std::int16_t>(b.value))));
        } else {
          test(R(b.reg).cvt16(), R(b.reg).cvt16());
          ExitTo(kE, ColdStub(group_));
          movsx(ecx, R(b.reg).cvt16());
        }
        movsx(eax, x.cvt16());
        cdq();
        idiv(ecx);
        mov(x, eax);
        break;
      case OP_SHL:
      case OP_SHR:
      case OP_ASR:
        if (b.kind == Val::kConst) {
          const int k = b.value >= 16 ? 16 : b.value;
          if (op == OP_ASR) {
            movsx(x, x.cvt16());
            sar(x, std::min(k, 15));
          } else if (k == 16) {
            xor_(x, x);
          } else if (op == OP_SHL) {
            shl(x, k);
          } else {
            movzx(x, x.cvt16());
            shr(x, k);
          }
        } else {
          movzx(ecx, right().cvt16());
          if (op == OP_ASR) {
            movsx(x, x.cvt16());
            mov(eax, 15);
            cmp(ecx, 16);
            cmovae(ecx, eax);
            sar(x, cl);
          } else {
            if (op == OP_SHL) {
              shl(x, cl);
            } else {
              movzx(x, x.cvt16());
              shr(x, cl);
            }
            xor_(eax, eax);
            cmp(ecx, 16);
            cmovae(x, eax);
          }
        }
        break;
      case OP_WORD_ELEM_ADDR:
        if (b.kind == Val::kConst) add(x, 2 * b.value);
        else lea(x, ptr[x.cvt64() + right().cvt64() * 2]);
        break;
      case OP_LOAD_WORD_ELEM:
      case OP_LOAD_BYTE_ELEM:
        if (op == OP_LOAD_WORD_ELEM) {
          if (b.kind == Val::kConst) add(x, 2 * b.value);
          else lea(x, ptr[x.cvt64() + right().cvt64() * 2]);
        } else {
          if (b.kind == Val::kConst) add(x, b.value);
          else add(x, right());
        }
        movzx(x, x.cvt16());
        if (op == OP_LOAD_WORD_ELEM) {
          movzx(x, word[rbx + x.cvt64()]);
        } else {
          movzx(x, byte[rbx + x.cvt64()]);
        }
        break;
      default:
        break;
    }
    Release(b);
    vs_.push_back(a);
    return true;
  }

  static bool IsBinary(int op) {
    using namespace kova;
    switch (op) {
      case OP_ADD:
      case OP_SUB:
      case OP_MUL:
      case OP_DIV:
      case OP_AND:
      case OP_OR:
      case OP_XOR:
      case OP_EQ:
      case OP_NE:
      case OP_GE:
      case OP_GT:
      case OP_LE:
      case OP_LT:
      case OP_SHL:
      case OP_SHR:
      case OP_ASR:
      case OP_WORD_ELEM_ADDR:
      case OP_LOAD_WORD_ELEM:
      case OP_LOAD_BYTE_ELEM:
        return true;
      default:
        return false;
    }
  }
  // Operations on two constants made here (not the loads, nor a division by 0).
  static bool Foldable(int op) {
    return op != kova::OP_LOAD_WORD_ELEM && op != kova::OP_LOAD_BYTE_ELEM && op != kova::OP_DIV;
  }
  static std::uint16_t Fold(int op, std::uint16_t a, std::uint16_t b) {
    using namespace kova;
    switch (op) {
      case OP_ADD:
        return ops::Binary<OP_ADD>(nullptr, a, b);
      case OP_SUB:
        return ops::Binary<OP_SUB>(nullptr, a, b);
      case OP_MUL:
        return ops::Binary<OP_MUL>(nullptr, a, b);
      case OP_AND:
        return ops::Binary<OP_AND>(nullptr, a, b);
      case OP_OR:
        return ops::Binary<OP_OR>(nullptr, a, b);
      case OP_XOR:
        return ops::Binary<OP_XOR>(nullptr, a, b);
      case OP_EQ:
        return ops::Binary<OP_EQ>(nullptr, a, b);
      case OP_NE:
        return ops::Binary<OP_NE>(nullptr, a, b);
      case OP_GE:
        return ops::Binary<OP_GE>(nullptr, a, b);
      case OP_GT:
        return ops::Binary<OP_GT>(nullptr, a, b);
      case OP_LE:
        return ops::Binary<OP_LE>(nullptr, a, b);
      case OP_LT:
        return ops::Binary<OP_LT>(nullptr, a, b);
      case OP_SHL:
        return ops::Binary<OP_SHL>(nullptr, a, b);
      case OP_SHR:
        return ops::Binary<OP_SHR>(nullptr, a, b);
      case OP_ASR:
        return ops::Binary<OP_ASR>(nullptr, a, b);
      case OP_WORD_ELEM_ADDR:
        return ops::Binary<OP_WORD_ELEM_ADDR>(nullptr, a, b);
      default:
        return 0;
    }
  }
  // The condition code (of jcc, setcc, cmovcc) under which a comparison of
  // the left word with the right one is true, or -1.
  static int ConditionOf(int op) {
    using namespace kova;
    switch (op) {
      case OP_EQ:
        return 0x4;
      case OP_NE:
        return 0x5;
      case OP_LT:
        return 0xC;
      case OP_GE:
        return 0xD;
      case OP_LE:
        return 0xE;
      case OP_GT:
        return 0xF;
      default:
        return -1;
    }
  }
  void cmovcc(int cc, const Xbyak::Reg32& to, const Xbyak::Reg32& from) {
    switch (cc) {
      case 0x4:
        cmove(to, from);
        break;
      case 0x5:
        cmovne(to, from);
        break;
      case 0xC:
        cmovl(to, from);
        break;
      case 0xD:
        cmovge(to, from);
        break;
      case 0xE:
        cmovle(to, from);
        break;
      default:
        cmovg(to, from);
        break;
    }
  }

  std::vector<Val> vs_;  // the group's values, bottom first
  int taken_ = 0;        // words the group took from the stack in memory
  int group_ = -1;       // the group's first instruction, or -1
  std::uint8_t free_ = (1u << kPool) - 1;
  const Xbyak::Reg32* pool_[kPool] = {&esi, &edi, &r8d, &r9d, &r10d, &r11d};

  // The evaluation stack's word k below the top.
  Xbyak::Address Top(int k) { return word[r12 + r13 * 2 - 2 * (k + 1)]; }

  // eax = the variable's address: its level's frame base plus the offset.
  void Variable(std::uint8_t level, std::uint16_t offset) {
    movzx(eax, word[r15 + kDisplay + 2 * level]);
    if (offset != 0) add(ax, Imm16(offset));
  }
  // A word store at eax that would touch the code (or wrap round the top of
  // memory onto it) goes to Step.
  void WordStoreCheck(int cold) {
    if (codeEnd_ > 0xFFFF) {
      ExitTo(kJmp, cold);
      return;
    }
    lea(ecx, ptr[rax + 1]);
    cmp(cx, Imm16(static_cast<std::uint16_t>(codeEnd_)));
    ExitTo(kBE, cold);
  }
  void Push(const Xbyak::Reg16& value) {
    mov(word[r12 + r13 * 2], value);
    inc(r13);
  }

  // Emits instruction i; false when control does not go on to the next.
  bool Instruction(const std::vector<kova::Instruction>& ins, const std::vector<std::uint32_t>& at,
                   int i, std::vector<std::uint32_t>& successors) {
    using namespace kova;
    const kova::Instruction& in = ins[i];
    const std::uint32_t pc = at[i];
    const std::uint32_t next = pc + in.size;
    if (!in.Ok() || Cold(in) || in.opcode == OP_END || in.opcode == OP_ARRAY_SETUP) {
      if (in.opcode == OP_ARRAY_SETUP && in.Ok()) successors.push_back(next);
      ExitTo(kJmp, ColdStub(i));
      return false;
    }
    const auto branchTarget = [&](std::uint32_t target) {
      if (target < codeEnd_) successors.push_back(target);
      return target < codeEnd_;
    };
    switch (static_cast<Opcode>(in.opcode)) {
      case OP_LOAD:
        Variable(in.level, in.operand);
        movzx(eax, word[rbx + rax]);
        Push(ax);
        return true;
      case OP_LOAD_ADDR:
        Variable(in.level, in.operand);
        Push(ax);
        return true;
      case OP_CONST:
      case OP_CONST_SHORT: {
        const std::uint16_t value =
            in.opcode == OP_CONST ? in.operand : ops::U(static_cast<std::int8_t>(in.operand));
        mov(word[r12 + r13 * 2], value);
        inc(r13);
        return true;
      }
      case OP_STORE:
        Variable(in.level, in.operand);
        WordStoreCheck(ColdStub(i));
        dec(r13);
        movzx(ecx, word[r12 + r13 * 2]);
        mov(word[rbx + rax], cx);
        return true;
      case OP_STORE_BYTE_AT:
        movzx(eax, Top(1));
        cmp(eax, codeEnd_);
        ExitTo(kB, ColdStub(i));
        movzx(ecx, Top(0));
        mov(byte[rbx + rax], cl);
        sub(r13, 2);
        return true;
      case OP_STORE_WORD_AT:
        movzx(eax, Top(1));
        WordStoreCheck(ColdStub(i));
        movzx(ecx, Top(0));
        mov(word[rbx + rax], cx);
        sub(r13, 2);
        return true;
      case OP_DROP:
        dec(r13);
        return true;
      case OP_NEG:
        neg(Top(0));
        return true;
      case OP_NOT:
        not_(Top(0));
        return true;
      case OP_DIV:
        cmp(Top(0), 0);
        ExitTo(kE, ColdStub(i));
        dec(r13);
        movsx(eax, word[r12 + r13 * 2 - 2]);
        movsx(ecx, word[r12 + r13 * 2]);
        cdq();
        idiv(ecx);
        mov(word[r12 + r13 * 2 - 2], ax);
        return true;
      case OP_JUMP:
        if (!branchTarget(in.operand)) {
          ExitTo(kJmp, ColdStub(i));
        } else {
          JumpTo(in.operand);
        }
        return false;
      case OP_JUMP_FALSE: {
        const bool inside = branchTarget(in.operand);
        if (!inside) {
          cmp(Top(0), 0);
          ExitTo(kE, ColdStub(i));
        }
        dec(r13);
        cmp(word[r12 + r13 * 2], 0);
        if (inside) {
          Bytes({0x75, 11});  // jne over the jump
          JumpTo(in.operand);
        }
        successors.push_back(next);
        JumpTo(next);
        return false;
      }
      case OP_CASE_TEST: {
        const bool inside = branchTarget(in.operand);
        if (!inside) {
          movzx(eax, Top(0));
          cmp(ax, Top(1));
          ExitTo(kNE, ColdStub(i));
        }
        dec(r13);
        movzx(eax, word[r12 + r13 * 2]);
        cmp(ax, word[r12 + r13 * 2 - 2]);
        if (inside) {
          Bytes({0x74, 11});  // je over the jump
          JumpTo(in.operand);
        }
        successors.push_back(next);
        JumpTo(next);
        return false;
      }
      case OP_FOR_UP_TEST:
      case OP_FOR_DOWN_TEST: {
        // Control value on top of the limit. The loop ends after the step
        // that reached the limit (the flag) or past it.
        const bool inside = branchTarget(in.operand);
        Xbyak::Label ends, stays;
        cmp(byte[r15 + kForDone], 0);
        jne(ends, T_NEAR);
        movzx(eax, Top(0));
        cmp(ax, Top(1));
        if (in.opcode == OP_FOR_UP_TEST) {
          jle(stays, T_NEAR);
        } else {
          jge(stays, T_NEAR);
        }
        L(ends);
        if (inside) {
          mov(byte[r15 + kForDone], 0);
          sub(r13, 2);
          JumpTo(in.operand);
        } else {
          ExitTo(kJmp, ColdStub(i));
        }
        L(stays);
        dec(r13);
        successors.push_back(next);
        JumpTo(next);
        return false;
      }
      case OP_FOR_UP_STEP:
      case OP_FOR_DOWN_STEP:
        Variable(in.level, in.operand);
        WordStoreCheck(ColdStub(i));
        movzx(edx, word[rbx + rax]);
        cmp(dx, Top(0));
        if (in.opcode == OP_FOR_UP_STEP) {
          setge(byte[r15 + kForDone]);
          inc(edx);
        } else {
          setle(byte[r15 + kForDone]);
          dec(edx);
        }
        mov(word[rbx + rax], dx);
        Push(dx);
        return true;
      case OP_RESERVE: {
        mov(eax, dword[r15 + kTop]);
        lea(ecx, ptr[rax + in.operand]);
        cmp(ecx, kWords);
        ExitTo(kA, ColdStub(i));
        // Zeros from past the words handed over up to the new top.
        mov(edx, dword[r15 + kArgsEnd]);
        cmp(edx, eax);
        cmovb(edx, eax);
        mov(dword[r15 + kTop], ecx);
        xor_(eax, eax);
        sub(ecx, edx);
        cmovl(ecx, eax);  // none when the words handed over reach the new top
        lea(rdi, ptr[rbx + rdx]);
        rep();
        stosb();
        return true;
      }
      case OP_ARGS:
        // Alone (no call right after it) it faults in Step; it ended the block.
        if (i + 1 >= n_ || ins[i + 1].opcode != OP_CALL || mem_[pc + 2] != OP_CALL) {
          ExitTo(kJmp, ColdStub(i));
          return false;
        }
        mov(dword[r15 + kPendingArgs], (in.operand + 1u) / 2);
        return true;
      case OP_CALL:
        Call(ins, i, pc, next, successors);
        return false;
      case OP_CALL_FRAMELESS:
        if (!branchTarget(in.operand)) {
          ExitTo(kJmp, ColdStub(i));
          return false;
        }
        successors.push_back(next);
        mov(rcx, qword[r15 + kDepth]);
        cmp(rcx, static_cast<int>(kMaxCalls));
        ExitTo(kE, ColdStub(i));
        lea(rdx, ptr[rcx + 1]);
        mov(qword[r15 + kDepth], rdx);
        shl(rcx, 4);
        add(rcx, qword[rbp + HeaderAt(kCalls)]);
        mov(word[rcx + kReturnPc], static_cast<std::uint16_t>(next));
        mov(word[rcx + kSavedDisplay], 0);
        mov(eax, dword[r15 + kTop]);
        mov(dword[rcx + kSavedTop], eax);
        mov(eax, dword[r15 + kArgsEnd]);
        mov(dword[rcx + kSavedArgsEnd], eax);
        mov(word[rcx + kLevel], 0);  // the level and the frame flag
        JumpTo(in.operand);
        return false;
      case OP_RETURN:
      case OP_RETURN_FRAMELESS: {
        // The main program's return ends the run: Step reports it.
        Xbyak::Label noFrame;
        mov(rcx, qword[r15 + kDepth]);
        test(rcx, rcx);
        ExitTo(kE, ColdStub(i));
        dec(rcx);
        mov(qword[r15 + kDepth], rcx);
        shl(rcx, 4);
        add(rcx, qword[rbp + HeaderAt(kCalls)]);
        cmp(byte[rcx + kFrame], 0);
        je(noFrame, T_NEAR);
        movzx(edx, byte[rcx + kLevel]);
        movzx(eax, word[rcx + kSavedDisplay]);
        mov(word[r15 + rdx * 2 + kDisplay], ax);
        L(noFrame);
        mov(eax, dword[rcx + kSavedTop]);
        mov(dword[r15 + kTop], eax);
        mov(eax, dword[rcx + kSavedArgsEnd]);
        mov(dword[r15 + kArgsEnd], eax);
        movzx(eax, word[rcx + kReturnPc]);
        cmp(eax, codeEnd_);
        ja(tier_.missStub_);  // past the code: Step reports it
        jmp(qword[rbp + rax * 8]);
        return false;
      }
      case OP_INTRINSIC:
      case OP_EXTERNAL: {
        const Routine* routine = RoutineOf(in);
        if (routine->arguments != 0) sub(r13, routine->arguments);
        mov(rdi, qword[rbp + HeaderAt(kTier)]);
        mov(rsi, reinterpret_cast<std::uintptr_t>(routine));
        lea(rdx, ptr[r12 + r13 * 2]);
        mov(rax, reinterpret_cast<std::uintptr_t>(&NativeTier::CallRoutine));
        call(rax);
        test(eax, kRoutineFailed);
        // The routine's steps are made: only those after it go back.
        ExitTo(kNE, FaultStub(i));
        if (routine->result) Push(ax);
        // A signal while the routine waited for input stops the run right
        // after it, as the exact interpreter stops.
        mov(rax, qword[rbp + HeaderAt(kInterrupt)]);
        cmp(dword[rax], 0);
        ExitTo(kNE, ColdStub(i + 1));
        return true;
      }
      default:
        Binary(in.opcode);
        return true;
    }
  }

  // Opcode 5: the activation, the words handed over as the new frame's
  // first words, the display entry (Machine::EnterFrame).
  void Call(const std::vector<kova::Instruction>& ins, int i, std::uint32_t pc, std::uint32_t next,
            std::vector<std::uint32_t>& successors) {
    const kova::Instruction& in = ins[i];
    (void)pc;
    const int cold = ColdStub(i);
    if (in.operand >= codeEnd_) {
      ExitTo(kJmp, cold);
      return;
    }
    successors.push_back(in.operand);
    successors.push_back(next);
    const bool afterArgs = i > 0 && ins[i - 1].opcode == kova::OP_ARGS;
    const int n = ArgsBefore(ins, i);
    if (!afterArgs) {
      cmp(dword[r15 + kPendingArgs], 0);
      ExitTo(kNE, cold);
    }
    mov(rcx, qword[r15 + kDepth]);
    cmp(rcx, static_cast<int>(kMaxCalls));
    ExitTo(kE, cold);
    mov(eax, dword[r15 + kTop]);
    if (n > 0) {
      cmp(eax, static_cast<int>(kWords) - 2 * n);
      ExitTo(kA, cold);
      mov(dword[r15 + kPendingArgs], 0);
    }
    lea(rdx, ptr[rcx + 1]);
    mov(qword[r15 + kDepth], rdx);
    shl(rcx, 4);
    add(rcx, qword[rbp + HeaderAt(kCalls)]);
    mov(word[rcx + kReturnPc], static_cast<std::uint16_t>(next));
    movzx(edx, word[r15 + kDisplay + 2 * in.level]);
    mov(word[rcx + kSavedDisplay], dx);
    mov(dword[rcx + kSavedTop], eax);
    mov(edx, dword[r15 + kArgsEnd]);
    mov(dword[rcx + kSavedArgsEnd], edx);
    mov(byte[rcx + kLevel], in.level);
    mov(byte[rcx + kFrame], 1);
    if (n > 0) {
      sub(r13, n);
      if (n <= 8) {
        for (int k = 0; k < n; ++k) {
          movzx(edx, word[r12 + r13 * 2 + 2 * k]);
          mov(word[rbx + rax + 2 * k], dx);
        }
      } else {
        lea(rsi, ptr[r12 + r13 * 2]);
        lea(rdi, ptr[rbx + rax]);
        mov(ecx, n);
        rep();
        movsw();
      }
    }
    mov(word[r15 + kDisplay + 2 * in.level], ax);
    lea(edx, ptr[rax + 2 * n]);
    mov(dword[r15 + kArgsEnd], edx);
    JumpTo(in.operand);
  }

  // The operations that take two words (left below right) and leave one.
  void Binary(int opcode) {
    using namespace kova;
    dec(r13);
    const Xbyak::Address left = word[r12 + r13 * 2 - 2];
    const Xbyak::Address right = word[r12 + r13 * 2];
    movzx(eax, left);
    movzx(ecx, right);
    const auto truth = [&](auto setcc) {
      xor_(edx, edx);
      cmp(ax, cx);
      (this->*setcc)(dl);
      neg(edx);
      mov(left, dx);
    };
    using SetCC = void (Xbyak::CodeGenerator::*)(const Xbyak::Operand&);
    switch (opcode) {
      case OP_ADD:
        add(eax, ecx);
        break;
      case OP_SUB:
        sub(eax, ecx);
        break;
      case OP_MUL:
        imul(eax, ecx);
        break;
      case OP_AND:
        and_(eax, ecx);
        break;
      case OP_OR:
        or_(eax, ecx);
        break;
      case OP_XOR:
        xor_(eax, ecx);
        break;
      case OP_EQ:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::sete));
        return;
      case OP_NE:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::setne));
        return;
      case OP_GE:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::setge));
        return;
      case OP_GT:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::setg));
        return;
      case OP_LE:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::setle));
        return;
      case OP_LT:
        truth(static_cast<SetCC>(&Xbyak::CodeGenerator::setl));
        return;
      // Shifts by 16 or more leave no bit of the value (the sign, for ASR).
      case OP_SHL:
      case OP_SHR:
        if (opcode == OP_SHL) {
          shl(eax, cl);
        } else {
          shr(eax, cl);
        }
        xor_(edx, edx);
        cmp(ecx, 16);
        cmovae(eax, edx);
        break;
      case OP_ASR:
        movsx(eax, ax);
        mov(edx, 15);
        cmp(ecx, 16);
        cmovae(ecx, edx);
        sar(eax, cl);
        break;
      case OP_WORD_ELEM_ADDR:
        lea(eax, ptr[rax + rcx * 2]);
        break;
      case OP_LOAD_WORD_ELEM:
        lea(eax, ptr[rax + rcx * 2]);
        movzx(eax, ax);
        movzx(eax, word[rbx + rax]);
        break;
      case OP_LOAD_BYTE_ELEM:
        add(eax, ecx);
        movzx(eax, ax);
        movzx(eax, byte[rbx + rax]);
        break;
      default:
        break;
    }
    mov(left, ax);
  }

  NativeTier& tier_;
  const std::uint8_t* mem_;
  const std::uint32_t codeEnd_;
  const void* exitStep_ = nullptr;
  const void* exit_ = nullptr;
  int n_ = 0;
  std::uint32_t end_ = 0;
  std::uint32_t jumpFrom_ = 0;  // the location of the instruction being emitted

 public:
  const void* unchecked_ = nullptr;  // the last block's entry past its interrupt check

 private:
  std::vector<kova::Instruction> ins_;
  std::vector<std::uint32_t> at_;
  std::vector<std::pair<std::size_t, int>> exits_;  // rel32 positions and their stubs
  std::vector<std::uint8_t> stubUsed_;
  std::vector<std::size_t> stubAt_;
};

NativeTier::NativeTier(Machine& machine) : machine_(machine) {
  void* const area =
      mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return;
  buffer_ = static_cast<std::uint8_t*>(area);
  try {
    Emitter stubs(*this, buffer_, kBufferBytes);
    stubs.Stubs();
    stubsEnd_ = used_ = stubs.getSize();
  } catch (const Xbyak::Error&) {
    munmap(buffer_, kBufferBytes);
    buffer_ = nullptr;
    return;
  }
  if (!Protect(false)) {
    munmap(buffer_, kBufferBytes);
    buffer_ = nullptr;
    return;
  }
  const std::uint32_t codeEnd = machine_.codeEnd_;
  table_.assign(kHeaderWords + codeEnd + 1, missStub_);
  table_[kCalls] = machine_.calls_.data();
  table_[kInterrupt] = &InterruptSignal;
  table_[kTier] = this;
  covered_.assign(codeEnd, 0);
  unchecked_.assign(codeEnd + 1, nullptr);
}

NativeTier::~NativeTier() {
  if (buffer_ != nullptr) munmap(buffer_, kBufferBytes);
}

bool NativeTier::Protect(bool writable) {
  return mprotect(buffer_, kBufferBytes,
                  writable ? PROT_READ | PROT_WRITE : PROT_READ | PROT_EXEC) == 0;
}

void NativeTier::Reset() {
  std::fill(table_.begin() + kHeaderWords, table_.end(), missStub_);
  sites_.clear();
  waiting_.clear();
  linked_.clear();
  blocks_.clear();
  std::fill(covered_.begin(), covered_.end(), 0);
  used_ = stubsEnd_;
}

NativeTier::Exit NativeTier::Enter() {
  Machine::Registers& r = machine_.regs_;
  if (r.pc >= table_.size() - kHeaderWords) return kDispatch;
  using Entry =
      int (*)(Machine::Registers*, std::uint8_t*, std::uint16_t*, const void* const*, const void*);
  const auto enter = reinterpret_cast<Entry>(const_cast<void*>(enter_));
  const void* const* table = table_.data() + kHeaderWords;
  return static_cast<Exit>(
      enter(&r, machine_.memory_.data(), machine_.stack_.data(), table, table[r.pc]));
}

bool NativeTier::Translate(std::uint32_t pc) {
  const std::uint32_t codeEnd = machine_.codeEnd_;
  if (pc >= codeEnd) return false;
  if (kBufferBytes - used_ < 2 * kBlockRoom) Reset();
  if (!Protect(true)) return false;
  const void** const table = table_.data() + kHeaderWords;
  bool ok = true;
  try {
    Emitter e(*this, buffer_ + used_, kBufferBytes - used_);
    e.Resume();
    std::vector<std::uint32_t> work{pc};
    int made = 0;
    while (!work.empty() && made < kMaxBatch && kBufferBytes - used_ - e.getSize() >= kBlockRoom) {
      const std::uint32_t at = work.back();
      work.pop_back();
      if (at >= codeEnd || table[at] != missStub_) continue;
      const void* const entry = e.getCurr();
      std::uint32_t end = at;
      int count = 0;
      if (!e.Block(at, work, end, count)) continue;
      table[at] = entry;
      unchecked_[at] = e.unchecked_;
      blocks_.push_back({at, end});
      std::fill(covered_.begin() + at, covered_.begin() + std::min(end, codeEnd), 1);
      made += count;
    }
    used_ += e.getSize();
    LinkSites();
  } catch (const Xbyak::Error&) {
    // Out of room after all: start afresh; Step makes this instruction.
    Reset();
    ok = false;
  }
  if (!Protect(false)) {
    // Never both writable and executable: without execution, no more code.
    Reset();
    return false;
  }
  return ok && table[pc] != missStub_;
}

void NativeTier::Written(std::uint32_t address) {
  if (address >= covered_.size() || covered_[address] == 0) return;
  for (std::size_t k = 0; k < blocks_.size();) {
    if (blocks_[k].start <= address && address < blocks_[k].end) {
      table_[kHeaderWords + blocks_[k].start] = missStub_;
      Unlink(blocks_[k].start);
      blocks_[k] = blocks_.back();
      blocks_.pop_back();
    } else {
      ++k;
    }
  }
}

void NativeTier::TableJump(std::uint8_t* at, std::uint32_t target) {
  const std::uint32_t disp = 8 * target;
  const std::uint8_t bytes[kJumpBytes] = {0xB8,  // mov eax, target: the dispatch stub's pc
                                          static_cast<std::uint8_t>(target),
                                          static_cast<std::uint8_t>(target >> 8),
                                          static_cast<std::uint8_t>(target >> 16),
                                          static_cast<std::uint8_t>(target >> 24),
                                          0xFF,
                                          0xA5,  // jmp qword [rbp + disp32]
                                          static_cast<std::uint8_t>(disp),
                                          static_cast<std::uint8_t>(disp >> 8),
                                          static_cast<std::uint8_t>(disp >> 16),
                                          static_cast<std::uint8_t>(disp >> 24)};
  std::memcpy(at, bytes, kJumpBytes);
}

void NativeTier::Link(const Site& site) {
  const void* const* table = table_.data() + kHeaderWords;
  const auto* to = static_cast<const std::uint8_t*>(
      site.target <= site.from ? table[site.target] : unchecked_[site.target]);
  const auto rel = static_cast<std::uint32_t>(to - (site.at + 5));
  site.at[0] = 0xE9;  // jmp rel32; the rest of the eleven bytes is not reached
  std::memcpy(site.at + 1, &rel, 4);
  linked_[site.target].push_back(site);
}

void NativeTier::LinkSites() {
  const void* const* table = table_.data() + kHeaderWords;
  for (const Site& site : sites_) {
    if (table[site.target] != missStub_) {
      Link(site);
    } else {
      waiting_[site.target].push_back(site);
    }
  }
  sites_.clear();
  // Jumps made before their target's block was.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (table[it->first] == missStub_) {
      ++it;
      continue;
    }
    for (const Site& site : it->second) Link(site);
    it = waiting_.erase(it);
  }
}

void NativeTier::Unlink(std::uint32_t start) {
  const auto it = linked_.find(start);
  if (it == linked_.end()) return;
  if (!Protect(true)) {
    Reset();  // the stale jumps are then out of reach: no entry leads to them
    return;
  }
  std::vector<Site>& back = waiting_[start];
  for (const Site& site : it->second) {
    TableJump(site.at, site.target);
    back.push_back(site);
  }
  linked_.erase(it);
  if (!Protect(false)) Reset();
}

std::uint32_t NativeTier::CallRoutine(NativeTier* tier, const Routine* routine,
                                      std::uint16_t* args) {
  std::uint16_t value = 0;
  if (!tier->machine_.library_.Call(*routine, args, value, tier->message)) return kRoutineFailed;
  return value;
}

RunResult Machine::ExecuteNative(std::uint64_t maxSteps) {
  NativeTier tier(*this);
  if (!tier.Ok()) return maxSteps ? Execute<true>(maxSteps) : Execute<false>(0);
  Start(maxSteps);
  slots_.clear();
  display0Moved_ = false;
  struct Running {
    Machine& m;
    ~Running() { m.native_ = nullptr; }
  } running{*this};
  native_ = &tier;
  RunResult result;
  for (;;) {
    const NativeTier::Exit exit = tier.Enter();
    if (exit == NativeTier::kDispatch && tier.Translate(regs_.pc)) continue;
    if (exit == NativeTier::kLibraryFault) {
      Fault(result, regs_.pc, tier.message);
      break;
    }
    if (!Step(result, maxSteps)) break;
  }
  // The fast loop, resuming this run, decodes level-0 variables at fixed
  // addresses only while the main frame's display entry has stayed put.
  if (regs_.display[0] != ((codeEnd_ + 1) & ~1u)) display0Moved_ = true;
  result.steps = maxSteps ? maxSteps - regs_.stepsLeft : 0;
  return result;
}

}  // namespace kic
