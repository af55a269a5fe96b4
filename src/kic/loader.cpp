// The loader: applies the items of the code text in file order to a fresh
// image, and names the line and column of the first thing it cannot read.
#include "kic/loader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "format/format.h"
#include "kic/console.h"

namespace kic {
namespace {

using kova::kAddressMark, kova::kEndMark, kova::kEndOfFile, kova::kFixUpMark, kova::kLocationMark;
constexpr int kEndOfText = -1;  // Peek past the last character

std::string DescribeChar(int ch) {
  const char c = static_cast<char>(ch);
  const auto u = static_cast<unsigned char>(c);
  if (u > 32 && u < 127) return std::string("'") + c + "'";
  return "byte 0x" + kova::Hex(u, 2);
}

class Reader {
 public:
  // The whole text at once, or a descriptor to read it from piece by piece.
  explicit Reader(std::string_view text) : piece_(text) {}
  Reader(int fd, std::size_t pieceBytes) : fd_(fd), buffer_(std::max<std::size_t>(pieceBytes, 1)) {}

  LoadResult Run() {
    LoadResult result;
    image_ = &result.image;
    result.ok = Parse();
    if (readError_ != 0) {
      result.ok = false;
      result.readError = readError_;
    } else if (!result.ok) {
      result.error = "line " + std::to_string(errorLine_) + ", column " +
                     std::to_string(errorColumn_) + ": " + message_;
    }
    return result;
  }

 private:
  bool Parse() {
    bool lineStart = true;  // the text begins as if after a line break
    for (int c = Peek(); c != kEndOfText; c = Peek()) {
      if (c == '\r' || c == '\n') {
        Advance();
        if (c == '\r' && Peek() == '\n') Advance();
        ++line_;
        lineBegin_ = offset_;
        lineStart = true;
        continue;
      }
      if (c == kEndMark) return EndMark();
      if (c == kEndOfFile) {
        return Fail("end of file before the end mark \"$\": the code file is "
                    "unfinished");
      }
      std::uint16_t value = 0;
      if (c == kAddressMark || c == kFixUpMark) {
        if (!lineStart) {
          return Fail(std::string(c == kAddressMark ? "address" : "fix-up") +
                      " record not at the start of a line");
        }
        Advance();
        if (!Word(value)) return false;
        if (c == kAddressMark) {
          position_ = value;
        } else {
          PutWord(value, position_);
        }
      } else if (c == kLocationMark) {
        Advance();
        if (!Word(value)) return false;
        PutWord(position_, value);
        position_ = static_cast<std::uint16_t>(position_ + 2);
      } else {
        if (!Byte(c, value)) return false;
        Put(position_, static_cast<std::uint8_t>(value));
        position_ = static_cast<std::uint16_t>(position_ + 1);
      }
      lineStart = false;
    }
    return Fail("no end mark \"$\": the code file is unfinished");
  }

  // After "$" only line breaks may come before the end-of-file byte; what
  // follows that byte is not part of the file.
  bool EndMark() {
    Advance();
    for (int c = Peek(); c != kEndOfText; Advance(), c = Peek()) {
      if (c == kEndOfFile) return true;
      if (c == '\r' || c == '\n') continue;
      return Fail("text after the end mark: " + DescribeChar(c));
    }
    return true;
  }

  bool Digits(int count, std::uint16_t& value) {
    value = 0;
    for (int k = 0; k < count; ++k, Advance()) {
      const int c = Peek();
      if (c == kEndOfText) return Fail("hex digit expected, found the end of the text");
      const int d = kova::HexValue(static_cast<char>(c));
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

  bool Byte(int c, std::uint16_t& value) {
    if (kova::HexValue(static_cast<char>(c)) < 0 && !(c >= 'a' && c <= 'f')) {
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
    if (at + 1u > image_->codeEnd) image_->codeEnd = at + 1u;
  }

  // Words are little-endian in memory, whatever order the text gives them in.
  void PutWord(std::uint16_t at, std::uint16_t word) {
    Put(at, static_cast<std::uint8_t>(word & 0xFF));
    Put(static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(word >> 8));
    image_->marks[at] |= kMarkLocationWord;
  }

  bool Fail(std::string message) {
    errorLine_ = line_;
    errorColumn_ = offset_ - lineBegin_ + 1;
    message_ = std::move(message);
    return false;
  }

  // The character at the current offset, or kEndOfText after the last one
  // (also when a read fails, which sets readError_).
  int Peek() {
    if (at_ == piece_.size() && !NextPiece()) return kEndOfText;
    return static_cast<unsigned char>(piece_[at_]);
  }

  void Advance() {
    ++at_;
    ++offset_;
  }

  bool NextPiece() {
    if (fd_ < 0) return false;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        piece_ = std::string_view(buffer_.data(), static_cast<std::size_t>(n));
        at_ = 0;
        return true;
      }
      // An interrupt ends the wait for a pipe that sends nothing more; the
      // signal then ends kic.
      if (n < 0 && errno == EINTR && InterruptSignal.load(std::memory_order_relaxed) == 0) continue;
      if (n < 0) readError_ = errno;
      fd_ = -1;  // the end, or a failure: nothing more is read
      return false;
    }
  }

  std::string_view piece_;
  std::size_t at_ = 0;  // in piece_
  int fd_ = -1;
  std::vector<char> buffer_;
  int readError_ = 0;
  Image* image_ = nullptr;
  std::size_t offset_ = 0;  // in the whole text
  std::size_t line_ = 1;
  std::size_t lineBegin_ = 0;
  std::uint16_t position_ = 0;
  std::size_t errorLine_ = 0;
  std::size_t errorColumn_ = 0;
  std::string message_;
};

}  // namespace

LoadResult Load(std::string_view text) { return Reader(text).Run(); }

LoadResult LoadFrom(int fd, std::size_t pieceBytes) { return Reader(fd, pieceBytes).Run(); }

}  // namespace kic
