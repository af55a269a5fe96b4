// The KIC writer: instructions go out as hex text the moment they are made;
// forward jumps are completed by fix-up records that the file's reader applies.
#pragma once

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

// `origin` is the source offset of the token that the instruction stands
// for, told to the observer (emitter/observer.h) and to nothing else.
void Emit(Context& c, int opcode, int level, int value, int format,
          std::int64_t origin = kNoOrigin);
void EmitConst(Context& c, Word v, std::int64_t origin = kNoOrigin);
void FixUp(Context& c, std::uint16_t at);

}  // namespace kova
