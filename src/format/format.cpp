// The parts of the code format that are not inline: numbers as hex text.
#include "format/format.h"

namespace kova {

std::string Hex(std::uint32_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, value >>= 4) text[k] = kHexDigits[value & 15];
  return text;
}

}  // namespace kova
