// The server in process and as a program: ranges at line ends, the bound on
// a document's size, and answers that leave as they are made.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "lsp/server.h"
#include "lsp/text.h"
#include "read_file.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace kova::lsp {
namespace {

const char* const kUri = "file:///work/PROG.KOV";

std::string Request(int id, const std::string& method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump();
}

std::string Notify(const std::string& method, json params) {
  return json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}.dump();
}

std::string Open(const std::string& text) {
  return Notify("textDocument/didOpen",
                {{"textDocument", {{"uri", kUri}, {"languageId", "kova"}, {"version", 1}, {"text", text}}}});
}

std::vector<json> Parsed(const std::vector<std::string>& out) {
  std::vector<json> all;
  for (const std::string& body : out) all.push_back(json::parse(body));
  return all;
}

// The length of each line of `text` in UTF-16 units, and whether offset i
// lies between a CR and its LF.
std::vector<std::int64_t> LineLengths(const std::string& text) {
  std::vector<std::int64_t> lengths{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\r' || b == '\n') {
      if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lengths.push_back(0);
    } else if ((b & 0xC0) != 0x80) {
      lengths.back() += b >= 0xF0 ? 2 : 1;
    }
  }
  return lengths;
}

void CheckRanges(const std::vector<std::int64_t>& lengths, const json& value, const std::string& where) {
  if (value.is_array()) {
    for (const json& item : value) CheckRanges(lengths, item, where);
    return;
  }
  if (!value.is_object()) return;
  for (const auto& [key, item] : value.items()) {
    // A capability's "range" (semantic tokens of a range) is a flag.
    if ((key != "range" && key != "selectionRange") || item.is_boolean()) {
      CheckRanges(lengths, item, where);
      continue;
    }
    for (const char* end : {"start", "end"}) {
      const std::int64_t line = item[end]["line"].get<std::int64_t>();
      const std::int64_t character = item[end]["character"].get<std::int64_t>();
      ASSERT_GE(line, 0) << where;
      ASSERT_LT(static_cast<std::size_t>(line), lengths.size()) << where << " " << item.dump();
      EXPECT_GE(character, 0) << where;
      EXPECT_LE(character, lengths[static_cast<std::size_t>(line)]) << where << " " << item.dump();
    }
  }
}

TEST(LineEnds, NoRangeEndsInsideALineBreak) {
  // Tokens that may take a line-end byte, each written up to a CR LF, a CR
  // and an LF: a character after "^", a word's second character, a string
  // (a line end inside it and an unclosed one), a character constant, a
  // comment, the directives, and an error right at the line end.
  const std::string tokens[] = {
      "^",
      "integer X; begin X := ^",
      "begin Putn(1) end a",
      "integer X; begin X := a",
      "string S = \"ab",
      "string S = \"ab\r\ncd\";",
      "string S = \"ab^",
      "integer X; begin X := '",
      "\\ comment",
      "\\ comment \\ integer X;",
      "\\\\ to the end of the line",
      "integer X; begin X := 'A",
      "begin ^",
      "con 0",
      "con 1 integer X;",
      "str",
      "integer X; begin X := 1 +",
      "procedure P; begin end;",
      "procedure P; integer V; begin V := 1",
      "integer \xC3\xA9X;",
  };
  for (const std::string& token : tokens) {
    for (const char* lineEnd : {"\r\n", "\r", "\n", "\r\n\r\n"}) {
      for (const char* after : {"", "end", "integer Y;"}) {
        const std::string text = token + lineEnd + after;
        const std::string where = ::testing::PrintToString(text);
        Server server;
        std::vector<std::string> out;
        server.Handle(Request(1, "initialize", json::object()), out);
        server.Handle(Open(text), out);
        server.Handle(Request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}), out);
        const std::vector<std::int64_t> lengths = LineLengths(text);
        // Hover and definition at every position of the text, and one past
        // each line's end.
        int id = 3;
        for (std::size_t line = 0; line < lengths.size(); ++line)
          for (std::int64_t c = 0; c <= lengths[line] + 1; ++c)
            for (const char* method : {"textDocument/hover", "textDocument/definition"})
              server.Handle(Request(id++, method,
                                    {{"textDocument", {{"uri", kUri}}},
                                     {"position", {{"line", line}, {"character", c}}}}),
                            out);
        for (const json& answer : Parsed(out)) CheckRanges(lengths, answer, where);
      }
    }
  }
}

