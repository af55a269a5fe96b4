// Every KIC instruction, once: number, name and operand layout. The emitter,
// the loader, the machine and the disassembler read this one list, so a new
// opcode is one line here.
//
// X(number, name, format): format is the operand layout the compiler writes
// (the FMT_ constants below); the size follows from it. Opcode 11 is written
// with format 3 for numbers and with format 7 for code locations; both load
// two bytes. Opcode 1 also has a one-byte form, 0x80 + offset / 2, for level 0.
#pragma once

#include <cstdint>

#define KIC_OPCODES(X)          \
  X(0, END, 0)                  \
  X(1, LOAD, 10)                \
  X(2, LOAD_BYTE_ELEM, 0)       \
  X(3, STORE, 10)               \
  X(4, STORE_BYTE_AT, 0)        \
  X(5, CALL, 15)                \
  X(6, RETURN, 0)               \
  X(7, JUMP, 7)                 \
  X(8, JUMP_FALSE, 7)           \
  X(9, RESERVE, 3)              \
  X(10, ARGS, 2)                \
  X(11, CONST, 3)               \
  X(12, INTRINSIC, 2)           \
  X(13, ADD, 0)                 \
  X(14, SUB, 0)                 \
  X(15, MUL, 0)                 \
  X(16, DIV, 0)                 \
  X(17, NEG, 0)                 \
  X(18, EQ, 0)                  \
  X(19, NE, 0)                  \
  X(20, GE, 0)                  \
  X(21, GT, 0)                  \
  X(22, LE, 0)                  \
  X(23, LT, 0)                  \
  X(24, FOR_UP_TEST, 7)         \
  X(25, FOR_UP_STEP, 10)        \
  X(26, OR, 0)                  \
  X(27, AND, 0)                 \
  X(28, NOT, 0)                 \
  X(29, XOR, 0)                 \
  X(30, WORD_ELEM_ADDR, 0)      \
  X(31, STORE_WORD_AT, 0)       \
  X(32, LOAD_WORD_ELEM, 0)      \
  X(33, LOAD_ADDR, 10)          \
  X(36, CONST_SHORT, 2)         \
  X(37, CASE_TEST, 7)           \
  X(38, CALL_FRAMELESS, 7)      \
  X(39, RETURN_FRAMELESS, 0)    \
  X(40, DROP, 0)                \
  X(41, EXTERNAL, 3)            \
  X(60, ARRAY_SETUP, 0)         \
  X(61, ASR, 0)                 \
  X(62, SHL, 0)                 \
  X(63, SHR, 0)                 \
  X(73, FOR_DOWN_TEST, 7)       \
  X(74, FOR_DOWN_STEP, 10)

namespace kova {

enum Opcode : int {
#define KIC_OPCODE_ENUM(number, name, format) OP_##name = number,
  KIC_OPCODES(KIC_OPCODE_ENUM)
#undef KIC_OPCODE_ENUM
};

// The operand formats. A format is a set of flags, except FMT_LEVEL_WORD,
// which is a value of its own (level byte, then a two-byte value).
enum Format : int {
  FMT_NONE = 0,
  FMT_HIGH = 1,
  FMT_LOW = 2,
  FMT_WORD = 3,
  FMT_ADDR = 4,
  FMT_LEVEL = 8,
  FMT_LOC = 7,
  FMT_LEVEL_WORD = 10,
  FMT_LEVEL_LOC = 15,
};

// How the operands of each format follow the opcode in the code text: a
// level byte where the format has one, then its value. The emitter writes by
// this table.
enum class OperandValue : std::uint8_t {
  kNone,
  kLow,       // the value's low byte
  kHigh,      // its high byte
  kWord,      // both bytes, low byte first
  kLocation,  // a code location: "*" and the word, most significant digit first
};

struct OperandLayout {
  bool level = false;
  OperandValue value = OperandValue::kNone;
  int size = 1;  // code bytes, opcode included
};

// A format's layout from its flags: FMT_ADDR makes the value a location;
// FMT_LEVEL_WORD, a value of its own, is a level byte and a word; otherwise
// FMT_LOW and FMT_HIGH name the bytes, low first.
constexpr OperandLayout LayoutOfFlags(int format) {
  OperandLayout layout;
  layout.level = (format & FMT_LEVEL) != 0;
  if (format & FMT_ADDR) layout.value = OperandValue::kLocation;
  else if (format == FMT_LEVEL_WORD || (format & FMT_WORD) == FMT_WORD) layout.value = OperandValue::kWord;
  else if (format & FMT_LOW) layout.value = OperandValue::kLow;
  else if (format & FMT_HIGH) layout.value = OperandValue::kHigh;
  const bool oneByte = layout.value == OperandValue::kLow || layout.value == OperandValue::kHigh;
  const int valueBytes = layout.value == OperandValue::kNone ? 0 : oneByte ? 1 : 2;
  layout.size = 1 + (layout.level ? 1 : 0) + valueBytes;
  return layout;
}

// Every format is below this: four flags.
inline constexpr int kFormatCount = 16;

inline constexpr auto kFormatLayouts = [] {
  struct Layouts {
    OperandLayout row[kFormatCount];
    constexpr const OperandLayout& operator[](int format) const { return row[format]; }
  } layouts{};
  for (int format = 0; format < kFormatCount; ++format) layouts.row[format] = LayoutOfFlags(format);
  return layouts;
}();

// Number of code bytes an instruction of this format takes (opcode included).
constexpr int FormatSize(int format) { return kFormatLayouts[format].size; }
static_assert(FormatSize(FMT_NONE) == 1 && FormatSize(FMT_LOW) == 2 && FormatSize(FMT_WORD) == 3 &&
              FormatSize(FMT_LOC) == 3 && FormatSize(FMT_LEVEL_WORD) == 4 && FormatSize(FMT_LEVEL_LOC) == 4);

struct OpcodeInfo {
  int number;
  const char* name;
  int format;
  int size;  // code bytes, opcode included
};

inline constexpr OpcodeInfo kOpcodeTable[] = {
#define KIC_OPCODE_ROW(number, name, format) {number, #name, format, FormatSize(format)},
    KIC_OPCODES(KIC_OPCODE_ROW)
#undef KIC_OPCODE_ROW
};

// Every opcode byte is below 0x80; the bytes from 0x80 up are the one-byte
// form of opcode 1.
inline constexpr int kShortLoad = 0x80;

// The row for each byte below kShortLoad, nullptr where there is no opcode.
inline constexpr auto kOpcodeByNumber = [] {
  struct Rows {
    const OpcodeInfo* row[kShortLoad] = {};
  } rows;
  for (const OpcodeInfo& info : kOpcodeTable) rows.row[info.number] = &info;
  return rows;
}();

// The row of the table for an opcode byte, or nullptr.
constexpr const OpcodeInfo* FindOpcode(int number) {
  return number >= 0 && number < kShortLoad ? kOpcodeByNumber.row[number] : nullptr;
}

}  // namespace kova
