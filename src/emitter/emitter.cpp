// The KIC writer. Emit, FixUp and AddressRecord each have a reference form,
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

// The reference steps, one character at a time; the reference path writes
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
  if (c.Reference) [[unlikely]]
    return ReferenceAddressRecord(c, at);
  Text text;
  text.Address(at);
  WriteCodeText(c, text.bytes, text.length);
}

// An observer to tell, the reference path, or a block that could end inside
// the instruction: kept out of Emit, which stays small in the common case.
// Whether Emit may write straight into the buffer is decided here again each
// time it comes this way.
void EmitOtherwise(Context& c, int opcode, int level, int value, int format, std::int64_t origin) {
  const bool straight = c.Observer == nullptr && !c.Reference;
  c.EmitLimit = straight ? c.OutLimit - kLongestInstruction : 0;
  if (c.Observer != nullptr) c.Observer->Instruction(c.Loc, origin);
  if (c.Reference) return ReferenceEmit(c, opcode, level, value, format);
  if (!CodeFits(c, kLongestInstruction))
    return EmitNearBlockEnd(c, opcode, level, value, format);
  EmitInBuffer(c, opcode, level, value, format);
}

void FixUp(Context& c, std::uint16_t at) {
  if (c.Reference) [[unlikely]]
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
