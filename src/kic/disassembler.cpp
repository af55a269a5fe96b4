// The lister behind `kic dis`: one line per instruction, decoded by the
// format module, with inline strings and tables shown as data.
#include "kic/disassembler.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "format/format.h"
#include "kic/runtime_library.h"

namespace kic {
namespace {

constexpr std::size_t kBytesWidth = 11;  // four bytes "XX XX XX XX"
constexpr std::size_t kMnemonicWidth = 17;
constexpr std::uint32_t kDataPerLine = 4;

using kova::Hex;

class Lister {
 public:
  // `memory` is the image's own, or a running machine's copy of it.
  Lister(const Image& image, const std::uint8_t* memory, const kova::SourceMap* map)
      : image_(image), mem_(memory), map_(map) {}

  std::string Run() {
    std::uint32_t pc = 0;
    while (pc < image_.codeEnd) {
      if (!(image_.marks[pc] & kMarkWritten)) {
        std::uint32_t end = pc;
        while (end < image_.codeEnd && !(image_.marks[end] & kMarkWritten)) ++end;
        out_ += Hex(pc, 4) + "  (" + std::to_string(end - pc) + " bytes not written)\n";
        pc = end;
        continue;
      }
      if (map_ != nullptr) Annotate(pc);
      pc = Instruction(pc);
    }
    return out_;
  }

 private:
  std::uint16_t Word(std::uint32_t at) const {
    return static_cast<std::uint16_t>(mem_[at & 0xFFFF] | mem_[(at + 1) & 0xFFFF] << 8);
  }
  bool IsLocationWord(std::uint32_t at) const {
    return image_.marks[at & 0xFFFF] & kMarkLocationWord;
  }

  // "LLLL  BB BB BB BB  MNEMONIC         OPERANDS"
  void Line(std::uint32_t at, std::uint32_t size, const std::string& mnemonic,
            const std::string& operands) {
    std::string bytes;
    for (std::uint32_t k = 0; k < size; ++k) {
      if (k != 0) bytes += ' ';
      bytes += Hex(mem_[at + k], 2);
    }
    bytes.resize(kBytesWidth, ' ');
    std::string text = Hex(at, 4) + "  " + bytes + "  " + mnemonic;
    if (!operands.empty()) {
      text.resize(std::max(text.size() + 1, 4 + 2 + kBytesWidth + 2 + kMnemonicWidth), ' ');
      text += operands;
    }
    out_ += text + "\n";
  }

  // A routine's name where its code begins; the source line when the
  // instruction comes from another line than the one before it.
  void Annotate(std::uint32_t pc) {
    for (const kova::SourceRoutine& r : map_->routines) {
      if (r.entry == pc && r.end > r.entry) out_ += "\n" + r.name + ":\n";
    }
    const kova::SourcePlace place = map_->At(pc);
    if (!place.Known() || place.line == line_) return;
    line_ = place.line;
    out_ += "; " + std::to_string(line_) + ": " + std::string(map_->Line(line_)) + "\n";
  }

  static std::string Variable(std::uint8_t level, std::uint16_t offset) {
    return std::to_string(level) + ", " + std::to_string(static_cast<std::int16_t>(offset));
  }

  struct Text {
    std::uint32_t size = 1;  // 0: no instruction, list the byte as data
    std::string mnemonic;
    std::string operands;
    bool jump = false;  // opcode 7, which may lead over inline data
    std::uint16_t target = 0;
  };

