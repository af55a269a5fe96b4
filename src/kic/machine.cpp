#include "kic/machine.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "format/format.h"

namespace kic {
namespace {

// Operand fetches may look up to three bytes past the last location without
// a check of their own; these bytes stay zero.
constexpr std::size_t kSlack = 8;

// The most bytes one decoded slot covers: two operand pushes, an operation,
// a store, and a jump; or the five instructions of an array element, and a
// jump.
constexpr std::uint32_t kMaxSpan = 20;

std::string Hex4(std::uint32_t value) { return kova::Hex(value, 4); }

const char* OpcodeName(const std::uint8_t* memory, std::uint32_t pc) {
  const kova::OpcodeInfo* info = kova::DecodeAt(memory, pc, kMemorySize).info;
  return info ? info->name : "?";
}

}  // namespace

Machine::Machine(const Image& image, Console& console)
    : memory_(kMemorySize + kSlack, 0),
      code_end_(image.code_end),
      frame_base_(static_cast<std::uint16_t>((image.code_end + 1) & ~1u)),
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
  std::uint32_t level_start = start;
  mult = 2;
  for (std::uint16_t k = 0; k + 1 < n; ++k) {
    mult = static_cast<std::uint16_t>(mult * dims[k]);
    const std::uint32_t entries = mult / 2u;
    const std::uint32_t next_start = level_start + mult;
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
  StoreWord(variable, static_cast<std::uint16_t>(start));
  top = end;
  return {};
}

void Machine::StoreByte(std::uint32_t address, std::uint8_t value) {
  address &= 0xFFFF;
  memory_[address] = value;
  if (address < code_end_) CodeWritten(address);
}

void Machine::StoreWord(std::uint32_t address, std::uint16_t value) {
  StoreByte(address, static_cast<std::uint8_t>(value));
  StoreByte(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void Machine::CodeWritten(std::uint32_t address) {
  // Word reads at 0xFFFF find the byte of location 0 right behind memory.
  if (address == 0) memory_[kMemorySize] = memory_[0];
  const std::uint32_t from = address >= kMaxSpan - 1 ? address - (kMaxSpan - 1) : 0;
  for (std::uint32_t k = from; k <= address && k < slots_.size(); ++k) {
    slots_[k].op = undecoded_;
    slots_[k].count = 0;
  }
}

std::vector<std::uint32_t> Machine::CallSites() const {
  std::vector<std::uint32_t> sites;
  for (std::size_t k = regs_.depth; k-- > 0;) {
    // The return location follows the call: opcode 5 takes four bytes, the
    // frameless call (opcode 38) three.
    const Activation& a = calls_[k];
    sites.push_back((a.return_pc - (a.frame ? 4u : 3u)) & 0xFFFF);
  }
  return sites;
}

void Machine::Fault(RunResult& result, std::uint32_t op_pc, const std::string& message) const {
  result.outcome = library_.output_failed() ? Outcome::kOutputFailed : Outcome::kFault;
  result.location = op_pc;
  result.reason = message;
  result.message = "location " + Hex4(op_pc) +
                   (op_pc < code_end_ ? std::string(" (") + OpcodeName(memory_.data(), op_pc) + ")"
                                      : "") +
                   ": " + message;
}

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
namespace {

// Operand sources: S the evaluation stack, V a level-0 variable at a fixed
// address, K a constant, L a variable at (level, offset).
enum Source { kS, kV, kK, kL };

#define KIC_EXPR_ADD U(a + b)
#define KIC_EXPR_SUB U(a - b)
#define KIC_EXPR_MUL U(S(a) * S(b))
#define KIC_EXPR_AND U(a & b)
#define KIC_EXPR_OR U(a | b)
#define KIC_EXPR_XOR U(a ^ b)
#define KIC_EXPR_EQ TRUTH(a == b)
#define KIC_EXPR_NE TRUTH(a != b)
#define KIC_EXPR_GE TRUTH(S(a) >= S(b))
#define KIC_EXPR_GT TRUTH(S(a) > S(b))
#define KIC_EXPR_LE TRUTH(S(a) <= S(b))
#define KIC_EXPR_LT TRUTH(S(a) < S(b))
#define KIC_EXPR_SHL (b >= 16 ? U(0) : U(a << b))
#define KIC_EXPR_SHR (b >= 16 ? U(0) : U(a >> b))
#define KIC_EXPR_ASR (b >= 16 ? TRUTH(S(a) < 0) : U(S(a) >> b))
#define KIC_EXPR_WORD_ELEM_ADDR U(a + 2 * b)
#define KIC_EXPR_LOAD_WORD_ELEM WORD(U(a + 2 * b))
#define KIC_EXPR_LOAD_BYTE_ELEM U(mem[U(a + b)])

// Fused operations: X(operation, left source, right source, result), the
// result pushed (P), stored into a level-0 variable (ST) or tested by a
// JUMP_FALSE (JZ). Every operation takes a stacked left operand; the other
// forms are the ones compiled code keeps repeating (each costs code in the
// fast loop, and compile time).
#define KIC_P4(X, op) X(op, S, S, P) X(op, S, V, P) X(op, S, K, P) X(op, S, L, P)
#define KIC_P6(X, op) \
  X(op, V, V, P) X(op, V, K, P) X(op, V, L, P) X(op, L, K, P) X(op, L, V, P) X(op, L, L, P)
#define KIC_ST5(X, op) \
  X(op, S, V, ST) X(op, S, K, ST) X(op, V, V, ST) X(op, V, K, ST) X(op, L, K, ST)
#define KIC_JZ5(X, op) \
  X(op, S, S, JZ) X(op, S, K, JZ) X(op, V, V, JZ) X(op, V, K, JZ) X(op, L, K, JZ)
#define KIC_COMPARE(X, op) KIC_P4(X, op) KIC_JZ5(X, op)
#define KIC_FUSED(X)                                                                    \
  KIC_P4(X, ADD) KIC_P6(X, ADD) KIC_ST5(X, ADD) KIC_P4(X, SUB) KIC_P6(X, SUB)           \
  KIC_ST5(X, SUB) KIC_P4(X, MUL) KIC_P4(X, AND) KIC_ST5(X, AND) KIC_P4(X, OR)           \
  KIC_P4(X, XOR) KIC_COMPARE(X, EQ) KIC_COMPARE(X, NE) KIC_COMPARE(X, GE)               \
  KIC_COMPARE(X, GT) KIC_COMPARE(X, LE) KIC_COMPARE(X, LT) KIC_P4(X, SHL) KIC_P4(X, SHR) \
  KIC_P4(X, ASR) KIC_P4(X, WORD_ELEM_ADDR) KIC_P4(X, LOAD_WORD_ELEM)                    \
  KIC_P6(X, LOAD_WORD_ELEM) KIC_P4(X, LOAD_BYTE_ELEM) KIC_P6(X, LOAD_BYTE_ELEM)         \
  X(LOAD_BYTE_ELEM, V, V, JZ)

// Positions in BinopIndex.
enum BinopPosition {
  kOpADD, kOpSUB, kOpMUL, kOpAND, kOpOR, kOpXOR, kOpEQ, kOpNE, kOpGE, kOpGT, kOpLE, kOpLT,
  kOpSHL, kOpSHR, kOpASR, kOpWORD_ELEM_ADDR, kOpLOAD_WORD_ELEM, kOpLOAD_BYTE_ELEM, kBinops
};
enum Result { kP, kST, kJZ };

#define KIC_SIMPLE_KINDS(X)                                                          \
  X(UNDECODED) X(SLOW) X(PUSH_V) X(PUSH_K) X(PUSH_L) X(LOAD_ADDR_L) X(STORE_V)       \
  X(STORE_L) X(MOVE_V) X(MOVE_K) X(MOVE_L) X(STB_S) X(STW_S) X(STB_K) X(STW_K)       \
  X(STB_V) X(STW_V) X(STB_VV_K) X(STB_VV_V) X(ELEM2_V) X(NEG) X(NOT) X(DROP) X(DIV) X(JUMP) X(JUMP_FALSE) X(CASE_TEST) \
  X(FOR_UP_TEST) X(FOR_DOWN_TEST) X(FOR_UP_STEP_V) X(FOR_DOWN_STEP_V)                \
  X(FOR_UP_STEP_L) X(FOR_DOWN_STEP_L) X(CALL) X(CALL_FRAMELESS) X(RETURN)            \
  X(RESERVE) X(ROUTINE)

enum Kind : int {
#define KIC_KIND_SIMPLE(name) k##name,
  KIC_SIMPLE_KINDS(KIC_KIND_SIMPLE)
#define KIC_KIND_FUSED(op, l, r, out) k##op##_##l##r##_##out,
  KIC_FUSED(KIC_KIND_FUSED)
  kKinds
};
#undef KIC_KIND_SIMPLE
#undef KIC_KIND_FUSED

constexpr int FusedIndex(int op, Source l, Source r, Result out) {
  return ((op * 4 + l) * 4 + r) * 3 + out;
}

// The kind of each fused form, -1 where there is none.
constexpr auto kFusedKinds = [] {
  std::array<std::int16_t, kBinops * 4 * 4 * 3> table{};
  for (auto& kind : table) kind = -1;
#define KIC_TABLE(op, l, r, out) table[FusedIndex(kOp##op, k##l, k##r, k##out)] = k##op##_##l##r##_##out;
  KIC_FUSED(KIC_TABLE)
#undef KIC_TABLE
  return table;
}();

int FusedKind(int op, Source l, Source r, Result out) {
  return kFusedKinds[FusedIndex(op, l, r, out)];
}

// The position of `op` among the fused operations, or -1.
int BinopIndex(int op) {
  switch (op) {
    case kova::OP_ADD: return 0;
    case kova::OP_SUB: return 1;
    case kova::OP_MUL: return 2;
    case kova::OP_AND: return 3;
    case kova::OP_OR: return 4;
    case kova::OP_XOR: return 5;
    case kova::OP_EQ: return 6;
    case kova::OP_NE: return 7;
    case kova::OP_GE: return 8;
    case kova::OP_GT: return 9;
    case kova::OP_LE: return 10;
    case kova::OP_LT: return 11;
    case kova::OP_SHL: return 12;
    case kova::OP_SHR: return 13;
    case kova::OP_ASR: return 14;
    case kova::OP_WORD_ELEM_ADDR: return 15;
    case kova::OP_LOAD_WORD_ELEM: return 16;
    case kova::OP_LOAD_BYTE_ELEM: return 17;
    default: return -1;
  }
}

// Words are stored low byte first; on such hosts one access does it.
inline std::uint16_t LoadWord(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  } else {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
  }
}

inline void SaveWord(std::uint8_t* p, std::uint16_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &w, 2);
  } else {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
  }
}

}  // namespace

