// Reads the hex text of a KIC code file into an Image.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kic/image.h"

namespace kic {

struct LoadResult {
  bool ok = false;
  Image image;
  // When !ok: one line, "line L, column C: what is wrong"; or, when reading
  // the file failed, the errno value of the failure (error is then empty).
  std::string error;
  int readError = 0;
};

// Applies the items in file order: bytes, address records (";XXXX" at the
// start of a line), location references ("*XXXX"), fix-up records ("^XXXX"
// at the start of a line) and the end mark "$". A file without "$" is
// refused: it is what a failed compilation leaves behind.
LoadResult Load(std::string_view text);

inline constexpr std::size_t kLoadPieceBytes = 0x10000;

// The same, reading the text from `fd` in pieces of `pieceBytes`: the memory
// taken is that of one image, whatever the size of the file. Reading stops at
// the end of the file's text (the byte 26 after "$").
LoadResult LoadFrom(int fd, std::size_t pieceBytes = kLoadPieceBytes);

}  // namespace kic
