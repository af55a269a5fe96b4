// The real kova-lsp program driven through its standard input: a session's
// messages go in as one stream, and every answer that comes out is checked.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lsp/framing.h"
#include "read_file.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The tests create no file of this name. The server gets the text through didOpen and its changes,
// and the same URI comes back in diagnostics, locations and edits, so the expectations compare
// against this constant.
const char* const kUri = "file:///work/PROG.KOV";

// nlohmann::json turns a braced list into an object when each element is a pair that starts with a
// string, and into an array otherwise. The double braces here rely on that; where a list of
// objects is meant, the tests write `json::array` so that the result does not hang on this guess.
json Request(int id, const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// A message without an id gets no answer, so a notification adds nothing to the counts of answers.
// It may still cause a publishDiagnostics, which `Diagnostics` collects.
json Notify(const std::string& method, json params = json::object()) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

// The version given here comes back in the published diagnostics, which lets a test tell which
// text a report belongs to. Changes that follow count on from it: 2, then 3.
json Open(const std::string& text, int version = 1) {
  return Notify("textDocument/didOpen",
                {{"textDocument", {{"uri", kUri}, {"languageId", "kova"}, {"version", version}, {"text", text}}}});
}

// Builds a request about one position in kUri. `method` is the short name, "hover" for
// "textDocument/hover". Line and character count from 0, whereas the hover texts name lines from
// 1.
json At(int id, const std::string& method, int line, int character) {
  return Request(id, "textDocument/" + method,
                 {{"textDocument", {{"uri", kUri}}}, {"position", {{"line", line}, {"character", character}}}});
}

json Range(int l1, int c1, int l2, int c2) {
  return {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
}

// Nothing here is interactive. `Send` and its kin append to input_, `Run` plays the whole of it to
// a new server process and parses what came out, and `Answer` and `Diagnostics` then search the
// result. So a test states all its messages first, calls `Run`, and checks last; the order of the
// sends is the order in which the server sees them.
class Protocol : public ::testing::Test {
 protected:
  // Each test has a directory of its own, named after it, so that tests run at the same time do
  // not overwrite each other's in, out and err files. The files stay after the test and can be
  // looked at when it fails.
  void SetUp() override {
    tool_ = KOVA_LSP_PROGRAM;
    dir_ = fs::path(KOVA_BINARY_DIR) / "lsp_protocol_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }

  // Raw bytes of a message; `Send` frames JSON values.
  void SendBytes(const std::string& bytes) { input_ += bytes; }
  // The header that `Frame` puts before the body lets the server find where a message ends in the
  // stream. `dump` throws on text that is not valid UTF-8, so a message with broken bytes has to
  // go through `SendBytes`.
  void Send(const json& message) { input_ += kova::lsp::Frame(message.dump()); }
  // Takes id 1, so the tests number their own requests from 2 and read the server's capabilities
  // from `Answer(1)`. `capabilities` is what the client claims to support; the default claims
  // nothing.
  void Initialize(json capabilities = json::object()) {
    Send(Request(1, "initialize", {{"processId", nullptr}, {"capabilities", std::move(capabilities)}}));
    Send(Notify("initialized"));
  }
  // The orderly end: shutdown, then exit, which makes the server leave with status 0. Without the
  // shutdown the status is 1. The id 9999 keeps clear of the tests' own ids.
  void End() {
    Send(Request(9999, "shutdown"));
    Send(Notify("exit"));
  }

  // Runs the server on what was sent; returns its exit status and keeps the
  // messages it wrote.
  int Run(const std::string& args = "") {
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the command reads it. Binary mode keeps the bytes as they are, which the
    // lengths in the message headers depend on.
    std::ofstream(dir_ / "in", std::ios::binary) << input_;
    // The paths are quoted for the shell, as a build directory may contain spaces. `args` is not,
    // so that "--stdio --clientProcessId=4242" reaches the program as two arguments.
    const std::string command = "'" + tool_.string() + "' " + args + " < '" + (dir_ / "in").string() +
                                "' > '" + (dir_ / "out").string() + "' 2> '" + (dir_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    raw_ = kova::test::ReadFile(dir_ / "out");
    err_ = kova::test::ReadFile(dir_ / "err");
    // A test may call `Run` several times, so the messages of the run before are dropped. input_
    // is kept: a second `Run` replays the same session unless the test clears it.
    out_.clear();
    kova::lsp::MessageReader reader;
    reader.Feed(raw_);
    // Takes messages until the reader has no more. An item of another kind means that the server
    // wrote something that is not a framed message, and fails the test with its text. For a run
    // that prints plain text, such as --version, the loop must find no item at all.
    for (auto item = reader.Next(); item.kind != kova::lsp::MessageReader::Kind::kNone; item = reader.Next()) {
      EXPECT_EQ(item.kind, kova::lsp::MessageReader::Kind::kMessage) << item.text;
      out_.push_back(json::parse(item.text));
    }
    // `std::system` returns a wait status, not an exit status. If the process it waited for died
    // of a signal the result is -1, which no test expects, so a crash cannot pass for a proper
    // exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The one answer to request `id`.
  json Answer(int id) {
    // A message with a "method" is a request or notification of the server's own, even if it
    // carries the same id, and is not counted. When no answer is found, `found` stays null and the
    // count fails the test. Indexing the returned null value yields null again, so the caller's
    // further checks fail in turn without a crash.
    json found;
    int count = 0;
    for (const json& m : out_)
      if (m.contains("id") && m["id"] == id && !m.contains("method")) found = m, ++count;
    EXPECT_EQ(count, 1) << "answers to " << id;
    return found;
  }

  // The parameters of each publishDiagnostics in the order written. Tests index the result by the
  // step that caused the report: the open is 0, the first accepted change 1, and so on.
  std::vector<json> Diagnostics() {
    std::vector<json> all;
    for (const json& m : out_)
      if (m.value("method", "") == "textDocument/publishDiagnostics") all.push_back(m["params"]);
    return all;
  }

  fs::path tool_;
  fs::path dir_;
  // The session so far, as framed bytes. A test that plays a second, different session must clear
  // it first, or the new messages would follow the old session's exit.
  std::string input_;
  // Standard output as it came, for the runs that print text and no messages.
  std::string raw_;
  // Standard error, where an orderly session leaves nothing and a bad command line leaves its
  // complaint.
  std::string err_;
  // The parsed messages of the last run, answers and notifications mixed, in the order written.
  std::vector<json> out_;
};

// Lines counted from 0 in the protocol.
const std::string kProgram =
    "code Putn(N) = 3;\r\n"            // 0
    "integer Total;\r\n"               // 1
    "fproc Twice(V);\r\n"              // 2
    "procedure Add(V);\r\n"            // 3
    "  integer V;\r\n"                 // 4
    "  Total := Total + Twice(V);\r\n" // 5
    "function Twice(V);\r\n"           // 6
    "  integer V;\r\n"                 // 7
    "  return V + V;\r\n"              // 8
    "begin Total := 0; Add(2); Putn(Total) end\r\n";  // 9

// The shortest orderly session. The client offers no position encodings, so the server must settle
// on the protocol's default, UTF-16.
TEST_F(Protocol, LifecycleAndCapabilities) {
  Initialize();
  End();
  EXPECT_EQ(Run(), 0);
  const json init = Answer(1)["result"];
  EXPECT_EQ(init["serverInfo"]["name"], "kova-lsp");
  const json& caps = init["capabilities"];
  EXPECT_EQ(caps["positionEncoding"], "utf-16");
  // In the protocol 2 means incremental: a change may name a range and its new text. A change
  // without a range still replaces the whole text, and the tests send both forms.
  EXPECT_EQ(caps["textDocumentSync"]["change"], 2);
  EXPECT_EQ(caps["textDocumentSync"]["openClose"], true);
  for (const char* provider : {"documentSymbolProvider", "definitionProvider", "hoverProvider"})
    EXPECT_EQ(caps[provider], true) << provider;
  EXPECT_TRUE(caps["completionProvider"].is_object());
  // A success must carry "result" even if it is null. `contains` has to be asked first: indexing a
  // missing key of a non-const json value adds it as null, so `is_null` alone would also pass for
  // an answer without a result.
  EXPECT_TRUE(Answer(9999).contains("result"));
  EXPECT_TRUE(Answer(9999)["result"].is_null());
  EXPECT_EQ(err_, "");
}

// Two ways to end without a shutdown, both with status 1: an exit message, and input that just
// stops.
TEST_F(Protocol, ExitWithoutShutdownOrAtTheEndOfInputFails) {
  Initialize();
  Send(Notify("exit"));
  Send(Request(2, "shutdown"));  // never read: the server has gone
  EXPECT_EQ(Run(), 1);
  // The answer to initialize and nothing more: the request sent after exit gets no reply.
  EXPECT_EQ(out_.size(), 1u);
  // Without this the second session would replay the first one, exit included, and the end of the
  // input would never be tested.
  input_.clear();
  Initialize();
  EXPECT_EQ(Run(), 1);
}

// Five steps publish once each, in this order: the open, two changes, the save, the close. `d[0]`
// to `d[4]` below are those five reports.
TEST_F(Protocol, DiagnosticsFollowTheText) {
  Initialize();
  // Error 10 at Y on line 1, column 0 (in the protocol's count).
  Send(Open("integer X;\r\nY := 1\r\n"));
  // Fix it by an edit of the one character.
  Send(Notify("textDocument/didChange",
              {{"textDocument", {{"uri", kUri}, {"version", 2}}},
               {"contentChanges", json::array({{{"range", Range(1, 0, 1, 1)}, {"text", "X"}}})}}));
  // Break it again with the whole text: a ";" missing after a declaration
  // list is found at the next token, "1" on line 1 at column 3.
  Send(Notify("textDocument/didChange",
              {{"textDocument", {{"uri", kUri}, {"version", 3}}},
               {"contentChanges", json::array({{{"text", "integer X\r\n   1\r\n"}}})}}));
  // The save carries no text. The server reports again on the text it holds, so `d[3]` must equal
  // `d[2]`.
  Send(Notify("textDocument/didSave", {{"textDocument", {{"uri", kUri}}}}));
  // Closing publishes an empty list, which takes the document's old errors off the client's
  // screen.
  Send(Notify("textDocument/didClose", {{"textDocument", {{"uri", kUri}}}}));
  End();
  EXPECT_EQ(Run(), 0);
  const std::vector<json> d = Diagnostics();
  ASSERT_EQ(d.size(), 5u);
  for (const json& p : d) EXPECT_EQ(p["uri"], kUri);
  // These size checks are ASSERTs since `d` is const: nlohmann's const `operator[]` does not check
  // an index, so reading element 0 of an empty list would be undefined behaviour, not a failed
  // test.
  ASSERT_EQ(d[0]["diagnostics"].size(), 1u);
  const json first = d[0]["diagnostics"][0];
  EXPECT_EQ(first["range"], Range(1, 0, 1, 1));
  EXPECT_EQ(first["code"], 10);
  EXPECT_EQ(first["message"], "UNDECLARED NAME");
  EXPECT_EQ(first["severity"], 1);
  EXPECT_EQ(first["source"], "kova");
  EXPECT_EQ(d[0]["version"], 1);
  // Mended, the program stores into X and never reads it: a warning.
  ASSERT_EQ(d[1]["diagnostics"].size(), 1u);
  // Severity 1 is an error and 2 a warning in the protocol. The code of an error is the compiler's
  // number, that of a warning a word.
  EXPECT_EQ(d[1]["diagnostics"][0]["severity"], 2);
  EXPECT_EQ(d[1]["diagnostics"][0]["code"], "unread");
  EXPECT_EQ(d[1]["version"], 2);
  ASSERT_EQ(d[2]["diagnostics"].size(), 1u);
  EXPECT_EQ(d[2]["diagnostics"][0]["range"], Range(1, 3, 1, 4));
  EXPECT_EQ(d[2]["diagnostics"][0]["code"], 41);
  EXPECT_EQ(d[2]["diagnostics"][0]["message"], "; EXPECTED");
  EXPECT_EQ(d[3]["diagnostics"], d[2]["diagnostics"]);  // saved: the same text
  EXPECT_TRUE(d[4]["diagnostics"].empty());             // closed
}

// A didChange is taken whole or not at all. Its first change is good and its second is not, so the
// first must leave no trace either. It is sent with an id, though it is a notification by rights,
// because only a request can be answered with an error.
TEST_F(Protocol, AMalformedEditChangesNothing) {
  Initialize();
  Send(Open("integer Alpha;\r\nAlpha := 1\r\n"));
  // The first change would cut the declaration; the second has no range end.
  Send(Request(2, "textDocument/didChange",
               {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                {"contentChanges", json::array({{{"range", Range(0, 0, 1, 0)}, {"text", ""}},
                                                {{"range", {{"start", {{"line", 0}, {"character", 0}}}}}, {"text", "x"}}})}}));
  Send(At(3, "hover", 1, 0));
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(2)["error"]["code"], -32602);
  EXPECT_EQ(Diagnostics().size(), 1u);  // the open's only
  EXPECT_EQ(Answer(3)["result"]["range"], Range(1, 0, 1, 5));
  EXPECT_EQ(Answer(3)["result"]["contents"]["value"].get<std::string>().rfind("**integer Alpha**: global", 0), 0u);
}

// These failures carry a string such as "run-time 2" as their code, which tells them from the
// numbered errors. The server itself must survive: after 30000 open parentheses it still takes the
// next change, and it ends with status 0.
TEST_F(Protocol, RunTimeErrorsOfTheCompilerAreDiagnostics) {
  Initialize();
  // Nesting deeper than the compiler's bound; a source ending after "^".
  Send(Open("integer X;\r\nX := " + std::string(30000, '(') + "1"));
  Send(Notify("textDocument/didChange",
              {{"textDocument", {{"uri", kUri}, {"version", 2}}},
               {"contentChanges", json::array({{{"text", "integer X;\nX := ^"}}})}}));
  End();
  EXPECT_EQ(Run(), 0);
  const std::vector<json> d = Diagnostics();
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[0]["diagnostics"].size(), 1u);
  EXPECT_EQ(d[0]["diagnostics"][0]["code"], "run-time 2");
  // Just the line is checked here, not the column, as the place where the nesting gets too deep
  // depends on the compiler's bound.
  EXPECT_EQ(d[0]["diagnostics"][0]["range"]["start"]["line"], 1);
  ASSERT_EQ(d[1]["diagnostics"].size(), 1u);
  EXPECT_EQ(d[1]["diagnostics"][0]["code"], "run-time 3");
}

// The program has five declarations outside the routines, counting Twice both ahead and defined,
// but four symbols come back: the forward declaration gets none of its own.
TEST_F(Protocol, DocumentSymbolsWithTheirNesting) {
  Initialize();
  Send(Open(kProgram));
  Send(Request(2, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}));
  End();
  EXPECT_EQ(Run(), 0);
  const json symbols = Answer(2)["result"];
  ASSERT_EQ(symbols.size(), 4u);
  struct Expected {
    const char* name;
    int kind;  // the protocol's: 12 function, 13 variable
    json range;
    json selection;
  };
  const Expected top[] = {
      {"Putn", 12, Range(0, 5, 0, 9), Range(0, 5, 0, 9)},
      {"Total", 13, Range(1, 8, 1, 13), Range(1, 8, 1, 13)},
      // A procedure runs from its reserved word to its closing ";".
      {"Add", 12, Range(3, 0, 5, 28), Range(3, 10, 3, 13)},
      // A forward declaration is shown where it is defined.
      {"Twice", 12, Range(6, 0, 8, 15), Range(6, 9, 6, 14)},
  };
  for (std::size_t i = 0; i < std::size(top); ++i) {
    SCOPED_TRACE(top[i].name);
    EXPECT_EQ(symbols[i]["name"], top[i].name);
    EXPECT_EQ(symbols[i]["kind"], top[i].kind);
    EXPECT_EQ(symbols[i]["range"], top[i].range);
    EXPECT_EQ(symbols[i]["selectionRange"], top[i].selection);
  }
  ASSERT_EQ(symbols[2]["children"].size(), 1u);
  EXPECT_EQ(symbols[2]["children"][0]["name"], "V");
  EXPECT_EQ(symbols[2]["children"][0]["range"], Range(4, 10, 4, 11));
  EXPECT_EQ(symbols[3]["children"][0]["range"], Range(7, 10, 7, 11));
}

TEST_F(Protocol, DefinitionAndHover) {
  Initialize();
  Send(Open(kProgram));
  Send(At(2, "definition", 5, 25));  // V in Twice(V): Add's parameter
  Send(At(3, "definition", 5, 22));  // Twice, called through its forward declaration
  Send(At(4, "definition", 9, 20));  // Add
  Send(At(5, "definition", 9, 2));   // the reserved word begin
  Send(At(6, "hover", 5, 4));        // Total
  Send(At(7, "hover", 0, 6));        // Putn
  Send(At(8, "hover", 5, 20));       // Twice
  Send(At(9, "hover", 9, 0));
  End();
  EXPECT_EQ(Run(), 0);
  // The extra parentheses around `json{...}` keep the preprocessor from taking the commas inside
  // the braces for commas between the macro's arguments.
  EXPECT_EQ(Answer(2)["result"], (json{{"uri", kUri}, {"range", Range(4, 10, 4, 11)}}));
  EXPECT_EQ(Answer(3)["result"], (json{{"uri", kUri}, {"range", Range(6, 9, 6, 14)}}));
  EXPECT_EQ(Answer(4)["result"], (json{{"uri", kUri}, {"range", Range(3, 10, 3, 13)}}));
  EXPECT_TRUE(Answer(5)["result"].is_null());
  // The program's words first, the compiler's table after them: the main
  // program's variables start at offset 2 (offset 0 holds results).
  const json total = Answer(6)["result"];
  EXPECT_EQ(total["contents"]["value"],
            "**integer Total**: global, declared at line 2.\n\nIn the compiler's table: kind 2, level 0, offset 2.");
  EXPECT_EQ(total["range"], Range(5, 2, 5, 7));
  EXPECT_EQ(Answer(7)["result"]["contents"]["value"],
            "**code Putn(N) = 3**: library routine 3, 1 parameter, declared at line 1.\n\n"
            "In the compiler's table: kind 7, level 0, number 3.");
  // Twice declares a variable and so keeps a frame; its entry is a place in
  // the code.
  const std::string twice = Answer(8)["result"]["contents"]["value"];
  // `rfind` with position 0 can match only at the very start, so the result 0 means "begins with".
  // The number after the "$" is left out of the check, as it moves with the code generated before
  // it.
  EXPECT_EQ(twice.rfind("**function Twice(V)**: 1 parameter, declared at line 7 (forward at line 3).\n\n"
                        "In the compiler's table: kind 4 (with a frame), level 0, entry $",
                        0),
            0u)
      << twice;
  EXPECT_TRUE(Answer(9)["result"].is_null());
}

// Hover in the program's words: each kind of declaration as it is written,
// where it belongs, an array's sizes where they are numbers or constants.
TEST_F(Protocol, HoverSpeaksTheProgramsWords) {
  // No statement here fails to compile, so each name can be asked about. The numbers in the margin
  // are the protocol's; the lines named in the hover texts are one higher.
  const std::string program =
      "define Size = 10, Next;\r\n"                                     // 0
      "code Nl = 5;\r\n"                                                // 1
      "external Host(A, B) = 200;\r\n"                                  // 2
      "integer Grid(2, 3), Sq(Size, $A), Odd(Size + 1);\r\n"            // 3
      "char Text;\r\n"                                                  // 4
      "ffunc Never(Y);\r\n"                                             // 5
      "procedure Outer(P);\r\n"                                         // 6
      "  integer P, Count;\r\n"                                         // 7
      "  function Inner;\r\n"                                           // 8
      "    return P + Size;\r\n"                                        // 9
      "  Count := Inner;\r\n"                                           // 10
      "begin Outer(Next); Nl end\r\n";                                  // 11
  // A place in the program and the paragraph expected there.
  struct Case {
    int line, character;
    const char* first;  // the hover's first paragraph
  };
  // Two worked values: Next has no value of its own and follows Size, so it is 10 + 1 = 11; Sq
  // takes the constant Size and the hexadecimal $A, both 10, and shows 10 × 10. Odd has an
  // expression for its size, and its hover gives no count.
  const Case cases[] = {
      {0, 8, "**define Size = 10**: global, declared at line 1."},
      // A constant without a value is the one before plus 1.
      {0, 19, "**define Next = 11**: global, declared at line 1."},
      {1, 5, "**code Nl = 5**: library routine 5, no parameters, declared at line 2."},
      {2, 10, "**external Host(A, B) = 200**: external routine 200, 2 parameters, declared at line 3."},
      {3, 8, "**integer Grid(2, 3)**: global array of 2 \u00d7 3 elements, declared at line 4."},
      {3, 21, "**integer Sq(Size, $A)**: global array of 10 \u00d7 10 elements, declared at line 4."},
      // A size that is an expression is not worked out here.
      {3, 35, "**integer Odd(Size + 1)**: global array, declared at line 4."},
      {4, 5, "**char Text**: global, declared at line 5."},
      {5, 7, "**forward function Never(Y)**: 1 parameter, declared ahead at line 6, not defined."},
      {6, 11, "**procedure Outer(P)**: 1 parameter, declared at line 7."},
      {7, 10, "**integer P**: parameter of Outer, declared at line 8."},
      {7, 13, "**integer Count**: local to Outer, declared at line 8."},
      {8, 12, "**function Inner**: no parameters, local to Outer, declared at line 9."},
  };
  Initialize();
  Send(Open(program));
  // Questions and checks walk the cases in the same order and both number from 10, so that case i
  // is answered under id 10 + i. The second loop depends on the reset of `id` after the run.
  int id = 10;
  for (const Case& k : cases) Send(At(id++, "hover", k.line, k.character));
  End();
  EXPECT_EQ(Run(), 0);
  id = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.first);
    const std::string value = Answer(id++)["result"]["contents"]["value"];
    // The first paragraph ends at the first blank line. If there were none, `find` would give npos
    // and `substr` the whole text, which the comparison would then show.
    EXPECT_EQ(value.substr(0, value.find("\n\n")), k.first);
    // The compiler's own words come second, and only there.
    EXPECT_NE(value.find("\n\nIn the compiler's table: kind "), std::string::npos) << value;
    EXPECT_EQ(value.substr(0, value.find("\n\n")).find("kind"), std::string::npos) << value;
  }
}