int Machine::Decode(std::uint32_t pc, Slot& s) {
  Slot* const slots = slots_.data();
  const std::uint8_t* const mem = memory_.data();
  const std::uint32_t code_end = code_end_;
  const std::uint16_t base0 = frame_base_;
  const bool fixed0 = !display0_moved_;
  using kova::Instruction;
  auto at = [&](std::uint32_t p) { return kova::DecodeAt(mem, p, code_end); };
  // A push of a variable or a constant: its source and operand.
  auto leaf = [&](const Instruction& in, Source& src, std::uint16_t& value,
                  std::uint8_t& level) {
    if (!in.ok()) return false;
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
  auto fixed_store = [&](const Instruction& in, std::uint16_t& address) {
    if (!in.ok() || in.opcode != kova::OP_STORE || in.level != 0 || !fixed0) return false;
    address = static_cast<std::uint16_t>(base0 + in.operand);
    return address >= code_end && address != 0xFFFF;
  };
  auto target_ok = [&](std::uint16_t t) { return t < code_end; };

  s = Slot{};
  s.count = 1;
  const Instruction first = at(pc);
  if (!first.ok()) return kSLOW;
  std::uint32_t end = pc + first.size;
  bool fold_jump = true;  // control goes on at `end` whatever the slot does
  int kind = kSLOW;

  // The result of a fused operation: stored, tested or pushed; -1 when the
  // operation has no such form.
  auto output = [&](int op_index, Source l, Source r) {
    const Instruction next = at(end);
    std::uint16_t address = 0;
    if (const int kind = FusedKind(op_index, l, r, kST); kind >= 0 && fixed_store(next, address)) {
      s.c = address;
      end += next.size;
      ++s.count;
      return kind;
    }
    if (const int kind = FusedKind(op_index, l, r, kJZ);
        kind >= 0 && next.ok() && next.opcode == kova::OP_JUMP_FALSE && target_ok(next.operand)) {
      s.jump = slots + next.operand;
      end += next.size;
      ++s.count;
      fold_jump = false;
      return kind;
    }
    return FusedKind(op_index, l, r, kP);
  };

  Source l = kS;
  if (leaf(first, l, s.a, s.la)) {
    const Instruction second = at(end);
    const int op1 = second.ok() ? BinopIndex(second.opcode) : -1;
    Source r = kS;
    std::uint16_t address = 0;
    if (op1 >= 0) {
      // The stack top and this operand.
      end += second.size;
      s.b = s.a;
      s.lb = s.la;
      s.count = 2;
      kind = output(op1, kS, l);
    } else if (l != kK && leaf(second, r, s.b, s.lb) && at(end + second.size).ok() &&
               BinopIndex(at(end + second.size).opcode) >= 0) {
      const Instruction third = at(end + second.size);
      end += second.size + third.size;
      s.count = 3;
      // An element of a byte array: base and index added, a value, the store.
      const Instruction value = at(end);
      Source v = kS;
      std::uint8_t level = 0;
      if (third.opcode == kova::OP_LOAD_WORD_ELEM && l == kV && r == kV &&
          leaf(value, v, s.c, level) && v == kV && at(end + value.size).ok() &&
          at(end + value.size).opcode == kova::OP_LOAD_WORD_ELEM) {
        // An element of a two-dimensional word array: the row, then the word.
        end += value.size + 1;
        s.count = 5;
        kind = kELEM2_V;
      } else if (third.opcode == kova::OP_ADD && l == kV && r == kV && leaf(value, v, s.c, level) &&
          v != kL && at(end + value.size).ok() &&
          at(end + value.size).opcode == kova::OP_STORE_BYTE_AT) {
        end += value.size + 1;
        s.count = 5;
        kind = v == kK ? kSTB_VV_K : kSTB_VV_V;
      } else {
        kind = output(BinopIndex(third.opcode), l, r);
      }
      if (kind < 0) {
        // No such form: the first push alone.
        end = pc + first.size;
        s.count = 1;
        kind = kSLOW;
      }
    }
    if (kind != kSLOW) {
    } else if (fixed_store(second, address)) {
      s.c = address;
      end += second.size;
      s.count = 2;
      kind = l == kV ? kMOVE_V : l == kK ? kMOVE_K : kMOVE_L;
    } else if (second.ok() && l != kL &&
               (second.opcode == kova::OP_STORE_BYTE_AT || second.opcode == kova::OP_STORE_WORD_AT)) {
      end += second.size;
      s.count = 2;
      const bool byte = second.opcode == kova::OP_STORE_BYTE_AT;
      kind = l == kK ? (byte ? kSTB_K : kSTW_K) : (byte ? kSTB_V : kSTW_V);
    } else {
      kind = l == kV ? kPUSH_V : l == kK ? kPUSH_K : kPUSH_L;
    }
  } else if (const int op0 = BinopIndex(first.opcode); op0 >= 0) {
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
        if (fixed_store(first, address)) {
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
        if (!target_ok(first.operand)) return kSLOW;
        s.jump = slots + first.operand;
        s.a = static_cast<std::uint16_t>(end);  // where a frameless call returns
        fold_jump = false;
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
        Instruction as_store = first;
        as_store.opcode = kova::OP_STORE;
        std::uint16_t address = 0;
        if (fixed_store(as_store, address)) {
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
          if (!call.ok() || call.opcode != kova::OP_CALL) return kSLOW;
          s.n = static_cast<std::uint8_t>((first.operand + 1u) / 2);
          end += call.size;
          s.count = 2;
        }
        if (call.level == 0 || !target_ok(call.operand)) return kSLOW;
        s.la = call.level;
        s.jump = slots + call.operand;
        s.a = static_cast<std::uint16_t>(end);  // the return location
        fold_jump = false;
        kind = kCALL;
        break;
      }
      case kova::OP_RETURN:
      case kova::OP_RETURN_FRAMELESS:
        fold_jump = false;
        kind = kRETURN;
        break;
      case kova::OP_RESERVE:
        s.a = first.operand;
        kind = kRESERVE;
        break;
      case kova::OP_INTRINSIC:
      case kova::OP_EXTERNAL: {
        const int number = first.opcode == kova::OP_INTRINSIC ? first.operand - 64 : first.operand;
        const Routine* routine = number >= 0 && number < 64 ? FindRoutine(number) : nullptr;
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
  if (fold_jump) {
    // A jump right after the slot is taken as part of it.
    const Instruction jump = at(end);
    if (jump.ok() && jump.opcode == kova::OP_JUMP && target_ok(jump.operand)) {
      s.next = slots + jump.operand;
      ++s.count;
    }
  }
  return kind;
}

bool Machine::Step(RunResult& result, std::uint64_t max_steps) {
  std::uint8_t* const mem = memory_.data();
  std::uint16_t* const stack = stack_.data();
  Activation* const calls = calls_.data();
  const std::uint32_t code_end = code_end_;
  std::uint16_t* const display = regs_.display;
  std::uint32_t& top = regs_.top;
  std::uint32_t& args_end = regs_.args_end;
  std::size_t& depth = regs_.depth;
  std::size_t& sp = regs_.sp;
  std::uint32_t& pc = regs_.pc;
  unsigned& pending_args = regs_.pending_args;
  bool& for_done = regs_.for_done;
  std::uint64_t& steps_left = regs_.steps_left;
  std::uint32_t op_pc = pc;
  std::uint8_t op = 0;
  std::string message;

  auto word_at = [mem](std::uint32_t a) -> std::uint16_t {
    return static_cast<std::uint16_t>(mem[a & 0xFFFF] | mem[(a + 1) & 0xFFFF] << 8);
  };
  auto store_word = [this](std::uint32_t a, std::uint16_t v) { StoreWord(a, v); };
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
    return true;                           \
  }
#define TRUTH(cond) static_cast<std::uint16_t>((cond) ? 0xFFFF : 0)
#define S(x) static_cast<std::int16_t>(x)
#define U(x) static_cast<std::uint16_t>(x)

  if (interrupt_signal.load(std::memory_order_relaxed) != 0) [[unlikely]] {
    result.outcome = Outcome::kInterrupted;
    result.location = pc;
    result.message = "location " + Hex4(pc);
    return false;
  }
  if (pc + 4 > code_end) [[unlikely]] {
    if (pc >= code_end) {
      op_pc = pc;
      FAULT("the program ran past the end of its code");
    }
    if (kova::DecodeAt(mem, pc, code_end).status == kova::Instruction::kCut) {
      op_pc = pc;
      FAULT("the instruction runs past the end of the code");
    }
  }
  if (steps_left == 0) [[unlikely]] {
    result.outcome = Outcome::kStepLimit;
    result.location = pc;
    result.reason = "step limit of " + std::to_string(max_steps) + " instructions reached";
    result.message = "location " + Hex4(pc) + ": " + result.reason;
    return false;
  }
  --steps_left;
  op_pc = pc;
  op = mem[pc];
  switch (op) {
    case kova::OP_END:
      result.outcome = Outcome::kExited;
      result.exit_value = mem[display[0]];
      return false;
    case kova::OP_LOAD:
      ROOM(1);
      stack[sp++] = word_at(variable());
      pc += 4;
      return true;
    case kova::OP_LOAD_BYTE_ELEM:
      BINARY(mem[U(a + b)])
    case kova::OP_STORE:
      NEED(1);
      store_word(variable(), stack[--sp]);
      pc += 4;
      return true;
    case kova::OP_STORE_BYTE_AT: {
      NEED(2);
      const std::uint16_t value = stack[--sp];
      StoreByte(stack[--sp], static_cast<std::uint8_t>(value));
      pc += 1;
      return true;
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
      return true;
    }
    case kova::OP_RETURN:
    case kova::OP_RETURN_FRAMELESS: {
      // Both undo whatever the newest call did, so a procedure that was
      // called with a frame but returns without one (or the reverse)
      // still leaves the caller's state intact.
      if (depth == 0) {
        result.outcome = Outcome::kReturned;
        return false;
      }
      const Activation& a = calls[--depth];
      if (a.frame) display[a.level] = a.saved_display;
      top = a.saved_top;
      args_end = a.saved_args_end;
      pc = a.return_pc;
      return true;
    }
    case kova::OP_JUMP:
      JUMP_TO(operand(1));
      return true;
    case kova::OP_JUMP_FALSE:
      NEED(1);
      if (stack[--sp] == 0) {
        JUMP_TO(operand(1));
      } else {
        pc += 3;
      }
      return true;
    case kova::OP_RESERVE: {
      const std::uint32_t n = operand(1);
      if (top + n > kMemorySize) [[unlikely]] FAULT("frame space exhausted");
      // Variables start at zero; the words a call handed over are kept.
      const std::uint32_t from = std::max(top, args_end);
      if (top + n > from) std::memset(mem + from, 0, top + n - from);
      top += n;
      pc += 3;
      return true;
    }
    case kova::OP_ARGS:
      if (mem[pc + 2] != kova::OP_CALL) [[unlikely]]
        FAULT("argument hand-over not followed by a call with frame");
      pending_args = (mem[pc + 1] + 1u) / 2;
      pc += 2;
      return true;
    case kova::OP_CONST:
      ROOM(1);
      stack[sp++] = operand(1);
      pc += 3;
      return true;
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
      return true;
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
      return true;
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
      return true;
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
      return true;
    }
    case kova::OP_OR:
      BINARY(U(a | b))
    case kova::OP_AND:
      BINARY(U(a & b))
    case kova::OP_NOT:
      NEED(1);
      stack[sp - 1] = U(~stack[sp - 1]);
      pc += 1;
      return true;
    case kova::OP_XOR:
      BINARY(U(a ^ b))
    case kova::OP_WORD_ELEM_ADDR:
      BINARY(U(a + 2 * b))
    case kova::OP_STORE_WORD_AT: {
      NEED(2);
      const std::uint16_t value = stack[--sp];
      store_word(stack[--sp], value);
      pc += 1;
      return true;
    }
    case kova::OP_LOAD_WORD_ELEM:
      BINARY(word_at(U(a + 2 * b)))
    case kova::OP_LOAD_ADDR:
      ROOM(1);
      stack[sp++] = variable();
      pc += 4;
      return true;
    case kova::OP_CONST_SHORT:
      ROOM(1);
      stack[sp++] = U(static_cast<std::int8_t>(mem[pc + 1]));
      pc += 2;
      return true;
    case kova::OP_CASE_TEST:
      // The arm's value goes; the selector below it stays for later arms.
      NEED(2);
      --sp;
      if (stack[sp] != stack[sp - 1]) {
        JUMP_TO(operand(1));
      } else {
        pc += 3;
      }
      return true;
    case kova::OP_CALL_FRAMELESS:
      if (depth == kMaxCalls) [[unlikely]] FAULT("too many nested calls");
      calls[depth++] = {static_cast<std::uint16_t>(pc + 3), 0, top, args_end, 0, false};
      JUMP_TO(operand(1));
      return true;
    case kova::OP_DROP:
      NEED(1);
      --sp;
      pc += 1;
      return true;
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
      return true;
    }
    case kova::OP_ARRAY_SETUP:
      message = SetUpArray(sp, top);
      if (!message.empty()) [[unlikely]] goto fault;
      pc += 1;
      return true;
    case kova::OP_ASR: {
      NEED(2);
      const std::uint16_t count = stack[--sp];
      const std::int16_t value = S(stack[sp - 1]);
      stack[sp - 1] = count >= 16 ? TRUTH(value < 0) : U(value >> count);
      pc += 1;
      return true;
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
        return true;
      }
      FAULT("unknown opcode " + std::to_string(op));
  }
  return true;

fault:
  Fault(result, op_pc, message);
  return false;

#undef FAULT
#undef NEED
#undef ROOM
#undef JUMP_TO
#undef BINARY
#undef TRUTH
#undef S
#undef U
}

