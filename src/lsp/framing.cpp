// Content-Length framing.
#include "lsp/framing.h"

#include <algorithm>
#include <cctype>

namespace kova::lsp {

namespace {

// Cuts a byte stream into protocol messages and wraps outgoing ones. Bytes fed to MessageReader
// collect in buffer_, used_ marks how far they are consumed, and Next takes one header and body
// off the front or reports what is wrong with them. An incomplete message leaves its header
// unconsumed, so it is parsed again on a later call. An oversized body is remembered in skipping_
// and dropped as its bytes arrive, before a new header is looked for.
bool HeaderNameIs(std::string_view line, std::string_view name) {
  if (line.size() < name.size() + 1 || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// The length of a "Content-Length" value: digits between optional blanks.
bool ParseLength(std::string_view value, std::uint64_t& length) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  std::size_t digits = 0;
  length = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
    // Refuses before the multiplication could overflow: up to this bound, length * 10 + 9 still
    // fits in 64 bits.
    if (length > (UINT64_MAX - 9) / 10) return false;
    length = length * 10 + static_cast<std::uint64_t>(value[i] - '0');
  }
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  return digits > 0 && i == value.size();
}

constexpr std::string_view kLengthName = "content-length:";

char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

}  // namespace

void MessageReader::Feed(std::string_view bytes) {
  // An oversized body is dropped here, so that it is never held.
  if (skipping_ > 0) {
    std::uint64_t drop = std::min<std::uint64_t>(skipping_, bytes.size());
    bytes.remove_prefix(static_cast<std::size_t>(drop));
    skipping_ -= drop;
  }
  buffer_.append(bytes);
}

bool MessageReader::FindHeader(std::size_t from) {
  std::string_view rest(buffer_.data() + used_, buffer_.size() - used_);
  for (std::size_t i = std::min(from, rest.size()); i < rest.size(); ++i) {
    if (Lower(rest[i]) != 'c') continue;
    std::size_t n = 1;
    while (n < kLengthName.size() && i + n < rest.size() && Lower(rest[i + n]) == kLengthName[n]) ++n;
    if (n == kLengthName.size() || i + n == rest.size()) {
      // Found, or the start of one cut off by the end of what came.
      used_ += i;
      Compact();
      if (n < kLengthName.size()) return false;
      searching_ = false;
      return true;
    }
  }
  used_ = buffer_.size();
  Compact();
  return false;
}

void MessageReader::Compact() {
  // Erasing waits until at least half the buffer is consumed, which limits how often the tail is
  // moved: with 100 bytes held, 50 must be used. It invalidates views into buffer_.
  if (used_ > 0 && used_ * 2 >= buffer_.size()) {
    buffer_.erase(0, used_);
    used_ = 0;
  }
}

MessageReader::Item MessageReader::Next() {
  for (;;) {
    if (skipping_ > 0) {
      std::uint64_t drop = std::min<std::uint64_t>(skipping_, buffer_.size() - used_);
      used_ += static_cast<std::size_t>(drop);
      skipping_ -= drop;
      Compact();
      if (skipping_ > 0) return {};
    }
    if (searching_ && !FindHeader(0)) return {};
    std::string_view rest(buffer_.data() + used_, buffer_.size() - used_);
    // Blank lines between messages are passed over.
    std::size_t lead = 0;
    while (lead < rest.size() && (rest[lead] == '\r' || rest[lead] == '\n')) ++lead;
    used_ += lead;
    rest.remove_prefix(lead);
    std::size_t end = rest.substr(0, kMaxHeaderBytes + 4).find("\r\n\r\n");
    std::size_t separator = 4;
    if (end == std::string_view::npos || end > kMaxHeaderBytes) {
      if (rest.size() > kMaxHeaderBytes) {
        // No header ends in time: read on from a later one.
        searching_ = true;
        FindHeader(1);
        return {Kind::kError, "header too long"};
      }
      Compact();
      return {};
    }
    std::string_view header = rest.substr(0, end);
    bool haveLength = false;
    bool badLength = false;
    std::uint64_t length = 0;
    std::size_t at = 0;
    while (at <= header.size()) {
      std::size_t eol = header.find("\r\n", at);
      if (eol == std::string_view::npos) eol = header.size();
      std::string_view line = header.substr(at, eol - at);
      if (HeaderNameIs(line, "Content-Length")) {
        haveLength = true;
        if (!ParseLength(line.substr(15), length)) badLength = true;
      }
      at = eol + 2;
    }
    if (!haveLength) {
      // Not a header, or one whose body ran short: a later "Content-Length:"
      // in these bytes may begin the next message.
      searching_ = true;
      FindHeader(1);
      return {Kind::kError, "no Content-Length"};
    }
    used_ += end + separator;
    if (badLength) {
      // The body's length is not known: it is passed over to the next header.
      searching_ = true;
      FindHeader(0);
      return {Kind::kError, "bad Content-Length"};
    }
    if (length > kMaxBodyBytes) {
      // What came of the body is dropped now, the rest by Feed as it comes.
      std::uint64_t held = buffer_.size() - used_;
      std::uint64_t drop = std::min<std::uint64_t>(length, held);
      used_ += static_cast<std::size_t>(drop);
      skipping_ = length - drop;
      Compact();
      return {Kind::kError, "message too long"};
    }
    if (buffer_.size() - used_ < length) {
      used_ -= end + separator;  // read the header again when the body is here
      return {};
    }
    Item item{Kind::kMessage, buffer_.substr(used_, static_cast<std::size_t>(length))};
    used_ += static_cast<std::size_t>(length);
    Compact();
    return item;
  }
}

std::string FrameHeader(std::size_t bodyBytes) {
  return "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
}

std::string Frame(std::string_view body) {
  std::string out = FrameHeader(body.size());
  out.append(body);
  return out;
}

int NestingDepth(std::string_view body) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char ch = body[i];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (ch == '\\') ++i;
      else if (ch == '"') inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace kova::lsp