// An error found at the end of the file stands where its cause began, with
// kova's note as related information when the client takes it and in the
// message when it does not; a hint goes into the message.
TEST_F(Protocol, DiagnosticsNameTheCauseAndTheHabit) {
  // The first of three texts, each reported once per session: a begin without an end, a string
  // without its closing quote, and a name in small letters.
  const std::string open = "integer T;\r\nbegin\r\n  T := 1;\r\n";
  // The same session twice. What the client says of relatedInformation in initialize decides where
  // the notes go, so each round needs a server of its own and an empty input_.
  for (bool related : {true, false}) {
    SCOPED_TRACE(related ? "related information" : "none");
    input_.clear();
    Initialize({{"textDocument", {{"publishDiagnostics", {{"relatedInformation", related}}}}}});
    Send(Open(open));
    Send(Notify("textDocument/didChange",
                {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                 {"contentChanges", json::array({{{"text", "integer A;\r\nA := \"ABC"}}})}}));
    Send(Notify("textDocument/didChange",
                {{"textDocument", {{"uri", kUri}, {"version", 3}}},
                 {"contentChanges", json::array({{{"text", "integer count;\r\n"}}})}}));
    End();
    EXPECT_EQ(Run(), 0);
    const std::vector<json> d = Diagnostics();
    ASSERT_EQ(d.size(), 3u);
    // `note` is null where the compiler has none; that case reads the same in both rounds.
    struct Expected {
      json range;  // of the cause: "begin", the quote; or of the error's token
      const char* message;
      const char* note;
    };
    const Expected expected[] = {
        {Range(1, 0, 1, 5), "EOF INSIDE BLOCK", "this begin has no end"},
        {Range(1, 5, 1, 6), "EOF INSIDE STRING", "the string began here"},
        {Range(0, 8, 0, 13),
         "NAME EXPECTED\nhint: names begin with a capital letter or _: Count (a word in small letters is a reserved word)",
         nullptr},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
      ASSERT_EQ(d[i]["diagnostics"].size(), 1u);
      const json& diagnostic = d[i]["diagnostics"][0];
      EXPECT_EQ(diagnostic["range"], expected[i].range);
      std::string message = expected[i].message;
      // With a note and a client that takes it, the note goes into relatedInformation and the
      // message stays bare. Otherwise the field must be absent, and the note follows in the
      // message: "EOF INSIDE BLOCK\nnote: this begin has no end".
      if (expected[i].note != nullptr && related) {
        EXPECT_EQ(diagnostic["relatedInformation"],
                  json::array({{{"location", {{"uri", kUri}, {"range", expected[i].range}}},
                                {"message", expected[i].note}}}));
      } else {
        EXPECT_FALSE(diagnostic.contains("relatedInformation"));
        if (expected[i].note != nullptr) message += std::string("\nnote: ") + expected[i].note;
      }
      EXPECT_EQ(diagnostic["message"], message);
    }
  }
}

