// A loaded KIC code file: the machine's whole memory with the code at
// location 0, and what the loader learnt about each code location.
#pragma once

#include <cstdint>
#include <vector>

namespace kic {

inline constexpr std::uint32_t kMemorySize = 0x10000;

// Per-location marks left by the loader; the disassembler reads them.
enum Mark : std::uint8_t {
  kMarkWritten = 1,       // some item of the file wrote this byte
  kMarkLocationWord = 2,  // first byte of a word that holds a code location
};

struct Image {
  Image() : memory(kMemorySize, 0), marks(kMemorySize, 0) {}

  std::vector<std::uint8_t> memory;  // kMemorySize bytes, code from 0
  std::vector<std::uint8_t> marks;   // kMemorySize entries of Mark bits
  // One past the highest location any item wrote: the code occupies
  // [0, codeEnd), frames begin above it.
  std::uint32_t codeEnd = 0;
};

}  // namespace kic
