// The places of a name as the compiler found them, the checks of a rename,
// and the names a query finds. Places are written down by hand from the
// language's rules: a name is one name in any case and to 16 characters, a
// forward declaration and its definition are one routine, a local hides a
// global of its name.
#include "lsp/navigation.h"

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
      "integer X, Y, A(3), I;\n"                // 0
      "begin\n"                                 // 1
      "  X := 1; A(X) := Y; Y := @X + A(2);\n"  // 2
      "  for I := X to Y do X := I\n"           // 3
      "end\n";
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, kStatusOk);
  struct Expected {
    std::int64_t offset;
    bool element;
  };
  const Expected stores[] = {
      {On(text, 2, "X :="), false}, {On(text, 2, "A(X)"), true},    {On(text, 2, "Y :="), false},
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

// Lines from 0. Case folding (TOTAL, ToTaL), 16 characters (the long name
// written three ways), a forward declaration and its definition, and two
// locals hiding a global (Add's Total) or nothing (each routine's V).
const std::string kProgram =
    "code Putn(N) = 3;\n"                                                // 0
    "define Limit = 100;\n"                                              // 1
    "integer Total, A_Very_Long_Name_1;\n"                               // 2
    "fproc Twice(V);\n"                                                  // 3
    "procedure Add(V);\n"                                                // 4
    "  integer V, Total;\n"                                              // 5
    "  begin Total := V; TOTAL := Total + Twice(V); Putn(Total) end;\n"  // 6
    "function Twice(V);\n"                                               // 7
    "  integer V;\n"                                                     // 8
    "  return V + V + Limit;\n"                                          // 9
    "begin\n"                                                            // 10
    "  TOTAL := 1; ToTaL := Total + A_Very_Long_Name_2;\n"               // 11
    "  for Total := 1 to 2 do Add(Twice(Total));\n"                      // 12
    "  Putn(A_VERY_LONG_NAME)\n"                                         // 13
    "end\n";                                                             // 14

// A place written as its line, the text it starts, the occurrence of that
// text on the line, and what it does.
struct Spot {
  int line;
  const char* marker;
  int nth;
  Access access;
};

constexpr Access D = Access::kDeclaration;
constexpr Access R = Access::kRead;
constexpr Access W = Access::kWrite;

TEST(Navigation, EveryPlaceOfEachName) {
  const Analysis a = Analyze(kProgram);
  ASSERT_EQ(a.status, kStatusOk);
  struct Case {
    Spot from;  // where the cursor stands
    std::vector<Spot> places;
  };
  const Case cases[] = {
      // The global Total: never the local one of Add.
      {{2, "Total", 0, D},
       {{2, "Total", 0, D},
        {11, "TOTAL", 0, W},
        {11, "ToTaL", 0, W},
        {11, "Total", 0, R},
        {12, "Total", 0, W},
        {12, "Total", 1, R}}},
      // Add's Total, from a use written in capitals.
      {{6, "TOTAL", 0, W},
       {{5, "Total", 0, D},
        {6, "Total", 0, W},
        {6, "TOTAL", 0, W},
        {6, "Total", 1, R},
        {6, "Total", 2, R}}},
      // One routine: the forward declaration, the definition, the calls.
      {{12, "Twice", 0, R},
       {{3, "Twice", 0, D}, {6, "Twice", 0, R}, {7, "Twice", 0, D}, {12, "Twice", 0, R}}},
      // Names that agree in their first 16 characters.
      {{13, "A_VERY", 0, R}, {{2, "A_Very", 0, D}, {11, "A_Very", 0, R}, {13, "A_VERY", 0, R}}},
      // Each routine's V is its own; the heading's (V) is passed over.
      {{5, "V", 0, D}, {{5, "V", 0, D}, {6, "V", 0, R}, {6, "V)", 0, R}}},
      {{9, "V", 1, R}, {{8, "V", 0, D}, {9, "V", 0, R}, {9, "V", 1, R}}},
      {{9, "Limit", 0, R}, {{1, "Limit", 0, D}, {9, "Limit", 0, R}}},
  };
  for (const Case& c : cases) {
    const std::int64_t cursor = On(kProgram, c.from.line, c.from.marker, c.from.nth);
    SCOPED_TRACE(std::string(c.from.marker) + " on line " + std::to_string(c.from.line));
    // From the name's first character, its middle and just after it alike.
    for (const std::int64_t at : {cursor, cursor + 1, TokenEnd(kProgram, cursor)}) {
      const Occurrences found = OccurrencesAt(kProgram, a, at);
      ASSERT_GE(found.declaration, 0);
      ASSERT_EQ(found.places.size(), c.places.size());
      for (std::size_t i = 0; i < c.places.size(); ++i) {
        const Spot& s = c.places[i];
        const std::int64_t from = On(kProgram, s.line, s.marker, s.nth);
        EXPECT_EQ(found.places[i].from, from) << i;
        EXPECT_EQ(found.places[i].to, TokenEnd(kProgram, from)) << i;
        EXPECT_EQ(found.places[i].access, s.access) << i;
      }
    }
  }
  // The long name's places span all it is written with, past 16.
  const Occurrences longName = OccurrencesAt(kProgram, a, On(kProgram, 11, "A_Very"));
  EXPECT_EQ(longName.places[1].to - longName.places[1].from, 18);
  // Nothing on a reserved word, a number, a heading's parameter list.
  for (const Spot& s : std::vector<Spot>{{6, "begin", 0, R}, {1, "100", 0, R}, {3, "V", 0, R}})
    EXPECT_LT(OccurrencesAt(kProgram, a, On(kProgram, s.line, s.marker, s.nth) + 1).declaration, 0)
        << s.marker;
}

TEST(Navigation, ADefinitionThatHidesAnOuterNameIsNoUseOfIt) {
  // The definition's name is looked up first (it might complete a forward
  // declaration) and finds the global P, which it then hides.
  const std::string text =
      "integer P;\n"            // 0
      "procedure Q;\n"          // 1
      "  procedure P;\n"        // 2
      "    ;\n"                 // 3
      "  P;\n"                  // 4
      "begin P := 1; Q end\n";  // 5
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, kStatusOk);
  const Occurrences global = OccurrencesAt(text, a, On(text, 0, "P"));
  ASSERT_EQ(global.places.size(), 2u);
  EXPECT_EQ(global.places[1].from, On(text, 5, "P"));
  EXPECT_EQ(global.places[1].access, Access::kWrite);
  const Occurrences inner = OccurrencesAt(text, a, On(text, 4, "P"));
  ASSERT_EQ(inner.places.size(), 2u);
  EXPECT_EQ(inner.places[0].from, On(text, 2, "P"));
  EXPECT_EQ(inner.places[0].access, Access::kDeclaration);
  // Renamed, the global no longer meets that lookup: the program is the same.
  const RenameResult renamed =
      Rename(text, a, LineIndex(text, Encoding::kUtf16), On(text, 0, "P"), "G");
  EXPECT_EQ(renamed.refusal, "");
  EXPECT_EQ(renamed.edits.size(), 2u);
}

