// `kic dap` on any input: the bytes are the adapter's standard input, fed
// to the framing in pieces (split at byte 0), with a small recursive program
// built in as whatever the launch names. Every answer must be a JSON object
// of the protocol (a seq, a type), must frame and read back whole, and a
// request must get its response; a disassemble that succeeds holds exactly
// the instructions asked for, and a readMemory no more bytes than asked.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "debug/dap.h"
#include "driver/debug_info_collector.h"
#include "driver/source_map.h"
#include "kic/loader.h"
#include "lsp/framing.h"

namespace {

using json = nlohmann::json;

constexpr std::string_view kSource =
    "code Putn(N) = 3, Nl = 5, Getn = 4;\n"
    "integer Total, Table(3);\n"
    "function Fact(N);\n"
    "  integer N;\n"
    "  if N <= 1 then return 1 else return N * Fact(N - 1);\n"
    "procedure Outer(Base);\n"
    "  integer Base, Count;\n"
    "  procedure Inner(Step);\n"
    "    integer Step;\n"
    "    Count := Count + Step + Base;\n"
    "  begin\n"
    "    Count := 0;\n"
    "    Inner(Getn);\n"
    "    Total := Count\n"
    "  end;\n"
    "begin\n"
    "  Table(0) := 7; Table(1) := -2; Table(2) := 300 / Total;\n"
    "  Outer(10);\n"
    "  Putn(Total); Nl;\n"
    "  Putn(Fact(4) / (Total - 12)); Nl\n"
    "end\n";

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Built {
  kova::SourceMap map = kova::MapSource(kSource);
  kic::LoadResult loaded = kic::Load(map.code);
  kova::BuiltDebugInfo info = kova::BuildDebugInfo(kSource);
};

std::unique_ptr<kova::debug::DapProgram> Program(const Built& built) {
  auto program = std::make_unique<kova::debug::DapProgram>();
  program->image = built.loaded.image;
  program->source = kic::ProgramSource{"REC.KOV", built.map};
  program->built = built.info;
  program->input = "2\n";
  return program;
}

// What the response to `request` must hold beyond the protocol's form.
void CheckResponse(const json& request, const json& response) {
  if (!request.is_object() || response.value("success", false) != true) return;
  const std::string command = request.value("command", "");
  const json& a = request.contains("arguments") ? request["arguments"] : json::object();
  if (command == "disassemble") {
    Check(response["body"]["instructions"].size() == a["instructionCount"].get<std::uint64_t>());
  } else if (command == "readMemory") {
    const json& body = response["body"];
    const std::string data = body["data"].get<std::string>();
    std::size_t bytes = data.size() / 4 * 3;
    if (!data.empty() && data.back() == '=') --bytes;
    if (data.size() >= 2 && data[data.size() - 2] == '=') --bytes;
    const std::uint64_t unreadable = body.value("unreadableBytes", std::uint64_t{0});
    const std::uint64_t count = a["count"].get<std::uint64_t>();
    Check(bytes <= 0x10000 && bytes + unreadable <= count);
    // From an address inside memory or past it, every byte is accounted for.
    if (body["address"].get<std::string>().front() != '-') Check(bytes + unreadable == count);
  }
}

void CheckAnswers(std::vector<std::string>& out) {
  for (const std::string& body : out) {
    kova::lsp::MessageReader reader;
    reader.Feed(kova::lsp::Frame(body));
    const auto item = reader.Next();
    Check(item.kind == kova::lsp::MessageReader::Kind::kMessage && item.text == body);
    Check(reader.Next().kind == kova::lsp::MessageReader::Kind::kNone);
    const json value = json::parse(body, nullptr, false);
    Check(!value.is_discarded() && value.is_object() && value["seq"].is_number_integer());
    Check(value["type"] == "response" || value["type"] == "event");
  }
  out.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Built built;
  Check(built.loaded.ok && built.info.compiled);
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? size : data[0];
  kova::debug::DapSession session([](const kova::debug::DapLaunch&, std::string&, std::string&) {
    return Program(built);
  });
  kova::lsp::MessageReader reader;
  std::vector<std::string> out;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  int slices = 0;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    reader.Feed(input.substr(at, piece));
    for (auto item = reader.Next(); item.kind != kova::lsp::MessageReader::Kind::kNone; item = reader.Next()) {
      const std::size_t before = out.size();
      const bool more = session.Handle(item, out);
      // Each message gets a response (a request, or an error for the rest).
      bool responded = false;
      for (std::size_t k = before; k < out.size(); ++k) {
        const json answer = json::parse(out[k], nullptr, false);
        if (answer.value("type", "") != "response") continue;
        responded = true;
        if (item.kind == kova::lsp::MessageReader::Kind::kMessage)
          CheckResponse(json::parse(item.text, nullptr, false), answer);
      }
      Check(responded);
      CheckAnswers(out);
      if (!more) return 0;
    }
    // The program runs between reads, as it does between polls.
    if (session.Running() && slices < 64) {
      ++slices;
      session.RunSlice(out);
      CheckAnswers(out);
    }
  }
  for (; session.Running() && slices < 64; ++slices) {
    session.RunSlice(out);
    CheckAnswers(out);
  }
  return 0;
}