// Past the error, hover says in words why nothing is known, while definition, which has no place
// for words, answers null.
TEST_F(Protocol, AfterTheFirstErrorNothingIsKnown) {
  Initialize();
  // The error is on line 1; X on line 2 is never compiled.
  Send(Open("integer X;\r\nX := 1 +;\r\nX := 2\r\n"));
  Send(At(2, "hover", 2, 0));
  Send(At(3, "definition", 2, 0));
  // The error lies at the ";" after "+". The X at the start of the same line was read before it,
  // so its hover still works, although its statement is broken.
  Send(At(4, "hover", 1, 0));  // before the error: known
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(2)["result"]["contents"]["value"],
            "Not known: the compilation stopped at the first error (line 2), so what follows it is not compiled.");
  EXPECT_TRUE(Answer(3)["result"].is_null());
  EXPECT_EQ(Answer(4)["result"]["range"], Range(1, 0, 1, 1));
}

TEST_F(Protocol, CompletionOffersReservedWordsAndVisibleNames) {
  Initialize();
  Send(Open(kProgram));
  Send(At(2, "completion", 5, 2));  // inside Add: its V, and the outer names
  Send(At(3, "completion", 9, 6));  // in the main program: no V
  End();
  EXPECT_EQ(Run(), 0);
  // Splits the items by kind, 14 being the protocol's keyword, and keeps their order, so the
  // comparisons below also check that the names come sorted.
  auto labels = [](const json& items) {
    std::vector<std::string> words, names;
    for (const json& item : items) (item["kind"] == 14 ? words : names).push_back(item["label"]);
    return std::pair{words, names};
  };
  auto [words, inside] = labels(Answer(2)["result"]);
  // The number of reserved words offered. A word added to the language or taken from it changes
  // this count.
  EXPECT_EQ(words.size(), 38u);
  for (const char* w : {"begin", "procedure", "while", "downto", "external", "ffunc"})
    EXPECT_NE(std::find(words.begin(), words.end(), w), words.end()) << w;
  // V appears once: Add's own, not the V of Twice as well. Twice is there because a forward
  // declaration makes it visible before its definition.
  EXPECT_EQ(inside, (std::vector<std::string>{"Add", "Putn", "Total", "Twice", "V"}));
  auto [words2, outside] = labels(Answer(3)["result"]);
  EXPECT_EQ(outside, (std::vector<std::string>{"Add", "Putn", "Total", "Twice"}));
}

