// Any bytes as a code file, loaded and listed: the lister reads nothing
// outside the image, and its lines go up in location, one for each location
// where an instruction, data or a stretch nothing wrote begins.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kic/disassembler.h"
#include "kic/loader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kic::LoadResult loaded =
      kic::Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!loaded.ok) return 0;
  const std::string listing = kic::Disassemble(loaded.image);
  Check(listing.empty() == (loaded.image.codeEnd == 0));
  long previous = -1;
  for (std::size_t at = 0; at < listing.size();) {
    const std::size_t end = listing.find('\n', at);
    Check(end != std::string::npos && end >= at + 4);
    long location = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = HexDigit(listing[k]);
      Check(d >= 0);
      location = location * 16 + d;
    }
    Check(location > previous && location < static_cast<long>(loaded.image.codeEnd));
    previous = location;
    at = end + 1;
  }
  return 0;
}