template <bool kLimited>
RunResult Machine::Execute(std::uint64_t max_steps) {
#define TRUTH(cond) static_cast<std::uint16_t>((cond) ? 0xFFFF : 0)
#define S(x) static_cast<std::int16_t>(x)
#define U(x) static_cast<std::uint16_t>(x)
// Word reads need no wrap: the byte at kMemorySize mirrors location 0.
#define WORD(a) LoadWord(mem + (a))
#define PUT_WORD(a, v) SaveWord(mem + (a), (v))
#define LVAR(level, offset) U(display[(level)] + (offset))
// A stack bound the instructions would cross: Step reports it exactly.
#define NEED(n) \
  if (sp < stack + (n)) [[unlikely]] goto slow
#define ROOM(n) \
  if (sp + (n) > stack_end) [[unlikely]] goto slow
// An interrupt is noticed before the next slot; Step reports it.
#define DISPATCH()                                                           \
  do {                                                                       \
    if constexpr (kLimited) {                                                \
      if (steps_left < s->count) [[unlikely]] goto slow;                     \
    }                                                                        \
    if (interrupt_signal.load(std::memory_order_relaxed) != 0) [[unlikely]] \
      goto slow;                                                             \
    goto* s->op;                                                             \
  } while (0)
#define NEXT(target)                                \
  do {                                              \
    if constexpr (kLimited) steps_left -= s->count; \
    s = (target);                                   \
    DISPATCH();                                     \
  } while (0)

  static const void* const kLabels[kKinds] = {
#define KIC_LABEL_SIMPLE(name) &&L_##name,
      KIC_SIMPLE_KINDS(KIC_LABEL_SIMPLE)
#define KIC_LABEL_FUSED(op, l, r, out) &&L_##op##_##l##r##_##out,
      KIC_FUSED(KIC_LABEL_FUSED)
#undef KIC_LABEL_SIMPLE
#undef KIC_LABEL_FUSED
  };
  std::uint8_t* const mem = memory_.data();
  std::uint16_t* const stack = stack_.data();
  std::uint16_t* const stack_end = stack + kStackWords;
  Activation* const calls = calls_.data();
  const std::uint32_t code_end = code_end_;
  std::uint16_t* const display = regs_.display;
  Slot undecoded{};
  undecoded.op = &&L_UNDECODED;

  Start(max_steps);
  const std::uint32_t main_base = (code_end + 1) & ~1u;
  display0_moved_ = false;
  undecoded_ = &&L_UNDECODED;
  slots_.assign(code_end + 1, undecoded);

  RunResult result;
  // Out here: a computed goto may not leave the scope of a destructor.
  std::string message;
  Slot* const slots = slots_.data();
  std::uint16_t* sp = stack;
  std::uint64_t steps_left = regs_.steps_left;
  Slot* s = slots;

  DISPATCH();

L_UNDECODED:
  s->op = kLabels[Decode(static_cast<std::uint32_t>(s - slots), *s)];
  DISPATCH();

L_SLOW:
slow:
  regs_.pc = static_cast<std::uint32_t>(s - slots);
  regs_.sp = static_cast<std::size_t>(sp - stack);
  regs_.steps_left = steps_left;
  if (!Step(result, max_steps)) goto done;
  s = slots + regs_.pc;
  sp = stack + regs_.sp;
  steps_left = regs_.steps_left;
  if (display[0] != static_cast<std::uint16_t>(main_base) && !display0_moved_) [[unlikely]] {
    display0_moved_ = true;
    std::fill(slots_.begin(), slots_.end(), undecoded);
    s = slots + regs_.pc;
  }
  DISPATCH();

L_PUSH_V:
  ROOM(1);
  *sp++ = WORD(s->a);
  NEXT(s->next);
L_PUSH_K:
  ROOM(1);
  *sp++ = s->a;
  NEXT(s->next);
L_PUSH_L:
  ROOM(1);
  *sp++ = WORD(LVAR(s->la, s->a));
  NEXT(s->next);
L_LOAD_ADDR_L:
  ROOM(1);
  *sp++ = LVAR(s->la, s->a);
  NEXT(s->next);
L_STORE_V:
  NEED(1);
  --sp;
  PUT_WORD(s->c, *sp);
  NEXT(s->next);
L_STORE_L: {
  NEED(1);
  const std::uint16_t address = LVAR(s->la, s->a);
  if (U(address + 1) <= code_end) [[unlikely]] goto slow;
  --sp;
  PUT_WORD(address, *sp);
  NEXT(s->next);
}
L_MOVE_V:
  ROOM(1);
  PUT_WORD(s->c, WORD(s->a));
  NEXT(s->next);
L_MOVE_K:
  ROOM(1);
  PUT_WORD(s->c, s->a);
  NEXT(s->next);
L_MOVE_L:
  ROOM(1);
  PUT_WORD(s->c, WORD(LVAR(s->la, s->a)));
  NEXT(s->next);
// Address below the value; the value on the stack (S) or pushed by the
// instruction before the store (K, V).
#define KIC_STORE_AT(name, need, value)                     \
  L_STB_##name: {                                           \
    NEED(need);                                             \
    ROOM(2 - (need));                                       \
    const std::uint16_t address = sp[-(need)];              \
    if (address < code_end) [[unlikely]] goto slow;         \
    mem[address] = static_cast<std::uint8_t>(value);        \
    sp -= (need);                                           \
    NEXT(s->next);                                          \
  }                                                         \
  L_STW_##name: {                                           \
    NEED(need);                                             \
    ROOM(2 - (need));                                       \
    const std::uint16_t address = sp[-(need)];              \
    if (U(address + 1) <= code_end) [[unlikely]] goto slow; \
    PUT_WORD(address, value);                               \
    sp -= (need);                                           \
    NEXT(s->next);                                          \
  }
