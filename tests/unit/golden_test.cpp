// Runs every case under tests/golden: a source with its expectations in
// comments, and optional sidecars with the exact code file and console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "driver/driver.h"
#include "kic/compare.h"
#include "kic/loader.h"
#include "kic_helpers.h"
#include "read_file.h"
#include "listing.h"

namespace fs = std::filesystem;

namespace {

using kova::test::ReadFile;

// Strips only spaces and tabs, so a CR or LF at the end stays, along with any blanks before it.
std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string Trim(const std::string& s) {
  // A text of blanks alone has to return here, because substr throws when given npos as its start.
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return TrimRight(s.substr(a));
}

// Every "\ key: value \" in the source.
std::vector<std::string> Annotations(const std::string& source, const std::string& key) {
  std::vector<std::string> values;
  // The match is exact: one space after the backslash and the colon right behind the key. The
  // value runs to the next backslash, so it cannot contain one but may span lines.
  const std::string opener = "\\ " + key + ":";
  for (std::size_t at = source.find(opener); at != std::string::npos;
       at = source.find(opener, at + 1)) {
    std::size_t start = at + opener.size();
    std::size_t end = source.find('\\', start);
    // Without a closing backslash there is no value, and no later opener can exist either, since
    // it would itself hold a backslash.
    if (end == std::string::npos) break;
    values.push_back(Trim(source.substr(start, end - start)));
  }
  return values;
}

// Splits at CR LF only; a lone CR or LF stays inside its line. Text that ends in CR LF yields a
// last empty line, and an empty console yields one empty line.
std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = console.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(TrimRight(console.substr(start)));
      return lines;
    }
    lines.push_back(TrimRight(console.substr(start, end - start)));
    start = end + 2;
  }
}

// Makes control and non-ASCII bytes visible in failure messages. An LF is written as its escape
// and then a real line break, so long texts still print line by line; byte 26 becomes \x1A.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch == '\r') out += "\\r";
    else if (ch == '\n') out += "\\n\n";
    else if (ch < 32 || ch >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

std::vector<std::string> GoldenCases() {
  std::vector<std::string> cases;
  const fs::path root = KOVA_GOLDEN_DIR;
  // The directory iterator would throw on a missing root. An empty list lets the run go on, and
  // EveryFolderHasCases then reports the folder.
  if (!fs::exists(root)) return cases;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".kov")
      cases.push_back(fs::relative(entry.path(), root).string());
  // Directory iteration has no specified order, so sorting keeps the order of the cases the same
  // from run to run.
  std::sort(cases.begin(), cases.end());
  return cases;
}

// The annotation keys this runner reads; any other "\ key:" is a mistake
// (a misspelt key would check nothing).
const std::vector<std::string> kKeys = {"expect-status", "expect-console", "switch",
                                        "expect-output", "expect-exit"};

// Every "\ word:" that opens a comment, where word is small letters and "-".
std::vector<std::string> AnnotationKeys(const std::string& source) {
  std::vector<std::string> keys;
  for (std::size_t at = source.find("\\ "); at != std::string::npos;
       at = source.find("\\ ", at + 1)) {
    std::size_t end = at + 2;
    while (end < source.size() && ((source[end] >= 'a' && source[end] <= 'z') || source[end] == '-'))
      ++end;
    if (end > at + 2 && end < source.size() && source[end] == ':')
      keys.push_back(source.substr(at + 2, end - at - 2));
  }
  return keys;
}

TEST(GoldenCases, EveryFolderHasCases) {
  const fs::path root = KOVA_GOLDEN_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  EXPECT_FALSE(GoldenCases().empty());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) continue;
    bool any = false;
    // Only files directly in the folder count, so a folder that holds nothing but subfolders
    // fails.
    for (const auto& file : fs::directory_iterator(entry.path()))
      any = any || (file.is_regular_file() && file.path().extension() == ".kov");
    EXPECT_TRUE(any) << entry.path() << " holds no case";
  }
}

