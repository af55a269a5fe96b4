// The places of a name as the compiler found them, the checks of a rename,
// and the names a query finds. Places are written down by hand from the
// language's rules: a name is one name in any case and to 16 characters, a
// forward declaration and its definition are one routine, a local hides a
// global of its name.
#include "lsp/analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "read_file.h"

namespace fs = std::filesystem;

namespace kova::lsp {
namespace {

// The offset of `marker` on line `line` (from 0) of `text`, at its
// `nth` occurrence there (from 0).
std::int64_t On(std::string_view text, int line, std::string_view marker, int nth = 0) {
  std::size_t start = 0;
  for (int k = 0; k < line; ++k) start = text.find('\n', start) + 1;
  std::size_t at = text.find(marker, start);
  for (int k = 0; k < nth && at != std::string_view::npos; ++k) at = text.find(marker, at + 1);
  const std::size_t end = text.find('\n', start);
  EXPECT_TRUE(at != std::string_view::npos && at < end) << marker << " on line " << line;
  return static_cast<std::int64_t>(at);
}

TEST(Navigation, StoresAreAssignmentsAndForVariables) {
  const std::string text =
      "integer X, Y, A(3), I;\n"                             // 0
      "begin\n"                                              // 1
      "  X := 1; A(X) := Y; Y := @X + A(2);\n"               // 2
      "  for I := X to Y do X := I\n"                        // 3
      "end\n";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, kStatusOk);
  struct Expected {
    std::int64_t offset;
    bool element;
  };
  const Expected stores[] = {
      {On(text, 2, "X :="), false}, {On(text, 2, "A(X)"), true}, {On(text, 2, "Y :="), false},
      {On(text, 3, "I :="), false}, {On(text, 3, "X := I"), false},
  };
  ASSERT_EQ(a.stores.size(), std::size(stores));
  for (std::size_t i = 0; i < std::size(stores); ++i) {
    EXPECT_EQ(a.stores[i].offset, stores[i].offset) << i;
    EXPECT_EQ(a.stores[i].element, stores[i].element) << i;
  }
  // Not an assignment after all (Error 21): the name is no store.
  EXPECT_TRUE(Analyze("integer X;\nX = 1\n").stores.empty());
}

}  // namespace
}  // namespace kova::lsp
