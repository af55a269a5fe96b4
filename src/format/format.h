// The KIC code format in one place: the opcode table, the decoding of one
// instruction in memory, and the hex digits of the code text. The compiler
// writes by it; the loader, the machine and the disassembler read by it.
#pragma once

#include <cstdint>
#include <string>

#include "format/opcodes.h"

namespace kova {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The marks of the code text besides hex digits and line breaks.
inline constexpr char kAddressMark = ';';   // ";XXXX" at a line's start: the line's bytes go from XXXX on
inline constexpr char kLocationMark = '*';  // "*XXXX": a code location, stored low byte first
inline constexpr char kFixUpMark = '^';     // "^XXXX" at a line's start: the word at XXXX becomes the position
inline constexpr char kEndMark = '$';       // the code is complete
inline constexpr char kEndOfFile = 26;      // the last byte the compiler writes, after the end mark

// Opcode 1's one-byte form, kShortLoad + offset / 2: for level 0 and an even
// offset below 256 only, since half an odd offset would name the word below.
constexpr bool HasShortLoad(int opcode, int level, int value) {
  return opcode == OP_LOAD && level == 0 && value >= 0 && value <= 255 && value % 2 == 0;
}

// The value of an upper-case hex digit, or -1: the code text has no others.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `value` as `digits` hex digits, most significant first.
std::string Hex(std::uint32_t value, int digits);

// One instruction as it lies in memory.
struct Instruction {
  enum Status : std::uint8_t {
    kOk,
    kUnknown,  // the byte is no opcode
    kCut,      // the opcode's operands run past the end of the code
  };
  Status status = kUnknown;
  int opcode = 0;                    // OP_LOAD for the one-byte form
  const OpcodeInfo* info = nullptr;  // nullptr for an unknown byte
  std::uint32_t size = 1;            // code bytes, opcode included
  std::uint8_t level = 0;            // formats 10 and 15
  std::uint16_t operand = 0;         // the byte or word operand; a one-byte load's offset
  bool Ok() const { return status == kOk; }
  bool ShortLoad() const { return opcode == OP_LOAD && size == 1; }
};

// Decodes the instruction at `location` of a 65536-byte memory whose code
// ends before `end`. Operand words are stored low byte first, whatever order
// the text gave them in; operand bytes wrap round the top of memory.
constexpr Instruction DecodeAt(const std::uint8_t* memory, std::uint32_t location,
                               std::uint32_t end) {
  auto byte = [&](std::uint32_t k) -> std::uint16_t { return memory[(location + k) & 0xFFFF]; };
  Instruction in;
  const std::uint8_t op = memory[location & 0xFFFF];
  if (op >= kShortLoad) {
    in.status = location < end ? Instruction::kOk : Instruction::kCut;
    in.opcode = OP_LOAD;
    in.info = FindOpcode(OP_LOAD);
    in.operand = static_cast<std::uint16_t>((op - kShortLoad) * 2);
    return in;
  }
  in.info = FindOpcode(op);
  if (!in.info) return in;
  in.opcode = op;
  in.size = static_cast<std::uint32_t>(in.info->size);
  in.status = location + in.size <= end ? Instruction::kOk : Instruction::kCut;
  switch (in.info->format) {
    case FMT_LOW:
      in.operand = byte(1);
      break;
    case FMT_WORD:
    case FMT_LOC:
      in.operand = static_cast<std::uint16_t>(byte(1) | byte(2) << 8);
      break;
    case FMT_LEVEL_WORD:
    case FMT_LEVEL_LOC:
      in.level = static_cast<std::uint8_t>(byte(1));
      in.operand = static_cast<std::uint16_t>(byte(2) | byte(3) << 8);
      break;
    default:
      break;
  }
  return in;
}

}  // namespace kova
