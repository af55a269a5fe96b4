// The loader: applies the items of the code text in file order to a fresh
// image, and names the line and column of the first thing it cannot read.
#include "kic/loader.h"

#include <cstdint>
#include <string>

#include "format/format.h"

namespace kic {
namespace {

constexpr char kEndOfFile = 26;

std::string DescribeChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 32 && u < 127) return std::string("'") + c + "'";
  return "byte 0x" + kova::Hex(u, 2);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  LoadResult Run() {
    LoadResult result;
    image_ = &result.image;
    result.ok = Parse();
    if (!result.ok) {
      result.error = "line " + std::to_string(error_line_) + ", column " +
                     std::to_string(error_column_) + ": " + message_;
    }
    return result;
  }

 private:
  bool Parse() {
    bool line_start = true;  // the text begins as if after a line break
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i_ + 1 < text_.size() && text_[i_ + 1] == '\n') ++i_;
        ++i_;
        ++line_;
        line_begin_ = i_;
        line_start = true;
        continue;
      }
      if (c == '$') return EndMark();
      if (c == kEndOfFile) {
        return Fail("end of file before the end mark \"$\": the code file is "
                    "unfinished");
      }
      std::uint16_t value = 0;
      if (c == ';' || c == '^') {
        if (!line_start) {
          return Fail(std::string(c == ';' ? "address" : "fix-up") +
                      " record not at the start of a line");
        }
        ++i_;
        if (!Word(value)) return false;
        if (c == ';') {
          position_ = value;
        } else {
          PutWord(value, position_);
        }
      } else if (c == '*') {
        ++i_;
        if (!Word(value)) return false;
        PutWord(position_, value);
        position_ = static_cast<std::uint16_t>(position_ + 2);
      } else {
        if (!Byte(value)) return false;
        Put(position_, static_cast<std::uint8_t>(value));
        position_ = static_cast<std::uint16_t>(position_ + 1);
      }
      line_start = false;
    }
    return Fail("no end mark \"$\": the code file is unfinished");
  }

  // After "$" only line breaks may come before the end-of-file byte; what
  // follows that byte is not part of the file.
  bool EndMark() {
    for (++i_; i_ < text_.size(); ++i_) {
      const char c = text_[i_];
      if (c == kEndOfFile) return true;
      if (c == '\r' || c == '\n') continue;
      return Fail("text after the end mark: " + DescribeChar(c));
    }
    return true;
  }

  bool Digits(int count, std::uint16_t& value) {
    value = 0;
    for (int k = 0; k < count; ++k, ++i_) {
      if (i_ >= text_.size()) return Fail("hex digit expected, found the end of the text");
      const char c = text_[i_];
      const int d = kova::HexValue(c);
      if (d < 0) {
        if (c >= 'a' && c <= 'f') {
          return Fail("hex digit " + DescribeChar(c) + " must be upper-case");
        }
        return Fail("hex digit expected, found " + DescribeChar(c));
      }
      value = static_cast<std::uint16_t>(value * 16 + d);
    }
    return true;
  }

  bool Byte(std::uint16_t& value) {
    const char c = text_[i_];
    if (kova::HexValue(c) < 0 && !(c >= 'a' && c <= 'f')) {
      return Fail("unexpected " + DescribeChar(c));
    }
    return Digits(2, value);
  }

  bool Word(std::uint16_t& value) { return Digits(4, value); }

  // A plain byte also ends any location word it lands in, so that the
  // disassembler sees what the last item wrote.
  void Put(std::uint16_t at, std::uint8_t byte) {
    image_->memory[at] = byte;
    image_->marks[at] = kMarkWritten;
    image_->marks[static_cast<std::uint16_t>(at - 1)] &= ~kMarkLocationWord;
    if (at + 1u > image_->code_end) image_->code_end = at + 1u;
  }

  // Words are little-endian in memory, whatever order the text gives them in.
  void PutWord(std::uint16_t at, std::uint16_t word) {
    Put(at, static_cast<std::uint8_t>(word & 0xFF));
    Put(static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(word >> 8));
    image_->marks[at] |= kMarkLocationWord;
  }

  bool Fail(std::string message) {
    error_line_ = line_;
    error_column_ = i_ - line_begin_ + 1;
    message_ = std::move(message);
    return false;
  }

  std::string_view text_;
  Image* image_ = nullptr;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_begin_ = 0;
  std::uint16_t position_ = 0;
  std::size_t error_line_ = 0;
  std::size_t error_column_ = 0;
  std::string message_;
};

}  // namespace

LoadResult Load(std::string_view text) { return Reader(text).Run(); }

}  // namespace kic