 public:
  // The mnemonic and operands of the instruction at pc.
  Text Describe(std::uint32_t pc) const {
    const kova::Instruction in = kova::DecodeAt(mem_, pc, image_.codeEnd);
    Text t;
    if (!in.Ok()) {
      t.size = 0;
      return t;
    }
    if (in.ShortLoad()) {
      t.mnemonic = "LOAD";
      t.operands = Variable(0, in.operand);
      return t;
    }
    const int op = in.opcode;
    const std::uint16_t byte = in.operand;
    const std::uint16_t word = in.operand;
    std::string& operands = t.operands;
    switch (in.info->format) {
      case kova::FMT_LOW:
        if (op == kova::OP_CONST_SHORT) {
          operands = std::to_string(static_cast<std::int8_t>(byte));
        } else if (op == kova::OP_ARGS) {
          operands = std::to_string(byte) + "  (" + std::to_string((byte + 1) / 2) +
                     ((byte + 1) / 2 == 1 ? " word)" : " words)");
        } else {
          operands = std::to_string(byte);
          if (op == kova::OP_INTRINSIC) {
            const Routine* r = byte >= 64 ? FindRoutine(byte - 64) : nullptr;
            operands += "  (#" + std::to_string(byte - 64) + (r ? std::string(" ") + r->name : "") + ")";
          }
        }
        break;
      case kova::FMT_WORD:
        if (IsLocationWord(pc + 1)) {
          operands = Hex(word, 4);
        } else if (op == kova::OP_EXTERNAL) {
          const Routine* r = word < 64 ? FindRoutine(word) : nullptr;
          operands = std::to_string(static_cast<std::int16_t>(word)) +
                     (r ? std::string("  (") + r->name + ")" : "");
        } else {
          operands = std::to_string(op == kova::OP_RESERVE ? word : static_cast<std::int16_t>(word));
        }
        break;
      case kova::FMT_LOC:
        operands = Hex(word, 4);
        break;
      case kova::FMT_LEVEL_WORD:
        operands = Variable(in.level, in.operand);
        break;
      case kova::FMT_LEVEL_LOC:
        operands = std::to_string(in.level) + ", " + Hex(in.operand, 4);
        break;
      default:
        break;
    }
    t.size = in.size;
    t.mnemonic = in.info->name;
    t.jump = op == kova::OP_JUMP;
    t.target = word;
    return t;
  }

 private:
  // Lists the instruction at pc and returns the location after it (after
  // the data it jumps over, for an inline string or table).
  std::uint32_t Instruction(std::uint32_t pc) {
    const Text t = Describe(pc);
    if (t.size == 0) {
      Data(pc, pc + 1);
      return pc + 1;
    }
    Line(pc, t.size, t.mnemonic, t.operands);
    if (t.jump) {
      const std::uint32_t end = InlineDataEnd(pc, t.target);
      if (end) {
        Data(pc + 3, end);
        return end;
      }
    }
    return pc + t.size;
  }

  // The compiler places a string or table right after a jump over it, and
  // the jump lands on the instruction that loads the data's address. Returns
  // the end of such data, or 0.
  std::uint32_t InlineDataEnd(std::uint32_t pc, std::uint16_t target) const {
    const std::uint32_t start = pc + 3;
    if (target <= start || target + 3u > image_.codeEnd) return 0;
    if (mem_[target] != kova::OP_CONST || !IsLocationWord(target + 1)) return 0;
    const std::uint16_t address = Word(target + 1);
    return address >= start && address < target ? target : 0;
  }

  // Data lines hold up to four bytes, shown as text too ('.' for bytes
  // that are no printable character; the bit 7 that ends a string is not
  // shown, but ends the line), or one word that was written as a code
  // location.
  void Data(std::uint32_t from, std::uint32_t to) {
    std::uint32_t at = from;
    while (at < to) {
      if (IsLocationWord(at) && at + 2 <= to) {
        Line(at, 2, "DATA", Hex(Word(at), 4));
        at += 2;
        continue;
      }
      std::uint32_t end = at;
      std::string text = "\"";
      while (end < to && end - at < kDataPerLine && !(end > at && IsLocationWord(end))) {
        const std::uint8_t c = mem_[end] & 0x7F;
        text += (c >= 32 && c < 127) ? static_cast<char>(c) : '.';
        if (mem_[end++] & 0x80) break;  // the last character of a string
      }
      Line(at, end - at, "DATA", text + "\"");
      at = end;
    }
  }

  const Image& image_;
  const std::uint8_t* mem_;
  const kova::SourceMap* map_;
  int line_ = 0;  // the source line shown last
  std::string out_;
};

}  // namespace

std::string Disassemble(const Image& image, const kova::SourceMap* map) {
  return Lister(image, image.memory.data(), map).Run();
}

std::string DescribeInstruction(const Image& image, const std::uint8_t* memory,
                                std::uint32_t location) {
  const auto t = Lister(image, memory, nullptr).Describe(location);
  if (t.size == 0) return "DATA";
  std::string text = t.mnemonic;
  if (!t.operands.empty()) {
    text.resize(std::max(text.size() + 1, kMnemonicWidth), ' ');
    text += t.operands;
  }
  return text;
}

}  // namespace kic