// In UTF-8 the é takes columns 2 and 3 and puts Y at 7; in UTF-16 it takes column 2 alone and Y
// stands at 6. The same text is sent in both sessions, so the reported column shows which unit the
// server counts in.
TEST_F(Protocol, PositionsInUtf8WhenTheClientOffersThem) {
  // "é" before the error: two bytes, one UTF-16 unit.
  const std::string text = "integer X;\r\n\\ \xC3\xA9 \\ Y := 1\r\n";
  Initialize({{"general", {{"positionEncodings", {"utf-8", "utf-16"}}}}});
  Send(Open(text));
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(1)["result"]["capabilities"]["positionEncoding"], "utf-8");
  EXPECT_EQ(Diagnostics().at(0)["diagnostics"][0]["range"], Range(1, 7, 1, 8));

  // A second session for a client that offers no encodings. The choice is made at initialize, so
  // it takes a new server.
  input_.clear();
  Initialize();
  Send(Open(text));
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Diagnostics().at(0)["diagnostics"][0]["range"], Range(1, 6, 1, 7));
}

// The codes are those of JSON-RPC: -32700 for input that cannot be parsed, headers included,
// -32600 for JSON that is no valid request, -32601 for an unknown method and -32602 for bad
// parameters.
TEST_F(Protocol, MalformedInputGetsTheProtocolsErrors) {
  // `bytes` goes into the stream as it is, so a case can spoil the header as well as the body.
  struct Case {
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {kova::lsp::Frame("{not json"), -32700},
      {kova::lsp::Frame("[1, 2]"), -32600},
      {kova::lsp::Frame("{\"jsonrpc\":\"2.0\",\"id\":2}"), -32600},
      {kova::lsp::Frame("{\"jsonrpc\":\"2.0\",\"id\":[1],\"method\":\"x\"}"), -32600},
      {kova::lsp::Frame("{\"jsonrpc\":\"1.0\",\"id\":2,\"method\":\"shutdown\"}"), -32600},
      // Parameters nested deeper than any message needs.
      {kova::lsp::Frame("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/hover\",\"params\":" +
                        std::string(100000, '[') + std::string(100000, ']') + "}"),
       -32700},
      {"Content-Length: x\r\n\r\n", -32700},
      {"Content-Type: a\r\n\r\n", -32700},
      {kova::lsp::Frame(Request(2, "textDocument/nothing").dump()), -32601},
      {kova::lsp::Frame(Request(2, "textDocument/hover", {{"textDocument", 5}}).dump()), -32602},
      {kova::lsp::Frame(Request(2, "textDocument/hover", {{"textDocument", {{"uri", kUri}}}}).dump()),
       -32602},
      {kova::lsp::Frame(Request(2, "textDocument/documentSymbol", json::array()).dump()), -32602},
  };
  // Each case has its own server and session, so one that upset the reader could not hide the
  // next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bytes.substr(0, 80));
    input_.clear();
    Initialize();
    SendBytes(k.bytes);
    Send(Request(3, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}));
    End();
    EXPECT_EQ(Run(), 0);
    // One error answer, then the server reads on: request 3 is answered.
    ASSERT_EQ(out_.size(), 4u);
    EXPECT_EQ(out_[1]["error"]["code"], k.code);
    EXPECT_TRUE(out_[1]["error"]["message"].is_string());
    EXPECT_TRUE(out_[1].contains("id"));
    // No document was opened, and asking for its symbols gives an empty list, not an error.
    EXPECT_EQ(Answer(3)["result"], json::array());
  }
}