L_ELEM2_V:
  ROOM(2);
  *sp++ = WORD(U(WORD(U(WORD(s->a) + 2 * WORD(s->b))) + 2 * WORD(s->c)));
  NEXT(s->next);
#define KIC_STORE_ELEMENT(name, value)                            \
  L_STB_VV_##name: {                                              \
    ROOM(2);                                                      \
    const std::uint16_t address = U(WORD(s->a) + WORD(s->b));     \
    if (address < code_end) [[unlikely]] goto slow;               \
    mem[address] = static_cast<std::uint8_t>(value);              \
    NEXT(s->next);                                                \
  }
  KIC_STORE_ELEMENT(K, s->c)
  KIC_STORE_ELEMENT(V, WORD(s->c))
#undef KIC_STORE_ELEMENT
  KIC_STORE_AT(S, 2, sp[-1])
  KIC_STORE_AT(K, 1, s->a)
  KIC_STORE_AT(V, 1, WORD(s->a))
#undef KIC_STORE_AT
L_NEG:
  NEED(1);
  sp[-1] = U(-sp[-1]);
  NEXT(s->next);
L_NOT:
  NEED(1);
  sp[-1] = U(~sp[-1]);
  NEXT(s->next);
L_DROP:
  NEED(1);
  --sp;
  NEXT(s->next);
