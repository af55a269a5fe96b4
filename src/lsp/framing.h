// The protocol's framing: each message is a header block ("Content-Length:"
// and optional other fields, each line ended by CR LF, then an empty line)
// followed by that many bytes of JSON. The reader takes bytes in any pieces
// and gives whole messages, or a framing error after which it has skipped the
// bad header block (or the oversized body) and reads on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::lsp {

inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::uint64_t kMaxBodyBytes = 64u << 20;

class MessageReader {
 public:
  enum class Kind { kNone, kMessage, kError };
  struct Item {
    Kind kind = Kind::kNone;
    std::string text;  // the body, or what was wrong
  };

  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next message or error; kNone when more bytes are needed.
  Item Next();

 private:
  std::string buffer_;
  std::size_t used_ = 0;        // bytes of buffer_ already consumed
  std::uint64_t skipping_ = 0;  // body bytes still to drop
  void Compact();
};

// The deepest nesting of arrays and objects in a body, strings passed over:
// read before parsing, so that a body of brackets can be refused unparsed.
int NestingDepth(std::string_view body);

// A message with its header.
std::string Frame(std::string_view body);

}  // namespace kova::lsp