// Id 1 is used twice here, by the early hover and by initialize. That is why the first answer is
// read as `out_[0]`: `Answer(1)` would find two and fail.
TEST_F(Protocol, RequestsOutOfOrder) {
  Send(Request(1, "textDocument/hover"));  // before initialize
  Initialize();
  Send(Request(2, "initialize"));          // twice
  Send(Request(3, "textDocument/didOpen",  // a notification sent as a request
               {{"textDocument", {{"uri", kUri}, {"text", "int X;\r\n"}}}}));
  Send(Notify("$/cancelRequest", {{"id", 4}}));  // unknown notification: no answer
  Send(Request(5, "shutdown"));
  Send(Request(6, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}));
  Send(Notify("exit"));
  // The wrong requests in between do not spoil the ending: shutdown came before exit, so the
  // status is 0.
  EXPECT_EQ(Run(), 0);
  ASSERT_GE(out_.size(), 2u);
  // -32002 is the protocol's code for a server that is not yet initialized. A second initialize,
  // and a request after shutdown, get -32600 instead.
  EXPECT_EQ(out_[0]["error"]["code"], -32002);
  EXPECT_EQ(out_[0]["id"], 1);
  EXPECT_EQ(Answer(2)["error"]["code"], -32600);
  // Sent with an id, didOpen must still be answered, and as it has nothing to say the result is
  // null.
  EXPECT_TRUE(Answer(3)["result"].is_null());
  EXPECT_TRUE(Answer(5)["result"].is_null());
  EXPECT_EQ(Answer(6)["error"]["code"], -32600);
}

// The data is a run of five numbers for each token: lines down from the token before, columns from
// its start if on the same line, length, type, modifiers. Type is an index into the legend and
// modifiers a sum of its bits, so the first token's 4 and 5 read macro, and declaration (1) plus
// defaultLibrary (4).
TEST_F(Protocol, SemanticTokensWholeAndInARange) {
  Initialize();
  Send(
      Open("code Putn(V) = 3; integer N;\n"
           "procedure Show(N); integer N; Putn(N);\n"
           "Show(N)"));
  Send(Request(2, "textDocument/semanticTokens/full", {{"textDocument", {{"uri", kUri}}}}));
  Send(Request(3, "textDocument/semanticTokens/range",
               {{"textDocument", {{"uri", kUri}}}, {"range", Range(1, 0, 1, 99)}}));
  Send(Request(4, "textDocument/semanticTokens/full",
               {{"textDocument", {{"uri", "file:///work/NONE.KOV"}}}}));
  End();
  EXPECT_EQ(Run(), 0);
  const json provider = Answer(1)["result"]["capabilities"]["semanticTokensProvider"];
  // The order of both lists is part of the contract, since the data refers to them by number. A
  // new type or modifier put anywhere but at the end shifts the numbers expected below.
  EXPECT_EQ(provider["legend"]["tokenTypes"],
            json::array({"variable", "parameter", "enumMember", "function", "macro", "string"}));
  EXPECT_EQ(provider["legend"]["tokenModifiers"],
            json::array({"declaration", "readonly", "defaultLibrary", "array"}));
  EXPECT_EQ(provider["full"], true);
  EXPECT_EQ(provider["range"], true);
  // The global N is a variable (0), the parameter N a parameter (1).
  EXPECT_EQ(Answer(2)["result"]["data"],
            json::array({0, 5, 4, 4, 5, 0, 21, 1, 0, 1, 1, 10, 4, 3, 1, 0, 17, 1, 1, 1,
                         0, 3, 4, 4, 4, 0, 5,  1, 1, 0, 1, 0,  4, 3, 0, 0, 5,  1, 0, 0}));
  // A range's first token counts from the start of the text.
  EXPECT_EQ(Answer(3)["result"]["data"],
            json::array({1, 10, 4, 3, 1, 0, 17, 1, 1, 1, 0, 3, 4, 4, 4, 0, 5, 1, 1, 0}));
  // A document that was never opened has no tokens; the server does not treat it as an error.
  EXPECT_EQ(Answer(4)["result"]["data"], json::array());
}

// The last line is `begin Putn(Max(1, `, 18 characters. Column 18 is its end, in Max after one
// comma, so the second argument is active; column 11 is just after Putn's "(", so Putn is meant;
// column 6 is before Putn's name and in no call.
TEST_F(Protocol, SignatureHelpWhileACallIsTyped) {
  Initialize();
  const std::string text =
      "code Putn(N) = 3;\n"
      "function Max(A, B);\n"
      "  integer A, B;\n"
      "  if A > B then return A else return B;\n"
      "begin Putn(Max(1, ";
  Send(Open(text));
  Send(At(2, "signatureHelp", 4, 18));
  Send(At(3, "signatureHelp", 4, 11));
  Send(At(4, "signatureHelp", 4, 6));
  End();
  EXPECT_EQ(Run(), 0);
  const json caps = Answer(1)["result"]["capabilities"];
  EXPECT_EQ(caps["signatureHelpProvider"]["triggerCharacters"], json::array({"(", ","}));
  // A parameter's label is a pair of offsets into the signature's label, the end exclusive: in
  // "Max(A, B)" the A is at 4 to 5 and the B at 7 to 8.
  const json max = {{"label", "Max(A, B)"},
                    {"documentation", "function, 2 parameters"},
                    {"parameters", json::array({{{"label", {4, 5}}}, {{"label", {7, 8}}}})},
                    {"activeParameter", 1}};
  EXPECT_EQ(
      Answer(2)["result"],
      (json{{"signatures", json::array({max})}, {"activeSignature", 0}, {"activeParameter", 1}}));
  EXPECT_EQ(Answer(3)["result"]["signatures"][0]["label"], "Putn(N)");
  EXPECT_EQ(Answer(3)["result"]["activeParameter"], 0);
  EXPECT_TRUE(Answer(4)["result"].is_null());  // before any call
}

const std::string kFolded =
    "procedure P(N);\n"  // 0
    "  integer N;\n"     // 1
    "  begin\n"          // 2
    "    N := N + 1\n"   // 3
    "  end;\n"           // 4
    "\\\\ a\n"           // 5
    "\\\\ b\n"           // 6
    "begin\n"            // 7
    "  P(1)\n"           // 8
    "end\n";             // 9

TEST_F(Protocol, FoldingAndSelectionRanges) {
  Initialize();
  Send(Open(kFolded));
  Send(Request(2, "textDocument/foldingRange", {{"textDocument", {{"uri", kUri}}}}));
  Send(Request(3, "textDocument/selectionRange",
               {{"textDocument", {{"uri", kUri}}},
                {"positions", json::array({{{"line", 3}, {"character", 9}},
                                           {{"line", 8}, {"character", 2}}})}}));
  End();
  EXPECT_EQ(Run(), 0);
  const json caps = Answer(1)["result"]["capabilities"];
  EXPECT_EQ(caps["foldingRangeProvider"], true);
  EXPECT_EQ(caps["selectionRangeProvider"], true);
  // Only the comment's fold has a "kind"; the others leave the field out, and the exact comparison
  // would notice it.
  EXPECT_EQ(Answer(2)["result"],
            json::parse(R"([{"startLine": 0, "endLine": 3}, {"startLine": 2, "endLine": 3},
                                               {"startLine": 5, "endLine": 6, "kind": "comment"},
                                               {"startLine": 7, "endLine": 8}])"));
  // Innermost first, each the parent of the one before.
  const auto chain = [](std::vector<json> ranges) {
    // Walks from the widest range inward, giving each new link the chain built so far as its
    // parent. The last link made is the innermost range, which is what the protocol returns. The
    // outermost has no "parent" field at all, not a null one.
    json node = nullptr;
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      json link = {{"range", *it}};
      if (!node.is_null()) link["parent"] = node;
      node = link;
    }
    return node;
  };
  const json whole = Range(0, 0, 10, 0);
  // One chain for each position, in the order asked. The first runs from N through `N + 1`, the
  // statement, the begin to end list and the procedure to the whole text.
  const json expected = json::array({
      chain({Range(3, 9, 3, 10), Range(3, 9, 3, 14), Range(3, 4, 3, 14), Range(2, 2, 4, 5),
             Range(0, 0, 4, 6), whole}),
      chain({Range(8, 2, 8, 3), Range(8, 2, 8, 6), Range(7, 0, 9, 3), whole}),
  });
  EXPECT_EQ(Answer(3)["result"], expected);
}

