// The language guide, docs/language.md, is checked against the compiler and
// the machine: every fenced block marked "kova" is compiled, and a block
// marked "output" right after it (with an optional "input" block between) is
// what the program prints when it runs.
//
//   ```kova            must compile (exit status 0)
//   ```kova error=41   must stop with "***** ERROR 41: ... *****"
//   ```stderr          the line kova writes to standard error for it, as NAME.KOV
//   ```input           standard input of the program above
//   ```output          what it prints; "output exit=3" when it ends by "exi"
//
// A list item that quotes a hint, "- ... `SOURCE` gives `hint: TEXT`", is
// what kova writes after the error in SOURCE, a file of that one line.
//
// Sources are compiled as the guide writes them, with LF line ends, as a
// user's editor saves them; with CR LF line ends they must compile alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "kic/compare.h"
#include "kic/loader.h"
#include "kic/machine.h"

namespace {

namespace fs = std::filesystem;

struct Block {
  int line = 0;  // of the opening fence
  std::string kind;
  std::map<std::string, std::string> attributes;
  std::string text;  // each line followed by "\n"
};

std::vector<Block> FencedBlocks(const std::string& guide) {
  std::vector<Block> blocks;
  std::istringstream in(guide);
  std::string line;
  int number = 0;
  Block* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (open == nullptr) {
      if (line.rfind("```", 0) != 0) continue;
      Block block;
      block.line = number;
      std::istringstream info(line.substr(3));
      info >> block.kind;
      for (std::string word; info >> word;) {
        const auto eq = word.find('=');
        block.attributes[word.substr(0, eq)] =
            eq == std::string::npos ? "" : word.substr(eq + 1);
      }
      blocks.push_back(block);
      open = &blocks.back();
    } else if (line == "```") {
      open = nullptr;
    } else {
      open->text += line + "\n";
    }
  }
  EXPECT_EQ(open, nullptr) << "a block of the guide is not closed";
  return blocks;
}

// The items of the guide's lists, each with its lines joined by a space,
// as Markdown reads them.
std::vector<std::string> ListItems(const std::string& guide) {
  std::vector<std::string> items;
  std::istringstream in(guide);
  bool open = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("- ", 0) == 0) {
      items.push_back(line.substr(2));
      open = true;
    } else if (open && line.rfind("  ", 0) == 0) {
      items.back() += " " + line.substr(line.find_first_not_of(' '));
    } else {
      open = false;
    }
  }
  return items;
}

// The text of each `code span` of `item`.
std::vector<std::string> CodeSpans(const std::string& item) {
  std::vector<std::string> spans;
  for (std::size_t at = item.find('`'); at != std::string::npos;) {
    const std::size_t end = item.find('`', at + 1);
    if (end == std::string::npos) break;
    spans.push_back(item.substr(at + 1, end - at - 1));
    at = item.find('`', end + 1);
  }
  return spans;
}

std::string CrLf(const std::string& text) {
  std::string source;
  for (char c : text) {
    if (c == '\n') source += '\r';
    source += c;
  }
  return source;
}

TEST(DocsLanguageGuide, EveryExampleCompilesAndPrintsItsOutput) {
  const fs::path path = fs::path(KOVA_EXAMPLES_DIR).parent_path() / "docs" / "language.md";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << path;
  std::ostringstream guide;
  guide << file.rdbuf();
  const std::vector<Block> blocks = FencedBlocks(guide.str());

  bool any = false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& block = blocks[i];
    SCOPED_TRACE("docs/language.md:" + std::to_string(block.line));
    if (block.kind == "input" || block.kind == "output" || block.kind == "stderr") {
      ADD_FAILURE() << "a ```" << block.kind << " block must follow a ```kova block";
      continue;
    }
    if (block.kind != "kova") continue;
    any = true;

    const kova::MemoryCompile compiled = kova::CompileToMemory(block.text);
    const kova::MemoryCompile crLf = kova::CompileToMemory(CrLf(block.text));
    EXPECT_EQ(crLf.status, compiled.status);
    EXPECT_EQ(crLf.diagnostics, compiled.diagnostics);
    if (i + 1 < blocks.size() && blocks[i + 1].kind == "stderr") {
      EXPECT_EQ(compiled.diagnostics, blocks[++i].text);
    }
    const auto error = block.attributes.find("error");
    if (error != block.attributes.end()) {
      EXPECT_EQ(compiled.status, kova::kStatusCompileError) << compiled.console;
      const std::string report = "\r\n***** ERROR " + error->second + ": ";
      const auto at = compiled.console.find(report);
      EXPECT_NE(at, std::string::npos) << compiled.console;
      if (at != std::string::npos) {
        EXPECT_NE(compiled.console.find(" *****\r\n", at), std::string::npos) << compiled.console;
      }
    } else {
      EXPECT_EQ(compiled.status, kova::kStatusOk) << compiled.console;
      EXPECT_NE(compiled.console.find("PROGRAM LENGTH: "), std::string::npos) << compiled.console;
    }

    std::string input;
    if (i + 1 < blocks.size() && blocks[i + 1].kind == "input") input = blocks[++i].text;
    if (i + 1 >= blocks.size() || blocks[i + 1].kind != "output") {
      EXPECT_TRUE(input.empty()) << "an ```input block must be followed by ```output";
      continue;
    }
    const Block& output = blocks[++i];
    if (error != block.attributes.end() || compiled.status != kova::kStatusOk) {
      ADD_FAILURE() << "a program that does not compile has no output";
      continue;
    }
    const kic::LoadResult loaded = kic::Load(compiled.code);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    const kic::Comparison both = kic::RunBothWays(loaded.image, input, 10'000'000);
    EXPECT_EQ(both.difference, "") << "the fast loop and the exact interpreter differ";
    const kic::RunResult& result = both.result;
    const auto exit = output.attributes.find("exit");
    if (exit == output.attributes.end()) {
      EXPECT_EQ(result.outcome, kic::Outcome::kReturned) << result.message;
    } else {
      EXPECT_EQ(result.outcome, kic::Outcome::kExited) << result.message;
      EXPECT_EQ(std::to_string(result.exitValue), exit->second);
    }
    EXPECT_EQ(both.output, output.text);
  }
  EXPECT_TRUE(any) << "the guide has no ```kova blocks";
}

TEST(DocsLanguageGuide, EveryHintIsTheOneKovaGives) {
  const fs::path path = fs::path(KOVA_EXAMPLES_DIR).parent_path() / "docs" / "language.md";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << path;
  std::ostringstream guide;
  guide << file.rdbuf();
  bool any = false;
  for (const std::string& item : ListItems(guide.str())) {
    const std::vector<std::string> spans = CodeSpans(item);
    for (std::size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].rfind("hint: ", 0) != 0) continue;
      any = true;
      const std::string& source = spans[i - 1];
      SCOPED_TRACE(source);
      const kova::MemoryCompile compiled = kova::CompileToMemory(source + "\n");
      EXPECT_EQ(compiled.status, kova::kStatusCompileError) << compiled.console;
      EXPECT_EQ(kova::CompileToMemory(source + "\r\n").diagnostics, compiled.diagnostics);
      const std::size_t at = compiled.diagnostics.find(": hint: ");
      ASSERT_NE(at, std::string::npos) << compiled.diagnostics;
      const std::size_t end = compiled.diagnostics.find('\n', at);
      EXPECT_EQ(compiled.diagnostics.substr(at + 2, end - at - 2), spans[i]);
    }
  }
  EXPECT_TRUE(any) << "the guide quotes no hint";
}

}  // namespace
