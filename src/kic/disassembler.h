// Lists a loaded image one instruction a line.
#pragma once

#include <cstdint>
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

// The mnemonic and operands of the one instruction at `location` of
// `memory` (the image's, or a running machine's copy), as the listing
// shows them; "DATA" for a byte that is no instruction.
std::string DescribeInstruction(const Image& image, const std::uint8_t* memory,
                                std::uint32_t location);

}  // namespace kic