TEST_F(Protocol, InlayHintsAndTheSettingForValues) {
  const std::string text =
      "code Putn(N) = 3;\n"
      "define Limit = 100;\n"
      "begin Putn(Limit) end";
  const json range = Range(0, 0, 3, 0);
  // In `begin Putn(Limit) end` the argument runs from column 11 to 16. The parameter's name goes
  // before it and is padded on the right; the constant's value goes after it and is padded on the
  // left. Kind 2 is the protocol's parameter hint, and the value has no kind.
  const json hint = {{"position", {{"line", 2}, {"character", 11}}},
                     {"label", "N:"},
                     {"kind", 2},
                     {"paddingRight", true},
                     {"tooltip", "parameter of Putn"}};
  const json value = {{"position", {{"line", 2}, {"character", 16}}},
                      {"label", "= 100"},
                      {"paddingLeft", true},
                      {"tooltip", "define Limit = 100"}};
  // The same question under another id. The answers differ only through the settings that stand
  // before each question in the stream, so these calls must not be moved.
  const auto ask = [&](int id) {
    Send(Request(id, "textDocument/inlayHint",
                 {{"textDocument", {{"uri", kUri}}}, {"range", range}}));
  };
  // Both ways of setting it, initializationOptions and didChangeConfiguration, take this same
  // nested form.
  const auto settings = [](bool on) {
    return json{{"kova", {{"inlayHints", {{"constantValues", on}}}}}};
  };
  // Off unless the client turns it on: by its initialization options, by a
  // change of its configuration.
  Initialize();
  Send(Open(text));
  ask(2);
  Send(Notify("workspace/didChangeConfiguration", {{"settings", settings(true)}}));
  ask(3);
  Send(Notify("workspace/didChangeConfiguration",
              {{"settings", json::object()}}));  // says nothing of it
  ask(4);
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(1)["result"]["capabilities"]["inlayHintProvider"], true);
  EXPECT_EQ(Answer(2)["result"], json::array({hint}));
  EXPECT_EQ(Answer(3)["result"], json::array({hint, value}));
  // Settings that do not mention the option leave it as it was: the values turned on before
  // question 3 are still shown.
  EXPECT_EQ(Answer(4)["result"], json::array({hint, value}));
  input_.clear();
  Send(Request(1, "initialize",
               {{"processId", nullptr},
                {"capabilities", json::object()},
                {"initializationOptions", settings(true)}}));
  Send(Notify("initialized"));
  Send(Open(text));
  ask(2);
  // A later change of configuration overrides what the initialization options said.
  Send(Notify("workspace/didChangeConfiguration", {{"settings", settings(false)}}));
  ask(3);
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(2)["result"], json::array({hint, value}));
  EXPECT_EQ(Answer(3)["result"], json::array({hint}));
}

// What docs/editors.md says of the walkthrough's program.
TEST_F(Protocol, TheEditorGuidesPresentation) {
  // The guide is read from the source tree and its example is run, so a change to the program in
  // the guide also changes what this test sends.
  const std::string guide = kova::test::ReadFile(fs::path(KOVA_SOURCE_DIR) / "docs" / "editors.md");
  // 8 is the length of the opening fence with its newline: three backquotes, "kova" and the line
  // end. The program runs from there to the next fence.
  const std::size_t from = guide.find("```kova\n") + 8;
  const std::string program = guide.substr(from, guide.find("```", from) - from);
  // These phrases are looked for word for word. Whoever rewords the guide has to change them here
  // too, and the numbers checked below with them.
  for (const char* said :
       {"`Add` folds lines 4 to 6 and `Twice` lines 7 to 9", "`Add(V: 2)`",
        "`Twice(V)` or `Putn(N)`", "`Total` is a `variable` and Add's `V` a `parameter`"})
    EXPECT_NE(guide.find(said), std::string::npos) << said;
  Initialize();
  Send(Open(program));
  Send(Request(2, "textDocument/foldingRange", {{"textDocument", {{"uri", kUri}}}}));
  Send(Request(3, "textDocument/inlayHint",
               {{"textDocument", {{"uri", kUri}}}, {"range", Range(0, 0, 14, 0)}}));
  Send(At(4, "signatureHelp", 5, 25));  // in Twice(V) on line 6
  Send(Request(5, "textDocument/semanticTokens/range",
               {{"textDocument", {{"uri", kUri}}}, {"range", Range(1, 0, 1, 99)}}));
  Send(Request(6, "textDocument/semanticTokens/range",
               {{"textDocument", {{"uri", kUri}}}, {"range", Range(4, 0, 4, 99)}}));
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(2)["result"],
            json::parse(R"([{"startLine": 3, "endLine": 5}, {"startLine": 6, "endLine": 8}])"));
  const json hints = Answer(3)["result"];
  ASSERT_EQ(hints.size(), 1u);  // Twice(V) passes V to V; past the error nothing
  EXPECT_EQ(hints[0]["label"], "V:");
  EXPECT_EQ(hints[0]["position"], (json{{"line", 11}, {"character", 6}}));
  EXPECT_EQ(Answer(4)["result"]["signatures"][0]["label"], "Twice(V)");
  // Total: a variable (0) declared; V: a parameter (1) declared.
  EXPECT_EQ(Answer(5)["result"]["data"], json::array({1, 8, 5, 0, 1}));
  EXPECT_EQ(Answer(6)["result"]["data"], json::array({4, 10, 1, 1, 1}));
}

// No message has been sent yet, so the first runs get an empty input; the options must be answered
// without a session.
TEST_F(Protocol, HelpVersionAndArguments) {
  EXPECT_EQ(Run("--version"), 0);
  EXPECT_EQ(raw_, "kova-lsp 1.0\n");
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_EQ(raw_.rfind("usage: kova-lsp [--stdio]\n", 0), 0u) << raw_;
  EXPECT_EQ(Run("-V"), 0);
  EXPECT_EQ(raw_, "kova-lsp 1.0\n");
  EXPECT_EQ(Run("-h"), 0);
  EXPECT_EQ(raw_.rfind("usage: kova-lsp [--stdio]\n", 0), 0u) << raw_;
  // A bad command line: the status of sysexits, a line on standard error.
  for (const char* bad : {"--frobnicate", "-x", "PROG.KOV", "--clientProcessId"}) {
    SCOPED_TRACE(bad);
    // Nothing may go to standard output, which belongs to the protocol, and the line on standard
    // error must name the argument at fault. `--clientProcessId` is refused when it has no value
    // and accepted below as `--clientProcessId=4242`.
    EXPECT_EQ(Run(bad), 64);
    EXPECT_EQ(raw_, "");
    EXPECT_NE(err_.find(bad), std::string::npos) << err_;
  }
  // What editors pass when they start a server.
  Initialize();
  End();
  // Both runs replay the session in input_, and the answer checked after them comes from the
  // second.
  EXPECT_EQ(Run("--stdio"), 0);
  EXPECT_EQ(Run("--stdio --clientProcessId=4242"), 0);
  EXPECT_EQ(Answer(9999)["result"], nullptr);
}

// docs/editors.md walks through one program; what it says each feature shows
// is what the server answers.
// As an editor shows a hover or a message, which the guide quotes in an
// indented block: bold as plain text, each line indented, blank lines blank.
std::string AsTheGuideShowsIt(std::string text) {
  // After an erase the search goes on from the same place, as the text behind it has moved up.
  // Both the opening and the closing marks go this way.
  for (std::size_t at = text.find("**"); at != std::string::npos; at = text.find("**", at)) text.erase(at, 2);
  std::string shown;
  std::size_t from = 0;
  // Handles the lines that end in a newline; the rest after the last one is added by the return.
  // For example "**A**: x\n\nB" becomes "    A: x\n\n    B\n", the blank line without indent, so
  // that it matches the guide byte for byte.
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    const std::string line = text.substr(from, end - from);
    shown += (line.empty() ? "" : "    " + line) + "\n";
  }
  return shown + "    " + text.substr(from) + "\n";
}

