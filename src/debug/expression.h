// A debugger's expressions: "print EXPR" and "set var NAME := EXPR" over the
// names visible at a code location, with the language's own operators,
// precedence, 16-bit wrap and truth values (-1 and 0). Memory, frames and
// ports are reached through Target, so that a test can use a fake memory.
//
// Every name means what the compiled code there would make of it; what the
// code would do by calling (procedures, functions, library routines) and
// what it would place in the code (strings, tables) is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "debug/debug_info.h"

namespace kova::debug {

// The stopped program, as the selected frame sees it.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::uint8_t ReadByte(std::uint16_t address) = 0;
  virtual void WriteByte(std::uint16_t address, std::uint8_t value) = 0;
  // Low byte first, the address wrapping round the top of memory.
  virtual std::uint16_t ReadWord(std::uint16_t address);
  virtual void WriteWord(std::uint16_t address, std::uint16_t value);
  virtual std::int16_t ReadPort(std::uint16_t port) = 0;
  virtual void WritePort(std::uint16_t port, std::int16_t value) = 0;
  // display[level] while the selected frame's code runs; nullopt when no
  // activation of a block at that level is there.
  virtual std::optional<std::uint16_t> FrameBase(int level) = 0;
};

struct Scope {
  const DebugInfo& info;
  std::uint16_t location;  // where the selected frame stands
  Target& target;
};

struct Evaluation {
  bool ok = false;
  std::int16_t value = 0;
  std::string error;  // when !ok: one line for the user
  // Set when the whole expression is a declared array's name: print shows
  // its elements (value is still the word the variable holds).
  const Symbol* array = nullptr;
};

// Nesting of parentheses, signs and "not" past this is refused.
inline constexpr int kMaxExpressionDepth = 256;

Evaluation Evaluate(std::string_view text, const Scope& scope);
// `target := value` (or `get`) where target is a variable, an element
// NAME(i, ...) or por(P). The value is the one that reads back: a byte
// element keeps the low 8 bits.
Evaluation Assign(std::string_view text, const Scope& scope);

enum class Format : std::uint8_t {
  kNatural,   // signed decimal
  kHex,       // /x: $1F, the 16-bit pattern
  kChar,      // /c: 65 ^A
  kDecimal,   // /d: signed decimal
  kUnsigned,  // /u: 0 to 65535
};
// The letter after "/"; nullopt for one that is none of x, c, d, u.
std::optional<Format> FormatLetter(char letter);
std::string FormatValue(std::int16_t value, Format format);

// An array's elements at most; more are shown as "...".
inline constexpr int kMaxPrintedElements = 200;

struct Printed {
  bool ok = false;
  std::string text;  // the value, or the error
};
// What "print/F EXPR" shows: one value, or "(e0, e1, ...)" for a declared
// array, an array of rows as "((...), (...))".
Printed Print(std::string_view text, const Scope& scope, Format format = Format::kNatural);

}  // namespace kova::debug
