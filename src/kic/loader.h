// Reads the hex text of a KIC code file into an Image.
#pragma once

#include <string>
#include <string_view>

#include "kic/image.h"

namespace kic {

struct LoadResult {
  bool ok = false;
  Image image;
  // When !ok: one line, "line L, column C: what is wrong".
  std::string error;
};

// Applies the items in file order: bytes, address records (";XXXX" at the
// start of a line), location references ("*XXXX"), fix-up records ("^XXXX"
// at the start of a line) and the end mark "$". A file without "$" is
// refused: it is what a failed compilation leaves behind.
LoadResult Load(std::string_view text);

}  // namespace kic
