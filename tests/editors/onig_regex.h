// One Oniguruma regular expression, the dialect of TextMate grammars. Its
// header declares a struct that the C library's regex.h (which GoogleTest
// includes) declares too, so it is kept to a file of its own.
#pragma once

#include <memory>
#include <string>

namespace kova::test {

class OnigRegex {
 public:
  // An invalid pattern leaves `error` set and never matches.
  explicit OnigRegex(const std::string& pattern);
  ~OnigRegex();
  OnigRegex(const OnigRegex&) = delete;
  OnigRegex& operator=(const OnigRegex&) = delete;

  // The first match at or after byte `from` of `text`; false when none.
  bool Search(const std::string& text, std::size_t from);
  // Byte offsets of a group of the last match; -1 when it took no part.
  int Begin(int group = 0) const;
  int End(int group = 0) const;
  int Groups() const;
  std::string error;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kova::test
