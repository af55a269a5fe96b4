#include "emitter/emitter.h"

namespace kova {

void AddressRecord(Context& c, std::uint16_t at) {
  WriteNewline(c, c.CodeDev);
  WriteChar(c, c.CodeDev, ';');
  HexWord(c, at);
}

void Emit(Context& c, int opcode, int level, int value, int format) {
  if (c.Loc != c.LineLoc) AddressRecord(c, c.Loc);
  // The one-byte load names a word by half its offset, so only even offsets
  // can use it; an odd one would load the word below.
  if (opcode == OP_LOAD && level == 0 && value >= 0 && value <= 254 && value % 2 == 0) {
    HexByte(c, 0x80 + value / 2);
    c.Loc += 1;
  } else {
    HexByte(c, opcode);
    c.Loc += 1;
    if (format & FMT_LEVEL) {
      HexByte(c, level);
      c.Loc += 1;
    }
    if (format & FMT_ADDR) {
      WriteChar(c, c.CodeDev, '*');
      HexWord(c, value);
      c.Loc += 2;
    } else if (format == FMT_LEVEL_WORD) {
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
  c.LineLoc = c.Loc;
}

void EmitConst(Context& c, Word v) {
  if (v > -128 && v < 128) Emit(c, OP_CONST_SHORT, 0, v, FMT_LOW);
  else Emit(c, OP_CONST, 0, v, FMT_WORD);
}

void FixUp(Context& c, std::uint16_t at) {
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

}  // namespace kova
