// Any bytes as a code file: the loader accepts or refuses, never crashes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kic/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kic::LoadResult result = kic::Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result.ok && result.error.empty()) std::abort();
  return 0;
}
