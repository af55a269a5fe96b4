/*
 * Wraps one compiled Oniguruma pattern together with the region that receives its group offsets.
 * The constructor compiles the pattern or leaves the library's message in error; Search fills the
 * region, and Begin, End and Groups read it, so their results belong to the latest Search of this
 * object.
 */
#include "onig_regex.h"

#include <oniguruma.h>

namespace kova::test {

struct OnigRegex::State {
  regex_t* regex = nullptr;
  OnigRegion* region = nullptr;
};

OnigRegex::OnigRegex(const std::string& pattern) : state_(std::make_unique<State>()) {
  // A static local, so the library is initialised once, before the first pattern is compiled.
  static const bool ready = [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    return onig_initialize(encodings, 1) == ONIG_NORMAL;
  }();
  (void)ready;
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  int r = onig_new(&state_->regex, p, p + pattern.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                   ONIG_SYNTAX_ONIGURUMA, &info);
  if (r != ONIG_NORMAL) {
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(text, r, &info);
    error = reinterpret_cast<const char*>(text);
    // Null marks the pattern as unusable: Search and the destructor both test for it.
    state_->regex = nullptr;
  }
  state_->region = onig_region_new();
}

OnigRegex::~OnigRegex() {
  if (state_->regex != nullptr) onig_free(state_->regex);
  onig_region_free(state_->region, 1);
}

bool OnigRegex::Search(const std::string& text, std::size_t from) {
  if (state_->regex == nullptr) return false;
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  const OnigUChar* end = s + text.size();
  // The result is the match position, so 0 is a match and negative values are not.
  return onig_search(state_->regex, s, end, s + from, end, state_->region, ONIG_OPTION_NONE) >= 0;
}

int OnigRegex::Begin(int group) const { return state_->region->beg[group]; }
int OnigRegex::End(int group) const { return state_->region->end[group]; }
int OnigRegex::Groups() const { return state_->region->num_regs; }

}  // namespace kova::test