L_DIV:
  NEED(2);
  if (sp[-1] == 0) [[unlikely]] goto slow;
  sp[-2] = U(S(sp[-2]) / S(sp[-1]));
  --sp;
  NEXT(s->next);
L_JUMP:
  NEXT(s->jump);
L_JUMP_FALSE:
  NEED(1);
  --sp;
  NEXT(*sp == 0 ? s->jump : s->next);
L_CASE_TEST:
  NEED(2);
  --sp;
  NEXT(sp[0] != sp[-1] ? s->jump : s->next);
#define KIC_FOR_TEST(name, past)          \
  L_##name: {                             \
    NEED(2);                              \
    const std::int16_t value = S(*--sp);  \
    const std::int16_t limit = S(sp[-1]); \
    if (regs_.for_done || (past)) {       \
      regs_.for_done = false;             \
      --sp;                               \
      NEXT(s->jump);                      \
    }                                     \
    NEXT(s->next);                        \
  }
  KIC_FOR_TEST(FOR_UP_TEST, value > limit)
  KIC_FOR_TEST(FOR_DOWN_TEST, value < limit)
#undef KIC_FOR_TEST
// The step and, its jump back folded in, the test there when that is what
// the target holds: the stepped value then never reaches the stack.
#define KIC_FOR_STEP(name, address_expr, check, done_expr, delta)                          \
  L_##name: {                                                                              \
    NEED(1);                                                                               \
    ROOM(1);                                                                               \
    const std::uint16_t address = (address_expr);                                          \
    check;                                                                                 \
    const std::int16_t limit = S(sp[-1]);                                                  \
    const std::int16_t value = S(WORD(address));                                           \
    const bool done = (done_expr);                                                         \
    const std::uint16_t next = U(value + (delta));                                         \
    PUT_WORD(address, next);                                                               \
    Slot* const test = s->next;                                                            \
    if ((test->op == &&L_FOR_UP_TEST || test->op == &&L_FOR_DOWN_TEST) &&                  \
        (!kLimited || steps_left > s->count)) {                                            \
      if constexpr (kLimited) steps_left -= 1;                                             \
      const bool past = test->op == &&L_FOR_UP_TEST ? S(next) > limit : S(next) < limit; \
      if (done || past) {                                                                  \
        --sp;                                                                              \
        NEXT(test->jump);                                                                  \
      }                                                                                    \
      NEXT(test->next);                                                                    \
    }                                                                                      \
    regs_.for_done = done;                                                                 \
    *sp++ = next;                                                                          \
    NEXT(s->next);                                                                         \
  }
  KIC_FOR_STEP(FOR_UP_STEP_V, s->c, (void)0, value >= limit, 1)
  KIC_FOR_STEP(FOR_DOWN_STEP_V, s->c, (void)0, value <= limit, -1)
  KIC_FOR_STEP(FOR_UP_STEP_L, LVAR(s->la, s->a),
               if (U(address + 1) <= code_end) [[unlikely]] goto slow, value >= limit, 1)
  KIC_FOR_STEP(FOR_DOWN_STEP_L, LVAR(s->la, s->a),
               if (U(address + 1) <= code_end) [[unlikely]] goto slow, value <= limit, -1)
