// Lists a loaded image one instruction a line.
#pragma once

#include <string>

#include "format/source_map.h"
#include "kic/image.h"

namespace kic {

// Each line: location, the bytes, the mnemonic and its operands. The bytes
// a jump leads over to an instruction that loads their address (inline
// strings and tables) are listed as data, as are bytes that are no opcode.
//
// With a source map, each run of instructions that comes from one source
// line is preceded by that line ("; 12: text"), and each procedure's and
// function's code by its name as a label.
std::string Disassemble(const Image& image, const kova::SourceMap* map = nullptr);

}  // namespace kic