std::string Applied(std::string_view text, const std::vector<TextEdit>& edits) {
  std::string out;
  std::int64_t copied = 0;
  for (const TextEdit& e : edits) {
    EXPECT_GE(e.from, copied);
    out.append(
        text.substr(static_cast<std::size_t>(copied), static_cast<std::size_t>(e.from - copied)));
    out += e.text;
    copied = e.to;
  }
  return out.append(text.substr(static_cast<std::size_t>(copied)));
}

TEST(Navigation, RenameEditsEveryPlaceAndTheProgramStaysTheSame) {
  const Analysis a = Analyze(kProgram);
  const LineIndex lines(kProgram, Encoding::kUtf16);
  // From a call: the forward declaration, the definition and both calls.
  const RenameResult twice = Rename(kProgram, a, lines, On(kProgram, 12, "Twice"), "Double");
  ASSERT_EQ(twice.refusal, "");
  EXPECT_EQ(Applied(kProgram, twice.edits),
            "code Putn(N) = 3;\n"
            "define Limit = 100;\n"
            "integer Total, A_Very_Long_Name_1;\n"
            "fproc Double(V);\n"
            "procedure Add(V);\n"
            "  integer V, Total;\n"
            "  begin Total := V; TOTAL := Total + Double(V); Putn(Total) end;\n"
            "function Double(V);\n"
            "  integer V;\n"
            "  return V + V + Limit;\n"
            "begin\n"
            "  TOTAL := 1; ToTaL := Total + A_Very_Long_Name_2;\n"
            "  for Total := 1 to 2 do Add(Double(Total));\n"
            "  Putn(A_VERY_LONG_NAME)\n"
            "end\n");
  // Every spelling of the long name, whole.
  const RenameResult longName = Rename(kProgram, a, lines, On(kProgram, 13, "A_VERY"), "Count");
  ASSERT_EQ(longName.refusal, "");
  const std::string counted = Applied(kProgram, longName.edits);
  EXPECT_NE(counted.find("integer Total, Count;\n"), std::string::npos);
  EXPECT_NE(counted.find("ToTaL := Total + Count;\n"), std::string::npos);
  EXPECT_NE(counted.find("Putn(Count)\n"), std::string::npos);
  EXPECT_EQ(counted.find("A_V"), std::string::npos);

  struct Allowed {
    Spot at;
    const char* name;
    std::size_t places;
  };
  const Allowed allowed[] = {
      {{6, "TOTAL", 0, W}, "Sum", 5},        // Add's Total, not the global one
      {{2, "Total", 0, D}, "V", 6},          // hides no V where one is used
      {{2, "Total", 0, D}, "TOTAL", 6},      // the same name, spelled otherwise
      {{2, "Total", 0, D}, "Beginning", 6},  // a capital: a name, not "beg"
      {{8, "V", 0, D}, "Putn", 3},           // Twice uses no Putn
      {{4, "Add", 0, D}, "V", 2},            // the routine's name is outside its block
      {{12, "Total", 0, W}, "Abcdefghijklmnopqrs", 6},
  };
  const MemoryCompile before = CompileToMemory(kProgram);
  for (const Allowed& k : allowed) {
    SCOPED_TRACE(std::string(k.at.marker) + " to " + k.name);
    const RenameResult r =
        Rename(kProgram, a, lines, On(kProgram, k.at.line, k.at.marker, k.at.nth), k.name);
    ASSERT_EQ(r.refusal, "");
    EXPECT_EQ(r.edits.size(), k.places);
    const MemoryCompile after = CompileToMemory(Applied(kProgram, r.edits));
    EXPECT_EQ(after.status, kStatusOk);
    EXPECT_EQ(after.code, before.code);
  }
}

