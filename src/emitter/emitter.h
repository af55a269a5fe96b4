// The KIC writer: instructions go out as hex text the moment they are made;
// forward jumps are completed by fix-up records that the file's reader applies.
// The layout of each record is the code format's (format/format.h).
#pragma once

#include <cstring>

#include "context.h"
#include "devices/io.h"
#include "format/format.h"

namespace kova {

// The code device is the file device's output side throughout a run.
inline void HexDigit(Context& c, int d) { WriteCode(c, kHexDigits[d & 15]); }

inline void HexByte(Context& c, int n) {
  HexDigit(c, (n & 255) >> 4);
  HexDigit(c, n & 15);
}

inline void HexWord(Context& c, int w) {
  HexByte(c, (w >> 8) & 255);
  HexByte(c, w & 255);
}

// A line break and ";" with the location: the reader continues there.
void AddressRecord(Context& c, std::uint16_t at);

// One encoder writes every record of the code text, each step as the format
// has it, into one of three outputs: straight into the code buffer
// (BlockOut, below), into a text of its own that goes through the block
// logic in one piece, or through the code device one character at a time
// (the reference path; emitter.cpp has both). An output takes a character
// and a byte, the byte as two hex digits.
namespace emit_detail {

// The two hex digits of each byte value, in the order they are written.
struct HexPairs {
  char pair[256][2];
};
constexpr HexPairs MakeHexPairs() {
  HexPairs table{};
  for (int n = 0; n < 256; ++n) {
    table.pair[n][0] = kHexDigits[n >> 4];
    table.pair[n][1] = kHexDigits[n & 15];
  }
  return table;
}
inline constexpr HexPairs kHexPairs = MakeHexPairs();

// Straight into the code buffer, which has room for the whole text.
struct BlockOut {
  std::uint8_t* at;
  void Char(int ch) { *at++ = static_cast<std::uint8_t>(ch); }
  void Byte(int n) {
    std::memcpy(at, kHexPairs.pair[n & 255], 2);
    at += 2;
  }
};

template <class Out>
inline void PutWord(Out& out, int w) {
  out.Byte(w >> 8);
  out.Byte(w);
}

// A line break, then ";" and the location: the reader continues there.
template <class Out>
inline void PutAddressRecord(Out& out, unsigned at) {
  out.Char(13);
  out.Char(10);
  out.Char(kAddressMark);
  PutWord(out, static_cast<int>(at));
}

// One instruction at c.Loc. Inline with Emit: each caller names its format,
// so only that format's steps stay.
template <class Out>
[[gnu::always_inline]] inline void EncodeInstruction(Context& c, Out& out, int opcode, int level,
                                                     int value, int format) {
  // Read first: the output's bytes may alias the context.
  const unsigned loc = c.Loc;
  // 1. A line break and an address record where the line does not run on.
  if (static_cast<std::int32_t>(loc) != c.LineLoc) [[unlikely]]
    PutAddressRecord(out, loc);
  int size;
  if (HasShortLoad(opcode, level, value)) {
    // 2. The one-byte load.
    out.Byte(kShortLoad + value / 2);
    size = 1;
  } else {
    // 3. The opcode, and the level where the format has one.
    const OperandLayout& layout = kFormatLayouts[format & (kFormatCount - 1)];
    out.Byte(opcode);
    if (layout.level) out.Byte(level);
    switch (layout.value) {
      case OperandValue::kNone:
        break;
      case OperandValue::kLocation:
        // 4. A location reference, most significant digit first.
        out.Char(kLocationMark);
        PutWord(out, value);
        break;
      case OperandValue::kWord:
        // 5. A word (a frame offset, a number), low byte first; or the one
        // byte the format names.
        out.Byte(value);
        out.Byte(value >> 8);
        break;
      case OperandValue::kLow:
        out.Byte(value);
        break;
      case OperandValue::kHigh:
        out.Byte(value >> 8);
        break;
    }
    size = layout.size;
  }
  // 6. The next instruction runs on in the same line.
  c.Loc = static_cast<std::uint16_t>(loc + static_cast<unsigned>(size));
  c.LineLoc = c.Loc;
}

}  // namespace emit_detail

// The longest text of one instruction: an address record, then opcode,
// level and "*" with a location.
inline constexpr int kLongestInstruction = 7 + 2 + 2 + 5;

// The whole instruction goes straight into the output buffer, two hex digits
// per byte; the buffer has room for it before the block's end.
[[gnu::always_inline]] inline void EmitInBuffer(Context& c, int opcode, int level, int value,
                                                int format) {
  std::uint8_t* const start = CodeAhead(c);
  emit_detail::BlockOut out{start};
  emit_detail::EncodeInstruction(c, out, opcode, level, value, format);
  CodeWritten(c, static_cast<int>(out.at - start));
}

// The rest of Emit: an observer, the reference emitter, the end of a block.
void EmitOtherwise(Context& c, int opcode, int level, int value, int format, std::int64_t origin);

// `origin` is the source offset of the token that the instruction stands
// for, told to the observer (compile_observer.h) and to nothing else.
[[gnu::always_inline]] inline void Emit(Context& c, int opcode, int level, int value, int format,
                                        std::int64_t origin = kNoOrigin) {
  if (c.OutLength >= c.EmitLimit) [[unlikely]]
    return EmitOtherwise(c, opcode, level, value, format, origin);
  EmitInBuffer(c, opcode, level, value, format);
}

inline void EmitConst(Context& c, Word v, std::int64_t origin = kNoOrigin) {
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->Constant(c.Loc, v);
  if (v > -128 && v < 128) Emit(c, OP_CONST_SHORT, 0, v, FMT_LOW, origin);
  else Emit(c, OP_CONST, 0, v, FMT_WORD, origin);
}
void FixUp(Context& c, std::uint16_t at);

}  // namespace kova