#undef KIC_FOR_STEP
L_CALL: {
  // ARGS and CALL in one, or a CALL that hands over nothing.
  const unsigned n = s->n;
  if (s->count == 1 && regs_.pending_args != 0) [[unlikely]] goto slow;
  NEED(n);
  const std::uint32_t top = regs_.top;
  if (regs_.depth == kMaxCalls || top + 2 * n > kMemorySize) [[unlikely]] goto slow;
  const std::uint8_t level = s->la;
  calls[regs_.depth++] = {s->a, display[level], top,
                          regs_.args_end, level, true};
  sp -= n;
  for (unsigned k = 0; k < n; ++k) PUT_WORD(top + 2 * k, sp[k]);
  display[level] = static_cast<std::uint16_t>(top);
  regs_.args_end = top + 2 * n;
  // The callee's RESERVE, done here when it fits (it always comes first).
  Slot* const callee = s->jump;
  if (callee->op == &&L_RESERVE && top + callee->a <= kMemorySize &&
      (!kLimited || steps_left >= s->count + callee->count)) {
    // The reservation's slot may hold the jump after it as well.
    if constexpr (kLimited) steps_left -= callee->count;
    const std::uint32_t from = top + 2 * n;
    if (top + callee->a > from) std::memset(mem + from, 0, top + callee->a - from);
    regs_.top = top + callee->a;
    NEXT(callee->next);
  }
  NEXT(callee);
}
L_CALL_FRAMELESS:
  if (regs_.depth == kMaxCalls) [[unlikely]] goto slow;
  calls[regs_.depth++] = {s->a, 0, regs_.top, regs_.args_end, 0, false};
  NEXT(s->jump);