TEST(Navigation, RenameRefusesWhatWouldChangeTheProgram) {
  const Analysis a = Analyze(kProgram);
  const LineIndex lines(kProgram, Encoding::kUtf16);
  struct Refused {
    Spot at;
    const char* name;
    const char* why;  // the refusal's text; lines from 1, as the messages count them
  };
  const Spot total{2, "Total", 0, D};
  const Refused refused[] = {
      {total, "", "the new name is empty"},
      {total, "3X", "\"3X\" is not a name: a name begins with a capital letter or _"},
      {total, "X-Y", "\"X-Y\" is not a name: a name goes on with letters, digits and _ only"},
      {total, "T\xc3\xb6tal",
       "\"T\xc3\xb6tal\" is not a name: a name goes on with letters, digits and _ only"},
      {total, "count",
       "\"count\" is not a name: a name begins with a capital letter or _ (a small letter begins a "
       "reserved word)"},
      {total, "begin", "\"begin\" is the reserved word \"begin\""},
      {total, "beg", "\"beg\" is the reserved word \"begin\""},
      {total, "beginning",
       "\"beginning\" would be read as the reserved word \"begin\": a word is known by its first "
       "three letters"},
      {total, "do_x",
       "\"do_x\" would be read as the reserved word \"do\": a word is known by its first three "
       "letters"},
      {total, "get", "\"get\" is the operator word \"get\" (:=)"},
      // The same 16-character key in the same block.
      {total, "TWICE",
       "\"TWICE\" would be the same name as \"Twice\", declared in the same block at line 4"},
      {total, "A_VERY_LONG_NAME_X",
       "\"A_VERY_LONG_NAME_X\" would be the same name as \"A_Very_Long_Name_1\", declared in the "
       "same "
       "block at line 3"},
      {{6, "TOTAL", 0, W},
       "V",
       "\"V\" would be the same name as \"V\", declared in the same block at line 6"},
      // Hiding a global where the global is used.
      {{5, "V", 0, D}, "Putn", "\"Putn\" would hide \"Putn\" (line 1) where it is used at line 7"},
      {{8, "V", 0, D},
       "Limit",
       "\"Limit\" would hide \"Limit\" (line 2) where it is used at line 10"},
      // Hidden by a local where the renamed one is used.
      {{1, "Limit", 0, D},
       "V",
       "\"V\" would be hidden by \"V\" (line 9) where \"Limit\" is used at line 10"},
      {{7, "Twice", 0, D},
       "V",
       "\"V\" would be hidden by \"V\" (line 6) where \"Twice\" is used at line 7"},
      // No name there.
      {{6, "begin", 0, R}, "X", "no name that the compiler read stands here"},
  };
  for (const Refused& k : refused) {
    SCOPED_TRACE(std::string(k.at.marker) + " to " + k.name);
    const RenameResult r =
        Rename(kProgram, a, lines, On(kProgram, k.at.line, k.at.marker, k.at.nth), k.name);
    EXPECT_EQ(r.refusal, k.why);
    EXPECT_TRUE(r.edits.empty());
  }
}

