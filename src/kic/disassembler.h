// Lists a loaded image one instruction a line.
#pragma once

#include <string>

#include "kic/image.h"

namespace kic {

// Each line: location, the bytes, the mnemonic and its operands. The bytes
// a jump leads over to an instruction that loads their address (inline
// strings and tables) are listed as data, as are bytes that are no opcode.
std::string Disassemble(const Image& image);

}  // namespace kic