L_RETURN: {
  if (regs_.depth == 0) [[unlikely]] goto slow;
  const Activation& a = calls[--regs_.depth];
  if (a.frame) display[a.level] = a.saved_display;
  regs_.top = a.saved_top;
  regs_.args_end = a.saved_args_end;
  NEXT(slots + a.return_pc);
}
L_RESERVE: {
  const std::uint32_t top = regs_.top;
  const std::uint32_t n = s->a;
  if (top + n > kMemorySize) [[unlikely]] goto slow;
  const std::uint32_t from = std::max(top, regs_.args_end);
  if (top + n > from) std::memset(mem + from, 0, top + n - from);
  regs_.top = top + n;
  NEXT(s->next);
}
L_ROUTINE: {
  const Routine& routine = *static_cast<const Routine*>(s->routine);
  NEED(routine.arguments);
  ROOM(1);
  std::uint16_t value = 0;
  sp -= routine.arguments;
  message = library_.Call(routine, sp, value);
  if (!message.empty()) [[unlikely]] {
    regs_.pc = static_cast<std::uint32_t>(s - slots);
    regs_.sp = static_cast<std::size_t>(sp - stack);
    regs_.steps_left = steps_left - 1;
    Fault(result, static_cast<std::uint32_t>(s - slots), message);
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
  ROOM(1);                                          \
  const std::uint16_t b = KIC_SRC_##r(s->b, s->lb); \
  const std::uint16_t a = sp[-1];                   \
  sp -= 1;
#define KIC_FETCH_X(l, r)                           \
  ROOM(2);                                          \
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
#define KIC_OUT_JZ NEXT(r_ == 0 ? s->jump : s->next);
#define KIC_HANDLER(op, l, r, out)        \
  L_##op##_##l##r##_##out: {               \
    KIC_FETCH_##l##r                       \
    const std::uint16_t r_ = KIC_EXPR_##op; \
    KIC_OUT_##out                          \
  }
  KIC_FUSED(KIC_HANDLER)
#undef KIC_HANDLER

done:
  result.steps = kLimited ? max_steps - regs_.steps_left : 0;
  return result;

#undef TRUTH
#undef S
#undef U
#undef WORD
#undef PUT_WORD
#undef LVAR
#undef NEED
#undef ROOM
#undef DISPATCH
#undef NEXT
}

