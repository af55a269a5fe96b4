// Emit, EmitConst and FixUp: each instruction or record is put together as
// text and handed to the code device in one piece.
#include "emitter/emitter.h"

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

}  // namespace

void AddressRecord(Context& c, std::uint16_t at) {
  Text text;
  text.Address(at);
  WriteCodeText(c, text.bytes, text.length);
}

void Emit(Context& c, int opcode, int level, int value, int format, std::int64_t origin) {
  if (c.Observer != nullptr) [[unlikely]] c.Observer->Instruction(c.Loc, origin);
  // The common one-byte instruction on a running line: no record, no operand.
  if (format == FMT_NONE && opcode != OP_LOAD && c.Loc == c.LineLoc &&
      c.OutLength + 2 < c.OutLimit) {
    std::uint8_t* out = c.OutBuffer + c.OutLength;
    out[0] = static_cast<std::uint8_t>(kHexDigits[(opcode >> 4) & 15]);
    out[1] = static_cast<std::uint8_t>(kHexDigits[opcode & 15]);
    c.OutLength += 2;
    c.LineLoc = ++c.Loc;
    return;
  }
  Text text;
  if (c.Loc != c.LineLoc) text.Address(c.Loc);
  // The one-byte load names a word by half its offset, so only even offsets
  // can use it; an odd one would load the word below.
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

void EmitConst(Context& c, Word v, std::int64_t origin) {
  if (v > -128 && v < 128) Emit(c, OP_CONST_SHORT, 0, v, FMT_LOW, origin);
  else Emit(c, OP_CONST, 0, v, FMT_WORD, origin);
}

void FixUp(Context& c, std::uint16_t at) {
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