TEST(Navigation, RenameRefusesANameThatWouldReadOtherwiseWhereItStands) {
  // A name right after a number goes on the number's list without a comma;
  // between apostrophes capitals are small letters, so only "_" begins a name.
  const std::string text =
      "code Putn(N) = 3;\n"                                 // 0
      "def X = 3Y, H = $1Z;\n"                              // 1
      "'INTEGER _TOTAL;'\n"                                 // 2
      "begin _Total := Y + Z; Putn(_Total + X + H) end\n";  // 3
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.status, kStatusOk);
  const LineIndex lines(text, Encoding::kUtf16);
  struct Case {
    Spot at;
    const char* name;
    int line;  // where the compilations would part, from 1; 0: allowed
  };
  const Case cases[] = {
      {{3, "Y", 0, R}, "_A", 2},        // "3_A": the number 3_ and the name A
      {{3, "Z", 0, R}, "Bad", 2},       // "$1Bad": the number $1BAD
      {{3, "_Total", 0, W}, "Sum", 3},  // "'INTEGER Sum;'": the word "sum"
      {{3, "Y", 0, R}, "Why", 0},      {{3, "Z", 0, R}, "Go", 0}, {{3, "_Total", 0, W}, "_Sum", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.at.marker) + " to " + k.name);
    const RenameResult r =
        Rename(text, a, lines, On(text, k.at.line, k.at.marker, k.at.nth), k.name);
    if (k.line == 0) {
      EXPECT_EQ(r.refusal, "");
      EXPECT_EQ(CompileToMemory(Applied(text, r.edits)).code, CompileToMemory(text).code);
    } else {
      EXPECT_EQ(r.refusal,
                "renamed to \"" + std::string(k.name) +
                    "\", the program would not compile the same from line " +
                    std::to_string(k.line) +
                    ": the new name would not read as that name there (it would run into "
                    "what stands before it, or be read between apostrophes as small letters)");
      EXPECT_TRUE(r.edits.empty());
    }
  }
}

TEST(Navigation, PastTheFirstErrorNothingIsKnown) {
  const std::string text =
      "integer G;\n"                    // 0
      "procedure P;\n"                  // 1
      "  integer L;\n"                  // 2
      "  L := G;\n"                     // 3
      "begin G := 1; P; Q := G end\n";  // 4: Error 10 at Q
  const Analysis a = Analyze(text);
  ASSERT_EQ(a.errorNumber, 10);
  const LineIndex lines(text, Encoding::kUtf16);
  // What was compiled is known: G's places before the error.
  const Occurrences g = OccurrencesAt(text, a, On(text, 0, "G"));
  ASSERT_EQ(g.places.size(), 3u);
  EXPECT_EQ(g.places[2].from, On(text, 4, "G"));
  EXPECT_LT(OccurrencesAt(text, a, On(text, 4, "G", 1)).declaration, 0);
  // A local whose block closed before the error has all its places.
  const RenameResult local = Rename(text, a, lines, On(text, 3, "L"), "M");
  EXPECT_EQ(local.refusal, "");
  EXPECT_EQ(local.edits.size(), 2u);
  const RenameTarget global = RenameTargetAt(text, a, lines, On(text, 3, "G"));
  EXPECT_EQ(global.declaration, 0);
  EXPECT_EQ(global.refusal,
            "\"G\" is visible past the first error (line 5), where its uses are not known: fix the "
            "error before renaming it");
  EXPECT_EQ(Rename(text, a, lines, On(text, 3, "G"), "H").refusal, global.refusal);
  for (const std::int64_t at : {On(text, 4, "Q"), On(text, 4, "G", 1)}) {
    const RenameTarget past = RenameTargetAt(text, a, lines, at);
    EXPECT_LT(past.declaration, 0);
    EXPECT_EQ(past.refusal,
              "not known: the compilation stopped at the first error (line 5), so what follows it "
              "is not compiled");
  }
  // Before the error, a word is simply nothing to rename.
  const RenameTarget word = RenameTargetAt(text, a, lines, On(text, 4, "begin"));
  EXPECT_LT(word.declaration, 0);
  EXPECT_EQ(word.refusal, "");
}