void Machine::Start(std::uint64_t max_steps) {
  regs_ = Registers{};
  // Above the code, word aligned; no room at all when the code fills memory.
  const std::uint32_t main_base = (code_end_ + 1) & ~1u;
  regs_.display[0] = static_cast<std::uint16_t>(main_base);
  regs_.top = main_base;
  regs_.args_end = main_base;
  regs_.steps_left = max_steps ? max_steps : ~std::uint64_t{0};
  // Word reads at 0xFFFF find the byte of location 0 right behind memory.
  memory_[kMemorySize] = memory_[0];
}

RunResult Machine::ExecuteExact(std::uint64_t max_steps, StepObserver* observer) {
  Start(max_steps);
  slots_.clear();
  RunResult result;
  if (observer == nullptr) {
    while (Step(result, max_steps)) {
    }
  } else {
    for (;;) {
      const std::uint32_t at = regs_.pc;
      const bool more = Step(result, max_steps);
      // The instruction that ends the program is carried out too; one that
      // faults or is not reached is not.
      if (more || result.outcome == Outcome::kReturned || result.outcome == Outcome::kExited)
        observer->Executed(*this, at);
      if (!more) break;
    }
  }
  result.steps = max_steps ? max_steps - regs_.steps_left : 0;
  return result;
}

RunResult Machine::Run(const RunOptions& options) {
  RunResult result = options.observer    ? ExecuteExact(options.max_steps, options.observer)
                     : options.exact       ? ExecuteExact(options.max_steps)
                     : options.max_steps ? Execute<true>(options.max_steps)
                                         : Execute<false>(0);
  library_.Flush();  // a failure here shows in the console's write_error
  return result;
}

}  // namespace kic
