// The KIC writer. Emit, FixUp and AddressRecord each have the design's form,
// one character at a time through the device, beside the fast form that the
// reference path is checked against.
#include "emitter/emitter.h"

#include <cstring>

namespace kova {

namespace {

// An instruction's text is put together here and written in one piece.
struct Text {
  char bytes[24];
  int length = 0;
  void Char(int ch) { bytes[length++] = static_cast<char>(ch); }
  void Byte(int n) {
    Char(kHexDigits[(n >> 4) & 15]);
    Char(kHexDigits[n & 15]);
  }
  void Word(int w) {
    Byte(w >> 8);
    Byte(w);
  }
  void Address(std::uint16_t at) {
    Char(13);
    Char(10);
    Char(';');
    Word(at);
  }
};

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
constexpr HexPairs kHexPairs = MakeHexPairs();

inline std::uint8_t* PutByte(std::uint8_t* out, int n) {
  std::memcpy(out, kHexPairs.pair[n & 255], 2);
  return out + 2;
}
inline std::uint8_t* PutWord(std::uint8_t* out, int w) {
  out = PutByte(out, w >> 8);
  return PutByte(out, w);
}

// The longest text of one instruction: an address record, then opcode,
// level and "*" with a location.
constexpr int kLongestInstruction = 7 + 2 + 2 + 5;

// The design's steps one character at a time; the reference path writes
// through these, and the fast forms below must write the same bytes.
void ReferenceAddressRecord(Context& c, std::uint16_t at) {
  WriteNewline(c, c.CodeDev);
  WriteChar(c, c.CodeDev, ';');
  HexWord(c, at);
}

void ReferenceEmit(Context& c, int opcode, int level, int value, int format) {
  // 1. A line break and an address record where the line does not run on.
  if (c.Loc != c.LineLoc) ReferenceAddressRecord(c, c.Loc);
  // 2. The one-byte load, for even offsets only: it names a word by half its
  // offset, so an odd one would load the word below.
  if (opcode == OP_LOAD && level == 0 && value >= 0 && value <= 255 && value % 2 == 0) {
    HexByte(c, 0x80 + value / 2);
    c.Loc += 1;
  } else {
    // 3. The opcode, and the level where the format has one.
    HexByte(c, opcode);
    c.Loc += 1;
    if (format & FMT_LEVEL) {
      HexByte(c, level);
      c.Loc += 1;
    }
    if (format & FMT_ADDR) {
      // 4. A location reference, most significant digit first.
      WriteChar(c, c.CodeDev, '*');
      HexWord(c, value);
      c.Loc += 2;
    } else if (format == FMT_LEVEL_WORD) {
      // 5. A frame offset, low byte first; or the low and high bytes the
      // format names.
      HexByte(c, value);
      HexByte(c, value >> 8);
      c.Loc += 2;
    } else {
      if (format & FMT_LOW) {
        HexByte(c, value);
        c.Loc += 1;
      }
      if (format & FMT_HIGH) {
        HexByte(c, value >> 8);
        c.Loc += 1;
      }
    }
  }
  // 6.
  c.LineLoc = c.Loc;
}

void ReferenceFixUp(Context& c, std::uint16_t at) {
  WriteNewline(c, c.CodeDev);
  if (c.Loc != c.LineLoc) {
    WriteChar(c, c.CodeDev, ';');
    HexWord(c, c.Loc);
    c.LineLoc = c.Loc;
    WriteNewline(c, c.CodeDev);
  }
  WriteChar(c, c.CodeDev, '^');
  HexWord(c, static_cast<std::uint16_t>(at + 1));
}

// Near the end of the buffer, where a block may end inside the text: the
// text is put together first and written through the block logic.
[[gnu::noinline]] void EmitNearBlockEnd(Context& c, int opcode, int level, int value, int format) {
  Text text;
  if (c.Loc != c.LineLoc) text.Address(c.Loc);
  if (opcode == OP_LOAD && level == 0 && value >= 0 && value <= 254 && value % 2 == 0) {
    text.Byte(0x80 + value / 2);
    c.Loc += 1;
  } else {
    text.Byte(opcode);
    c.Loc += 1;
    if (format & FMT_LEVEL) {
      text.Byte(level);
      c.Loc += 1;
    }
    if (format & FMT_ADDR) {
      text.Char('*');
      text.Word(value);
      c.Loc += 2;
    } else if (format == FMT_LEVEL_WORD) {
      text.Byte(value);
      text.Byte(value >> 8);
      c.Loc += 2;
    } else {
      if (format & FMT_LOW) {
        text.Byte(value);
        c.Loc += 1;
      }
      if (format & FMT_HIGH) {
        text.Byte(value >> 8);
        c.Loc += 1;
      }
    }
  }
  WriteCodeText(c, text.bytes, text.length);
  c.LineLoc = c.Loc;
}

}  // namespace

void AddressRecord(Context& c, std::uint16_t at) {
  if (c.ReferenceEmitter) [[unlikely]]
    return ReferenceAddressRecord(c, at);
  Text text;
  text.Address(at);
  WriteCodeText(c, text.bytes, text.length);
}

namespace {

// The whole instruction goes straight into the output buffer, two hex digits
// per table entry; the buffer has room for it before the block's end.
inline void EmitInBuffer(Context& c, int opcode, int level, int value, int format) {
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

// An observer to tell, the reference path, or a block that could end inside
// the instruction: kept out of Emit, which stays a leaf in the common case.
[[gnu::noinline]] void EmitOtherwise(Context& c, int opcode, int level, int value, int format,
                                     std::int64_t origin) {
  if (c.Observer != nullptr) c.Observer->Instruction(c.Loc, origin);
  if (c.ReferenceEmitter) return ReferenceEmit(c, opcode, level, value, format);
  if (!CodeFits(c, kLongestInstruction))
    return EmitNearBlockEnd(c, opcode, level, value, format);
  EmitInBuffer(c, opcode, level, value, format);
}

}  // namespace

void Emit(Context& c, int opcode, int level, int value, int format, std::int64_t origin) {
  if (c.Observer != nullptr || c.ReferenceEmitter ||
      !CodeFits(c, kLongestInstruction)) [[unlikely]]
    return EmitOtherwise(c, opcode, level, value, format, origin);
  EmitInBuffer(c, opcode, level, value, format);
}

void EmitConst(Context& c, Word v, std::int64_t origin) {
  if (v > -128 && v < 128) Emit(c, OP_CONST_SHORT, 0, v, FMT_LOW, origin);
  else Emit(c, OP_CONST, 0, v, FMT_WORD, origin);
}

void FixUp(Context& c, std::uint16_t at) {
  if (c.ReferenceEmitter) [[unlikely]]
    return ReferenceFixUp(c, at);
  Text text;
  if (c.Loc != c.LineLoc) {
    text.Address(c.Loc);
    c.LineLoc = c.Loc;
  }
  text.Char(13);
  text.Char(10);
  text.Char('^');
  text.Word(static_cast<std::uint16_t>(at + 1));
  WriteCodeText(c, text.bytes, text.length);
}

}  // namespace kova
