// The KIC writer's records out of line: an instruction near a block's end or
// on the reference path, fix-ups and address records. Each is put together
// by the one encoder of emitter.h, into a text written in one piece, or on
// the reference path through the code device one character at a time.
#include "emitter/emitter.h"

namespace kova {

namespace {

using emit_detail::PutAddressRecord;
using emit_detail::PutWord;

// A record's text, put together here and written through the block logic in
// one piece, where a block may end inside it.
struct TextOut {
  char bytes[24];
  int length = 0;
  void Char(int ch) { bytes[length++] = static_cast<char>(ch); }
  void Byte(int n) {
    Char(kHexDigits[(n >> 4) & 15]);
    Char(kHexDigits[n & 15]);
  }
};

// The reference path's output: every character through the code device as
// it is made, each block written as it fills.
struct DeviceOut {
  Context& c;
  void Char(int ch) { WriteChar(c, c.CodeDev, ch); }
  void Byte(int n) { HexByte(c, n); }
};

// Writes the record `encode` puts out, through the device on the reference
// path, else as one text.
template <class Encode>
void WriteRecord(Context& c, Encode encode) {
  if (c.Reference) [[unlikely]] {
    DeviceOut out{c};
    encode(out);
    return;
  }
  TextOut text;
  encode(text);
  WriteCodeText(c, text.bytes, text.length);
}

// A fix-up: the jump at `at` goes to the current location. Its operand is
// the word after the opcode.
template <class Out>
void EncodeFixUp(Context& c, Out& out, std::uint16_t at) {
  if (c.Loc != c.LineLoc) {
    PutAddressRecord(out, c.Loc);
    c.LineLoc = c.Loc;
  }
  out.Char(13);
  out.Char(10);
  out.Char(kFixUpMark);
  PutWord(out, static_cast<std::uint16_t>(at + 1));
}

}  // namespace

void AddressRecord(Context& c, std::uint16_t at) {
  WriteRecord(c, [&](auto& out) { PutAddressRecord(out, at); });
}

// An observer to tell, the reference path, or a block that could end inside
// the instruction: kept out of Emit, which stays small in the common case.
// Whether Emit may write straight into the buffer is decided here again each
// time it comes this way.
void EmitOtherwise(Context& c, int opcode, int level, int value, int format, std::int64_t origin) {
  const bool straight = c.Observer == nullptr && !c.Reference;
  c.EmitLimit = straight ? c.OutLimit - kLongestInstruction : 0;
  if (c.Observer != nullptr) c.Observer->Instruction(c.Loc, origin);
  if (c.Reference || !CodeFits(c, kLongestInstruction))
    return WriteRecord(c, [&](auto& out) {
      emit_detail::EncodeInstruction(c, out, opcode, level, value, format);
    });
  EmitInBuffer(c, opcode, level, value, format);
}

void FixUp(Context& c, std::uint16_t at) {
  WriteRecord(c, [&](auto& out) { EncodeFixUp(c, out, at); });
}

}  // namespace kova
