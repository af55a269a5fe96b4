// The console of a program the page runs or debugs: its input the page's
// text, its output kept until the script takes it, so that a long run holds
// only what it wrote since.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kic/console.h"

namespace kova::web {

class PageConsole final : public kic::Console {
 public:
  explicit PageConsole(std::string input) : input_(std::move(input)) {}
  std::size_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, input_.size() - read_);
    std::memcpy(buffer, input_.data() + read_, n);
    read_ += n;
    return n;
  }
  void Write(std::string_view bytes) override { output_.append(bytes); }
  std::string Take() { return std::exchange(output_, {}); }

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::string output_;
};

}  // namespace kova::web