TEST(Navigation, DeclarationsMatchingAQuery) {
  const Analysis a = Analyze(kProgram);
  // Putn 0, Limit 1, Total 2, A_Very_Long_Name_1 3, Twice 4, Add 5, V 6,
  // Add's Total 7, Twice's V 8.
  EXPECT_EQ(DeclarationsMatching(a, "tot"), (std::vector<int>{2, 7}));
  EXPECT_EQ(DeclarationsMatching(a, "v"), (std::vector<int>{3, 6, 8}));
  EXPECT_EQ(DeclarationsMatching(a, "LONG_name_1"), (std::vector<int>{3}));
  EXPECT_EQ(DeclarationsMatching(a, "").size(), 9u);
  EXPECT_TRUE(DeclarationsMatching(a, "Totals").empty());
}

std::string Folded(std::string_view name) {
  std::string key;
  for (char ch : name.substr(0, 16))
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  key.resize(16, ' ');
  return key;
}

// On every golden program: each place of a declaration is a name with its
// key, leads back to it, and belongs to no other declaration; and where the
// program compiles, renaming any declaration to a new name compiles to the
// same code.
TEST(Navigation, GoldenProgramsPlacesAndRenames) {
  int programs = 0, renamed = 0;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(KOVA_SOURCE_DIR) / "tests/golden")) {
    if (entry.path().extension() != ".kov") continue;
    const std::string text = test::ReadFile(entry.path());
    SCOPED_TRACE(entry.path().string());
    const Analysis a = Analyze(text);
    const LineIndex lines(text, Encoding::kUtf16);
    ++programs;
    std::vector<int> owner(text.size() + 1, -1);
    for (std::size_t i = 0; i < a.declarations.size(); ++i) {
      const Declaration& d = a.declarations[i];
      for (const Place& p : PlacesOf(text, a, static_cast<int>(i))) {
        ASSERT_LT(p.from, p.to);
        EXPECT_EQ(Folded(std::string_view(text).substr(static_cast<std::size_t>(p.from),
                                                       static_cast<std::size_t>(p.to - p.from))),
                  d.key);
        EXPECT_EQ(OccurrencesAt(text, a, p.from).declaration, static_cast<int>(i)) << p.from;
        EXPECT_EQ(owner[static_cast<std::size_t>(p.from)], -1) << "two declarations at " << p.from;
        owner[static_cast<std::size_t>(p.from)] = static_cast<int>(i);
      }
    }
    // Every use the compiler reported is a place, but a definition's lookup
    // of the outer name it hides.
    for (const Reference& r : a.references)
      EXPECT_GE(owner[static_cast<std::size_t>(r.offset)], 0) << r.offset;
    if (a.status != kStatusOk) continue;
    const MemoryCompile before = CompileToMemory(text);
    for (std::size_t i = 0; i < a.declarations.size(); ++i) {
      // "_" first: a name between apostrophes too.
      const std::string name = "_Zq" + std::to_string(i) + "_Fresh";
      const RenameResult r = Rename(text, a, lines, a.declarations[i].nameOffset, name);
      ASSERT_EQ(r.refusal, "") << a.declarations[i].name;
      const MemoryCompile after = CompileToMemory(Applied(text, r.edits));
      EXPECT_EQ(after.status, before.status) << a.declarations[i].name;
      EXPECT_EQ(after.code, before.code) << a.declarations[i].name;
      ++renamed;
    }
  }
  EXPECT_GT(programs, 100);
  EXPECT_GT(renamed, 200);
}

}  // namespace
}  // namespace kova::lsp