TEST_F(Protocol, TheEditorGuidesWalkthrough) {
  const std::string guide = kova::test::ReadFile(fs::path(KOVA_SOURCE_DIR) / "docs" / "editors.md");
  const std::size_t open = guide.find("```kova\n");
  // Stops here if the guide has no such block: npos + 8 would wrap round to a small number, and
  // the test would go on with the wrong text.
  ASSERT_NE(open, std::string::npos);
  const std::size_t from = open + 8;
  const std::string program = guide.substr(from, guide.find("```", from) - from);
  // The guide writes the error as an editor lists it: the message, then the source and the code,
  // which are checked against the server's answer below.
  ASSERT_NE(guide.find("    UNDECLARED NAME    kova(10)\n"), std::string::npos);
  Initialize();
  Send(Open(program));
  // These questions stand before the didChange further down, so they are answered from the guide's
  // program and not from the short text that replaces it.
  Send(At(2, "hover", 5, 2));    // Total on line 6
  Send(At(3, "hover", 0, 6));    // Putn
  Send(At(4, "hover", 5, 20));   // Twice
  Send(At(5, "hover", 12, 14));  // Nl after the error
  Send(Request(6, "textDocument/documentSymbol", {{"textDocument", {{"uri", kUri}}}}));
  Send(At(7, "definition", 5, 26));  // V on line 6
  Send(At(8, "definition", 5, 19));  // Twice on line 6
  Send(At(9, "completion", 5, 2));
  // The guide's example of a hint.
  Send(Notify("textDocument/didChange", {{"textDocument", {{"uri", kUri}, {"version", 2}}},
                                         {"contentChanges", json::array({{{"text", "integer A;\r\nA = 1\r\n"}}})}}));
  End();
  EXPECT_EQ(Run(), 0);
  // `at` throws when a report is missing, which ends the test with a message, where `operator[]`
  // would read past the end of the vector.
  const json diagnostic = Diagnostics().at(0)["diagnostics"].at(0);
  EXPECT_EQ(diagnostic["range"], Range(12, 7, 12, 11));  // line 13, columns 8 to 11
  EXPECT_EQ(diagnostic["code"], 10);
  EXPECT_EQ(diagnostic["message"], "UNDECLARED NAME");
  EXPECT_EQ(Answer(2)["result"]["contents"]["value"],
            "**integer Total**: global, declared at line 2.\n\nIn the compiler's table: kind 2, level 0, offset 2.");
  EXPECT_EQ(Answer(3)["result"]["contents"]["value"],
            "**code Putn(N) = 3**: library routine 3, 1 parameter, declared at line 1.\n\n"
            "In the compiler's table: kind 7, level 0, number 3.");
  const std::string twice = Answer(4)["result"]["contents"]["value"];
  EXPECT_EQ(twice.rfind("**function Twice(V)**: 1 parameter, declared at line 7 (forward at line 3).\n\n"
                        "In the compiler's table: kind 4 (with a frame), level 0, entry $",
                        0),
            0u)
      << twice;
  EXPECT_EQ(Answer(5)["result"]["contents"]["value"],
            "Not known: the compilation stopped at the first error (line 13), so what follows it is not compiled.");
  // The guide quotes each answer as the editor shows it.
  for (int id : {2, 3, 4, 5}) {
    const std::string shown = AsTheGuideShowsIt(Answer(id)["result"]["contents"]["value"]);
    EXPECT_NE(guide.find(shown), std::string::npos) << shown;
  }
  const json hinted = Diagnostics().at(1)["diagnostics"].at(0);
  EXPECT_EQ(hinted["message"], "BAD ASSIGNMENT\nhint: assignment is written :=; = compares");
  EXPECT_NE(guide.find(AsTheGuideShowsIt(hinted["message"])), std::string::npos) << hinted["message"];
  std::string outline;
  // A `std::function`, since a lambda held in an `auto` variable cannot call itself by its own
  // name. It adds a line for each symbol, with two spaces for each level, then goes into its
  // children: "Add procedure", then "  V integer".
  std::function<void(const json&, int)> list = [&](const json& symbols, int depth) {
    for (const json& s : symbols) {
      outline += std::string(2 * depth, ' ') + s["name"].get<std::string>() + " " + s["detail"].get<std::string>() + "\n";
      if (s.contains("children")) list(s["children"], depth + 1);
    }
  };
  list(Answer(6)["result"], 0);
  EXPECT_EQ(outline,
            "Putn intrinsic 3\nNl intrinsic 5\nTotal integer\nAdd procedure\n  V integer\nTwice function\n  V integer\n");
  EXPECT_EQ(Answer(7)["result"]["range"]["start"], (json{{"line", 4}, {"character", 10}}));
  EXPECT_EQ(Answer(8)["result"]["range"]["start"], (json{{"line", 6}, {"character", 9}}));
  std::vector<std::string> names;
  // Kept in a variable on purpose. Looping over `Answer(9)["result"]` directly would leave the
  // loop with a reference into a temporary that is already destroyed.
  const json completion = Answer(9);
  for (const json& item : completion["result"])
    if (item["kind"] != 14) names.push_back(item["label"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Add", "Nl", "Putn", "Total", "Twice", "V"}));
}

// Requests 2 and 3 ask the same thing, but `At` sends no context, and the server then counts
// declarations among the references. The copy asks for them to be left out.
TEST_F(Protocol, ReferencesHighlightsAndSymbols) {
  Initialize();
  Send(Open(kProgram));
  // A second document for the workspace's symbols.
  Send(Notify("textDocument/didOpen", {{"textDocument",
                                        {{"uri", "file:///work/TWO.KOV"},
                                         {"languageId", "kova"},
                                         {"version", 1},
                                         {"text", "integer Twin;\n"}}}}));
  Send(At(2, "references", 5, 22));  // Twice, called through its forward declaration
  json without = At(3, "references", 5, 22);
  without["params"]["context"] = {{"includeDeclaration", false}};
  Send(without);
  Send(At(4, "documentHighlight", 9, 33));  // Total in Putn(Total)
  Send(At(5, "references", 9, 2));          // the reserved word begin
  // The query is in mixed case to show that case does not matter: it finds Twice in one document
  // and Twin in the other.
  Send(Request(6, "workspace/symbol", {{"query", "tW"}}));
  Send(Request(7, "workspace/symbol", {{"query", "v"}}));
  End();
  EXPECT_EQ(Run(), 0);
  auto at = [](const json& range) { return json{{"uri", kUri}, {"range", range}}; };
  // The forward declaration, the call, the definition.
  EXPECT_EQ(Answer(2)["result"],
            json::array({at(Range(2, 6, 2, 11)), at(Range(5, 19, 5, 24)), at(Range(6, 9, 6, 14))}));
  // Both the forward declaration and the definition count as declarations, so one call is left.
  EXPECT_EQ(Answer(3)["result"], json::array({at(Range(5, 19, 5, 24))}));
  // 1: the declaration, 2: a read, 3: a write.
  const json highlights = Answer(4)["result"];
  const json expected = json::array({{{"range", Range(1, 8, 1, 13)}, {"kind", 1}},
                                     {{"range", Range(5, 2, 5, 7)}, {"kind", 3}},
                                     {{"range", Range(5, 11, 5, 16)}, {"kind", 2}},
                                     {{"range", Range(9, 6, 9, 11)}, {"kind", 3}},
                                     {{"range", Range(9, 31, 9, 36)}, {"kind", 2}}});
  EXPECT_EQ(highlights, expected);
  EXPECT_TRUE(Answer(5)["result"].is_null());
  const json tw = Answer(6)["result"];
  ASSERT_EQ(tw.size(), 2u);
  EXPECT_EQ(tw[0], (json{{"name", "Twice"}, {"kind", 12}, {"location", at(Range(6, 9, 6, 14))}}));
  EXPECT_EQ(tw[1],
            (json{{"name", "Twin"},
                  {"kind", 13},
                  {"location", {{"uri", "file:///work/TWO.KOV"}, {"range", Range(0, 8, 0, 12)}}}}));
  const json v = Answer(7)["result"];
  ASSERT_EQ(v.size(), 2u);
  // The two Vs can be told apart by "containerName", the routine they belong to. Twice and Twin
  // are global, and the exact comparisons above show that they have no such field.
  EXPECT_EQ(v[0], (json{{"name", "V"},
                        {"kind", 13},
                        {"location", at(Range(4, 10, 4, 11))},
                        {"containerName", "Add"}}));
  EXPECT_EQ(v[1]["containerName"], "Twice");
}

// A rename changes all the uses or is refused with a reason. The requests before the didChange see
// a program that compiles, those after it one that stops at an error on its last line.
TEST_F(Protocol, PrepareRenameAndRename) {
  Initialize({{"textDocument", {{"rename", {{"prepareSupport", true}}}}}});
  Send(Open(kProgram));
  Send(At(2, "prepareRename", 5, 3));  // Total
  Send(At(3, "prepareRename", 9, 2));  // begin
  // One message altered and sent four times. `Send` writes it out at once, so later changes to
  // `rename` do not reach what was already sent.
  json rename = At(4, "rename", 5, 3);
  rename["params"]["newName"] = "Sum";
  Send(rename);
  rename["id"] = 5;
  rename["params"]["newName"] = "TWICE";  // Twice's name in the same block
  Send(rename);
  rename["id"] = 6;
  rename["params"]["newName"] = "beginning";
  Send(rename);
  rename["id"] = 7;
  rename["params"].erase("newName");
  Send(rename);
  // Past the first error nothing can be renamed.
  Send(Notify("textDocument/didChange",
              {{"textDocument", {{"uri", kUri}, {"version", 2}}},
               {"contentChanges",
                json::array({{{"range", Range(9, 6, 9, 6)}, {"text", "Undeclared; "}}})}}));
  // The inserted "Undeclared; " is 12 characters long and moves Total from column 6 to 18, so
  // column 20 is inside a name past the error. The next request asks about Total before the error.
  Send(At(8, "prepareRename", 9, 20));
  Send(At(9, "prepareRename", 5, 3));
  End();
  EXPECT_EQ(Run(), 0);
  // An object and not plain true, because the client said that it supports prepareRename; the
  // file's last test has the other case.
  EXPECT_EQ(Answer(1)["result"]["capabilities"]["renameProvider"],
            (json{{"prepareProvider", true}}));
  EXPECT_EQ(Answer(2)["result"], (json{{"range", Range(5, 2, 5, 7)}, {"placeholder", "Total"}}));
  EXPECT_TRUE(Answer(3)["result"].is_null());
  json edits = json::array();
  for (const json& range : {Range(1, 8, 1, 13), Range(5, 2, 5, 7), Range(5, 11, 5, 16),
                            Range(9, 6, 9, 11), Range(9, 31, 9, 36)})
    edits.push_back({{"range", range}, {"newText", "Sum"}});
  // The edits are those of the text before any change, the declaration among them, and grouped
  // under the document's URI.
  EXPECT_EQ(Answer(4)["result"], (json{{"changes", {{kUri, edits}}}}));
  // -32803 is the protocol's code for a valid request that cannot be carried out. A missing
  // newName, in contrast, is a fault of the request and gets -32602.
  EXPECT_EQ(Answer(5)["error"]["code"], -32803);
  EXPECT_EQ(Answer(5)["error"]["message"],
            "\"TWICE\" would be the same name as \"Twice\", declared in the same block at line 3");
  EXPECT_EQ(Answer(6)["error"]["code"], -32803);
  EXPECT_EQ(Answer(6)["error"]["message"],
            "\"beginning\" would be read as the reserved word \"begin\": a word is known by its "
            "first three letters");
  EXPECT_EQ(Answer(7)["error"]["code"], -32602);
  EXPECT_EQ(Answer(8)["error"]["code"], -32803);
  EXPECT_EQ(Answer(8)["error"]["message"],
            "not known: the compilation stopped at the first error (line 10), so what follows it "
            "is not compiled");
  // This Total stands before the error and is known, but it is also visible beyond it, where uses
  // may go unseen. Renaming the known ones alone would leave the program half changed.
  EXPECT_EQ(Answer(9)["error"]["message"],
            "\"Total\" is visible past the first error (line 10), where its uses are not known: "
            "fix the error "
            "before renaming it");
}

// Warnings after the error, as severity 2 with their kind as the code; the
// quick fix of the error, asked for at its place, as an edit that inserts
// the missing token after the one before it.
TEST_F(Protocol, WarningsAndQuickFixes) {
  Initialize();
  // Y is never used; X is assigned and never read (line 0, from 0).
  Send(Open("integer X, Y;\r\nX := 1\r\n"));
  // The ";" after "X := 1" is missing: error 41 at the second X (3, 2).
  Send(Notify(
      "textDocument/didChange",
      {{"textDocument", {{"uri", kUri}, {"version", 2}}},
       {"contentChanges",
        json::array({{{"text", "integer X;\r\nbegin\r\n  X := 1\r\n  X := X\r\nend\r\n"}}})}}));
  // An empty range, just a cursor, at the place of the error. It is enough to touch the error, as
  // the diagnostics sent in the context are empty and the server has to find the error itself.
  json ask = Request(2, "textDocument/codeAction",
                     {{"textDocument", {{"uri", kUri}}},
                      {"range", Range(3, 2, 3, 2)},
                      {"context", {{"diagnostics", json::array()}}}});
  Send(ask);
  ask["id"] = 3;
  ask["params"]["range"] = Range(0, 0, 0, 3);  // away from the error
  Send(ask);
  ask["id"] = 4;
  ask["params"]["range"] = Range(3, 2, 3, 2);
  // The client may name the kinds of action it wants. The one on offer is a quickfix, so asking
  // for "refactor" must give nothing.
  ask["params"]["context"]["only"] = {"refactor"};
  Send(ask);
  End();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Answer(1)["result"]["capabilities"]["codeActionProvider"],
            (json{{"codeActionKinds", {"quickfix"}}}));
  const std::vector<json> d = Diagnostics();
  ASSERT_EQ(d.size(), 2u);
  const json warnings = d[0]["diagnostics"];
  // The first text compiles, so its warnings are reported, in the order of their places. The
  // second stops at an error, and that error is then the one diagnostic.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], (json{{"range", Range(0, 8, 0, 9)},
                               {"severity", 2},
                               {"source", "kova"},
                               {"code", "unread"},
                               {"message", "X is assigned but never read"}}));
  EXPECT_EQ(warnings[1]["range"], Range(0, 11, 0, 12));
  EXPECT_EQ(warnings[1]["code"], "unused");
  EXPECT_EQ(warnings[1]["message"], "Y is declared but never used");
  ASSERT_EQ(d[1]["diagnostics"].size(), 1u);
  const json error = d[1]["diagnostics"][0];
  const json actions = Answer(2)["result"];
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["title"], "Insert ';'");
  EXPECT_EQ(actions[0]["kind"], "quickfix");
  EXPECT_EQ(actions[0]["isPreferred"], true);
  // The action carries the diagnostic exactly as it was published, so that the client can match
  // the two.
  EXPECT_EQ(actions[0]["diagnostics"], json::array({error}));
  EXPECT_EQ(actions[0]["edit"],
            (json{{"changes", {{kUri, {{{"range", Range(2, 8, 2, 8)}, {"newText", ";"}}}}}}}));
  // Nothing to offer is an empty list in both cases, not null and not an error.
  EXPECT_EQ(Answer(3)["result"], json::array());
  EXPECT_EQ(Answer(4)["result"], json::array());
}

// A client that does not announce prepareSupport may not understand the object form of
// renameProvider, so the server must answer with a plain true.
TEST_F(Protocol, RenameIsOfferedPlainWithoutPrepareSupport) {
  Initialize();
  End();
  EXPECT_EQ(Run(), 0);
  const json caps = Answer(1)["result"]["capabilities"];
  EXPECT_EQ(caps["renameProvider"], true);
  for (const char* provider :
       {"referencesProvider", "documentHighlightProvider", "workspaceSymbolProvider"})
    EXPECT_EQ(caps[provider], true) << provider;
}

}  // namespace