TEST(GoldenCases, AnnotationKeysAreKnown) {
  EXPECT_EQ(AnnotationKeys("1 \\ expect-consol: X \\ \\ a comment: \\"),
            (std::vector<std::string>{"expect-consol"}))
      << "the scan itself";
  for (const std::string& name : GoldenCases()) {
    const std::string text = ReadFile(fs::path(KOVA_GOLDEN_DIR) / name);
    for (const std::string& key : AnnotationKeys(text))
      EXPECT_NE(std::find(kKeys.begin(), kKeys.end(), key), kKeys.end())
          << name << ": unknown annotation \"" << key << ":\"";
  }
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, Compiles) {
  const fs::path source = fs::path(KOVA_GOLDEN_DIR) / GetParam();
  const std::string text = ReadFile(source);
  // Only the first switch annotation counts, and only the exact value L turns the listing on. The
  // test for empty comes first because front() needs an element.
  const bool listing = !Annotations(text, "switch").empty() &&
                       Annotations(text, "switch").front() == "L";
  kova::MemoryCompile run = kova::CompileToMemory(text, {.listing = listing});

  int wantStatus = 0;
  // No annotation means status 0; if there are several, the last one wins.
  for (const std::string& s : Annotations(text, "expect-status")) wantStatus = std::stoi(s);
  EXPECT_EQ(run.status, wantStatus) << "console:\n" << Printable(run.console);

  std::vector<std::string> lines = ConsoleLines(run.console);
  // Each wanted text must equal a whole console line, but neither order nor repetition is checked;
  // the .out file below compares the full console.
  for (const std::string& want : Annotations(text, "expect-console")) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
        << "console lacks the line: " << want << "\nconsole:\n" << Printable(run.console);
  }

  fs::path kic = source;
  kic.replace_extension(".kic");
  if (fs::exists(kic)) {
    std::string want = ReadFile(kic);
    if (run.code != want) {
      ADD_FAILURE() << "code file differs\n"
                    << kova::test::SideBySide(kova::test::ListKic(want), kova::test::ListKic(run.code))
                    << "want text:\n" << Printable(want) << "\ngot text:\n" << Printable(run.code);
    }
  }
  // What the compiled program prints when run on the machine: line by line
  // (expect-output), or byte for byte (NAME.output), with NAME.input as its
  // input. RunText runs it on the fast loop and on the exact interpreter.
  const std::vector<std::string> wantOutput = Annotations(text, "expect-output");
  const std::vector<std::string> wantExit = Annotations(text, "expect-exit");
  fs::path outputFile = source;
  outputFile.replace_extension(".output");
  fs::path inputFile = source;
  inputFile.replace_extension(".input");
  // An .input file alone does not bring a case here; it is read only when an output or exit
  // expectation exists.
  const bool runs = !wantOutput.empty() || !wantExit.empty() || fs::exists(outputFile);
  if (runs) {
    const std::string input = fs::exists(inputFile) ? ReadFile(inputFile) : "";
    kic::testing::Ran ran = kic::testing::RunText(run.code, input, 50'000'000);
    ASSERT_EQ(ran.load_error, "");
    // Without expect-exit the program must end by returning. With it, the program must exit, and
    // the value is compared as decimal text with the last annotation.
    if (wantExit.empty()) {
      EXPECT_EQ(ran.result.outcome, kic::Outcome::kReturned) << ran.result.message;
    } else {
      EXPECT_EQ(ran.result.outcome, kic::Outcome::kExited) << ran.result.message;
      EXPECT_EQ(std::to_string(ran.result.exitValue), wantExit.back());
    }
    if (!wantOutput.empty()) {
      std::vector<std::string> gotOutput;
      std::istringstream lines(ran.output);
      // Unlike the console check, this compares the complete list in order. A final LF adds no
      // empty line: "30\n7\n" gives "30" and "7".
      for (std::string line; std::getline(lines, line);) gotOutput.push_back(TrimRight(line));
      EXPECT_EQ(gotOutput, wantOutput) << "output:\n" << ran.output;
    }
    if (fs::exists(outputFile)) {
      EXPECT_EQ(Printable(ran.output), Printable(ReadFile(outputFile)));
    }
  } else if (run.status == 0) {
    // Whatever compiles runs the same on the fast loop and the exact interpreter.
    const kic::LoadResult loaded = kic::Load(run.code);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    // Only a difference between the two runs fails here; how the program ended is not checked, so
    // reaching the step limit is accepted.
    EXPECT_EQ(kic::RunBothWays(loaded.image, "", 1'000'000).difference, "")
        << "the fast loop and the exact interpreter differ";
  }

  fs::path out = source;
  out.replace_extension(".out");
  if (fs::exists(out)) {
    std::string want = ReadFile(out);
    EXPECT_EQ(Printable(run.console), Printable(want));
  }

  // The reference forms (reader and lexer, expression ladder, emitter) must
  // write the very same bytes.
  const kova::MemoryCompile reference = kova::CompileToMemory(text, {.listing = listing, .reference = true});
  EXPECT_EQ(reference.status, run.status) << "reference forms";
  EXPECT_EQ(Printable(reference.console), Printable(run.console)) << "reference forms";
  EXPECT_EQ(Printable(reference.code), Printable(run.code)) << "reference forms";
}

std::string CaseName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  // Test names may hold only letters, digits and underscores, so "a/b-1.kov" becomes "a_b_1_kov".
  // Names must also be unique: two paths that differ only in punctuation would collide.
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(GoldenCases()), CaseName);
// With no case found the suite has no instances, which the framework would otherwise report as a
// failure of its own.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Golden);

}  // namespace