TEST(DocumentSize, AnEditBeyondTheBoundIsRefusedAndTheTextKept) {
  Server server;
  std::vector<std::string> out;
  server.Handle(Request(1, "initialize", json::object()), out);
  server.Handle(Open("integer X;\r\n"), out);
  out.clear();
  // Two inserts of half the bound and a little more: the second one passes it.
  const std::string half(kMaxDocumentBytes / 2 + 16, ' ');
  const json edit = {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                     {"text", half}};
  server.Handle(Notify("textDocument/didChange",
                       {{"textDocument", {{"uri", kUri}, {"version", 2}}}, {"contentChanges", {edit, edit}}}),
                out);
  std::vector<json> answers = Parsed(out);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["method"], "window/showMessage");
  EXPECT_EQ(answers[0]["params"]["type"], 1);
  EXPECT_NE(answers[0]["params"]["message"].get<std::string>().find("64 MiB"), std::string::npos);
  // The text is as before the refused change: X still on line 0, at 8, and a
  // later edit applies to that text.
  out.clear();
  server.Handle(Request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}), out);
  answers = Parsed(out);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_EQ(answers[0]["result"].size(), 1u);
  EXPECT_EQ(answers[0]["result"][0]["selectionRange"]["start"], (json{{"line", 0}, {"character", 8}}));
  out.clear();
  const json rename = {{"range", {{"start", {{"line", 0}, {"character", 8}}}, {"end", {{"line", 0}, {"character", 9}}}}},
                       {"text", "Y"}};
  server.Handle(Notify("textDocument/didChange",
                       {{"textDocument", {{"uri", kUri}, {"version", 3}}}, {"contentChanges", {rename}}}),
                out);
  server.Handle(Request(3, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}), out);
  answers = Parsed(out);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1]["result"][0]["name"], "Y");
}

#ifndef KOVA_MEMORY_LIMIT_KB
#define KOVA_MEMORY_LIMIT_KB 60000
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KOVA_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVA_NO_ADDRESS_LIMIT 1
#endif
#endif

// Many requests in one read, each with a large answer: the answers leave as
// they are made, so the server's memory is that of one answer, not of all.
TEST(Answers, LeaveAsTheyAreMadeUnderAMemoryLimit) {
#ifdef KOVA_NO_ADDRESS_LIMIT
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#else
  const fs::path dir = fs::path(KOVA_BINARY_DIR) / "lsp_server_test" / "memory";
  fs::create_directories(dir);
  // Some 200 KB of outline in each answer, 400 answers: 80 MB held at once
  // when a read's answers wait for the whole read, one answer when not.
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "integer V" + std::to_string(i) + ";\n";
  std::string input = Frame(Request(1, "initialize", json::object())) + Frame(Open(text));
  const int requests = 400;
  for (int i = 0; i < requests; ++i)
    input += Frame(Request(10 + i, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}));
  input += Frame(Request(9999, "shutdown", json::object())) + Frame(Notify("exit", json::object()));
  // Nearly all the requests come in the second read of 64 KB.
  ASSERT_LT(input.size(), 2 * 65536u);
  std::ofstream(dir / "in", std::ios::binary) << input;
  // Only what matters of the answers is kept: the outlines that came and the
  // internal errors among the answers.
  std::ofstream(dir / "run.sh") << "ulimit -v " << KOVA_MEMORY_LIMIT_KB << "\n"
                                << "\"$1\" < \"$2\" 2>/dev/null | grep -o -e '\"result\":\\[' -e '-32603' | sort | uniq -c > \"$3\"\n"
                                << "exit ${PIPESTATUS[0]}\n";
  const std::string command = "bash '" + (dir / "run.sh").string() + "' '" + KOVA_LSP_PROGRAM + "' '" +
                              (dir / "in").string() + "' '" + (dir / "out").string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string counts = kova::test::ReadFile(dir / "out");
  EXPECT_NE(counts.find(std::to_string(requests) + " \"result\":["), std::string::npos) << counts;
  EXPECT_EQ(counts.find("-32603"), std::string::npos) << counts;
#endif
}

}  // namespace
}  // namespace kova::lsp
