// The KIC writer: instructions go out as hex text the moment they are made;
// forward jumps are completed by fix-up records that the file's reader applies.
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

inline std::uint8_t* PutByte(std::uint8_t* out, int n) {
  std::memcpy(out, kHexPairs.pair[n & 255], 2);
  return out + 2;
}
inline std::uint8_t* PutWord(std::uint8_t* out, int w) {
  out = PutByte(out, w >> 8);
  return PutByte(out, w);
}

}  // namespace emit_detail

// The longest text of one instruction: an address record, then opcode,
// level and "*" with a location.
inline constexpr int kLongestInstruction = 7 + 2 + 2 + 5;

// The whole instruction goes straight into the output buffer, two hex digits
// per table entry; the buffer has room for it before the block's end. Inline
// with Emit: each caller names its format, so only that format's steps stay.
[[gnu::always_inline]] inline void EmitInBuffer(Context& c, int opcode, int level, int value,
                                                int format) {
  using emit_detail::PutByte;
  using emit_detail::PutWord;
  std::uint8_t* const start = CodeAhead(c);
  std::uint8_t* out = start;
  unsigned loc = c.Loc;
  if (static_cast<std::int32_t>(loc) != c.LineLoc) [[unlikely]] {
    out[0] = 13;
    out[1] = 10;
    out[2] = ';';
    out = PutWord(out + 3, static_cast<int>(loc));
  }
  if (opcode == OP_LOAD && level == 0 && static_cast<unsigned>(value) <= 254 && value % 2 == 0) {
    out = PutByte(out, 0x80 + value / 2);
    loc += 1;
  } else {
    out = PutByte(out, opcode);
    switch (format) {
      case FMT_NONE:
        loc += 1;
        break;
      case FMT_LOW:
        out = PutByte(out, value);
        loc += 2;
        break;
      case FMT_WORD:
        out = PutByte(out, value);
        out = PutByte(out, value >> 8);
        loc += 3;
        break;
      case FMT_LOC:
        *out++ = '*';
        out = PutWord(out, value);
        loc += 3;
        break;
      case FMT_LEVEL_WORD:
        out = PutByte(out, level);
        out = PutByte(out, value);
        out = PutByte(out, value >> 8);
        loc += 4;
        break;
      case FMT_LEVEL_LOC:
        out = PutByte(out, level);
        *out++ = '*';
        out = PutWord(out, value);
        loc += 4;
        break;
      default:
        // Formats the compiler does not use: the flags one by one.
        loc += 1;
        if (format & FMT_LEVEL) {
          out = PutByte(out, level);
          loc += 1;
        }
        if (format & FMT_ADDR) {
          *out++ = '*';
          out = PutWord(out, value);
          loc += 2;
        } else {
          if (format & FMT_LOW) {
            out = PutByte(out, value);
            loc += 1;
          }
          if (format & FMT_HIGH) {
            out = PutByte(out, value >> 8);
            loc += 1;
          }
        }
    }
  }
  CodeWritten(c, static_cast<int>(out - start));
  c.Loc = static_cast<std::uint16_t>(loc);
  c.LineLoc = c.Loc;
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
  if (v > -128 && v < 128) Emit(c, OP_CONST_SHORT, 0, v, FMT_LOW, origin);
  else Emit(c, OP_CONST, 0, v, FMT_WORD, origin);
}
void FixUp(Context& c, std::uint16_t at);

}  // namespace kova
