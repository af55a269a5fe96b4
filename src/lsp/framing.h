// The protocol's framing: each message is a header block ("Content-Length:"
// and optional other fields, each line ended by CR LF, then an empty line)
// followed by that many bytes of JSON. The reader takes bytes in any pieces
// and gives whole messages, or a framing error. After an error it reads on
// from the next "Content-Length:" (any case), wherever it stands: a length
// too small leaves the rest of its body right before the next header. The
// body of a length beyond kMaxBodyBytes is dropped as it arrives, unkept.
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

  void Feed(std::string_view bytes);
  // The next message or error; kNone when more bytes are needed.
  Item Next();
  // The bytes held for messages not yet given.
  std::size_t Held() const { return buffer_.size() - used_; }

 private:
  std::string buffer_;
  std::size_t used_ = 0;        // bytes of buffer_ already consumed
  std::uint64_t skipping_ = 0;  // body bytes still to drop
  bool searching_ = false;      // after an error: looking for a header
  void Compact();
  // Drops bytes up to the next "Content-Length:" after `from`; false when
  // none has come yet (a tail that may begin one is kept).
  bool FindHeader(std::size_t from);
};

// The deepest nesting of arrays and objects in a body, strings passed over:
// read before parsing, so that a body of brackets can be refused unparsed.
int NestingDepth(std::string_view body);

// The header block of a message whose body has `bodyBytes` bytes.
std::string FrameHeader(std::size_t bodyBytes);

// A message with its header.
std::string Frame(std::string_view body);

}  // namespace kova::lsp
