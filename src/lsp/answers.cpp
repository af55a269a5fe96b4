// The diagnostics and the hover of the language server without the
// protocol around them (lsp/server.cpp turns them into JSON, web/lsp_api.cpp
// into the page's marks and tooltips).
#include "lsp/answers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>

#include "device_numbers.h"
#include "frontend/frontend.h"
#include "lsp/warnings.h"

namespace kova::lsp {

// Turns a finished Analysis, which it only reads, into what a person sees. Diagnostics puts the
// one error, if there is one, first in its list and appends the warnings. HoverAt goes from an
// offset to a declaration through DeclarationAt, then joins the texts of Signature, WhatItIs and
// TableEntry. Names are compared by NameKey, not by spelling, and a declaration refers to its
// owner by index into the same Analysis. Offsets are byte positions, so the text passed in must be
// the one that was analysed.
std::string NameKey(std::string_view name) {
  const auto length = static_cast<std::size_t>(kNameLength);
  std::string key;
  key.reserve(length);
  // Names that differ only after the first kNameLength characters get the same key. The cast is
  // needed because toupper is undefined for negative char values.
  for (char ch : name.substr(0, length))
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  key.resize(length, ' ');
  return key;
}

std::vector<Extent> HeadingNames(std::string_view paramText) {
  std::vector<Extent> names;
  const std::size_t size = paramText.size();
  // Whatever is not a name character separates, so "V, Count" gives the extents 0 to 1 and 3 to 8,
  // each end lying one past the last character.
  for (std::size_t i = 0; i < size;) {
    if (!IsNameChar(static_cast<unsigned char>(paramText[i]))) {
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < size && IsNameChar(static_cast<unsigned char>(paramText[i]))) ++i;
    names.push_back(Extent{static_cast<std::int64_t>(from), static_cast<std::int64_t>(i)});
  }
  return names;
}

// The match is by key, so capitals and small letters in the heading and the declaration may
// differ. A global has no owner and is never a parameter.
bool IsParameter(const Declaration& d, const Analysis& a) {
  if (d.parent < 0) return false;
  const std::string_view heading = a.declarations[static_cast<std::size_t>(d.parent)].paramText;
  for (const Extent& name : HeadingNames(heading))
    if (NameKey(heading.substr(static_cast<std::size_t>(name.from),
                               static_cast<std::size_t>(name.end - name.from))) == d.key)
      return true;
  return false;
}

namespace {

std::string Hex4(int value) {
  char buffer[8];
  // The mask keeps a negative value to four digits: -1 gives FFFF, not eight digits that would be
  // cut off by the buffer.
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(value) & 0xFFFF);
  return buffer;
}

std::string Count(int n, const char* one, const char* many) {
  // Declaration::params is -1 when no parentheses were written, which reads the same here as an
  // empty list.
  if (n <= 0) return std::string("no ") + many;
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The value of an array's size as written, when it is a number or a
// constant declared before the array and visible there.
std::optional<long> SizeValue(std::string_view written, const Analysis& a,
                              const Declaration& array) {
  // An empty size is one that could not be read off the line; leaving here also keeps rest[0]
  // below valid.
  if (written.empty()) return std::nullopt;
  std::string digits;
  int base = 10;
  std::string_view rest = written;
  if (rest[0] == '$' || rest[0] == '%') {
    base = rest[0] == '$' ? 16 : 2;
    rest.remove_prefix(1);
  }
  // In base 10 the first character must be a digit. After a prefix any digit of the base may come
  // first: "$1F" is 31 and "%101" is 5.
  bool number = !rest.empty() && (base != 10 || IsDigit(static_cast<unsigned char>(rest[0])));
  for (char ch : rest) {
    if (ch == '_') continue;
    // 99 is above every base, so a character that is no digit at all fails the same test as a
    // digit too large for the base.
    const int digit = IsDigit(static_cast<unsigned char>(ch)) ? ch - '0'
                      : std::isxdigit(static_cast<unsigned char>(ch)) != 0
                          ? (std::tolower(ch) - 'a' + 10)
                          : 99;
    if (digit >= base) number = false;
    digits += ch;
  }
  // Wraps to 16 bits, so 65537 counts as 1.
  if (number) return std::stol(digits, nullptr, base) & 0xFFFF;
  // What is left must be a single name. An expression such as "2 * N" is not computed and gives no
  // value.
  if (!std::all_of(written.begin(), written.end(),
                   [](char ch) { return IsNameChar(static_cast<unsigned char>(ch)); }) ||
      IsDigit(static_cast<unsigned char>(written[0])))
    return std::nullopt;
  const std::string key = NameKey(written);
  const Declaration* found = nullptr;
  // Declarations are in the order entered, so the last match is the nearest one: a local N entered
  // before the array hides a global N. The visibleTo test drops names whose block had closed
  // before the array.
  for (const Declaration& d : a.declarations)
    if (d.key == key && d.nameOffset < array.nameOffset && array.nameOffset <= d.visibleTo)
      found = &d;
  // The kind is tested after the search, not in it, so that a variable hiding a constant of the
  // same name gives no value rather than the hidden constant's.
  if (found == nullptr || found->kind != NameKind::kConstant) return std::nullopt;
  return found->value;
}

std::string Join(const std::vector<std::string>& items, const char* between) {
  std::string all;
  for (const std::string& item : items) all += (all.empty() ? "" : between) + item;
  return all;
}

// What a declaration is, in the program's terms: where it belongs, and for
// an array its sizes, for a routine its parameters.
std::string WhatItIs(const Declaration& d, const Analysis& a) {
  const std::string owner =
      d.parent >= 0 ? a.declarations[static_cast<std::size_t>(d.parent)].name : "";
  if (IsVariableKind(d.kind) || d.kind == NameKind::kConstant) {
    std::string where = d.parent < 0        ? "global"
                        : IsParameter(d, a) ? "parameter of " + owner
                                            : "local to " + owner;
    if (!d.array) return where;
    std::vector<std::string> sizes;
    // One size without a value drops them all, since a partial list would show the wrong number of
    // dimensions.
    for (const std::string& written : d.dimensions) {
      const std::optional<long> value = SizeValue(written, a, d);
      if (!value) return where + " array";
      sizes.push_back(std::to_string(*value));
    }
    if (sizes.empty()) return where + " array";
    // Grid(2, 3) reads "array of 2 × 3 elements"; the singular is only for a single dimension of
    // 1.
    return where + " array of " + Join(sizes, " \u00d7 ") +
           (sizes.size() == 1 && sizes[0] == "1" ? " element" : " elements");
  }
  std::string what;
  // An intrinsic's stored value is its number plus 64, so 67 is shown as 3. TableEntry and
  // Signature subtract the same 64 and must change together with this.
  if (d.kind == NameKind::kIntrinsic)
    what = "library routine " + std::to_string(d.value - 64) + ", ";
  if (d.kind == NameKind::kExternal) what = "external routine " + std::to_string(d.value) + ", ";
  what += Count(d.params, "parameter", "parameters");
  if (d.parent >= 0) what += ", local to " + owner;
  return what;
}

// The compiler's own view, for the curious: the table's kind, the level and
// the value, which is an offset in the frame, a constant, an entry in the
// code or a routine's number.
std::string TableEntry(const Declaration& d) {
  const std::string level = "level " + std::to_string(d.level);
  const std::string entry = "$" + Hex4(d.value);
  // The numbers 3 to 8 are part of the texts, so renumbering NameKind would not change them, while
  // the other kinds are cast from the enum.
  switch (d.kind) {
    case NameKind::kCharVariable:
    case NameKind::kIntegerVariable:
      // The cast shows the offset unsigned: a stored -2 reads 65534.
      return "kind " + std::to_string(static_cast<int>(d.kind)) + ", " + level + ", offset " +
             std::to_string(static_cast<std::uint16_t>(d.value));
    case NameKind::kConstant:
      return "kind 3, " + level + ", value " + std::to_string(d.value);
    case NameKind::kProcedure:
      return "kind 4 (with a frame), " + level + ", entry " + entry;
    case NameKind::kForward:
      return "kind 5 (declared ahead, not yet defined), " + level + ", stub " + entry;
    case NameKind::kFrameless:
      return "kind 6 (without a frame), " + level + ", entry " + entry;
    case NameKind::kIntrinsic:
      return "kind 7, " + level + ", number " + std::to_string(d.value - 64);
    case NameKind::kExternal:
      return "kind 8, " + level + ", number " + std::to_string(d.value);
    default:
      return "kind " + std::to_string(static_cast<int>(d.kind)) + ", " + level;
  }
}

bool OnWord(std::string_view text, std::int64_t offset) {
  auto nameAt = [&](std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(text.size()) &&
           IsNameChar(static_cast<unsigned char>(text[static_cast<std::size_t>(i)]));
  };
  // The character before counts too, so a cursor just behind a word's last letter is still on it.
  return nameAt(offset) || nameAt(offset - 1);
}

std::string RunErrorText(int number) {
  switch (number) {
    case RTE_OUT_OF_MEMORY:
      return "OUT OF MEMORY: nesting too deep";
    case RTE_IO:
      return "I/O ERROR: the source ends right after a small letter or \"^\"";
    default:
      return "run-time error " + std::to_string(number);
  }
}

}  // namespace

std::string Signature(const Declaration& d) {
  // Parentheses written with nothing between them stay "()"; only -1 leaves them out.
  const std::string params = d.params >= 0 ? "(" + d.paramText + ")" : "";
  switch (d.kind) {
    case NameKind::kCharVariable:
    case NameKind::kIntegerVariable: {
      const std::string type = d.kind == NameKind::kCharVariable ? "char " : "integer ";
      return type + d.name +
             (d.array && !d.dimensions.empty() ? "(" + Join(d.dimensions, ", ") + ")" : "");
    }
    case NameKind::kConstant:
      return "define " + d.name + " = " + std::to_string(d.value);
    case NameKind::kIntrinsic:
      return "code " + d.name + params + " = " + std::to_string(d.value - 64);
    case NameKind::kExternal:
      return "external " + d.name + params + " = " + std::to_string(d.value);
    // Every kind not listed above is written as a routine, with "forward" in front until a
    // definition has been seen.
    default:
      return std::string(d.procedure ? "" : "forward ") +
             (d.function ? "function " : "procedure ") + d.name + params;
  }
}

int DeclarationAt(std::string_view text, const Analysis& a, std::int64_t offset,
                  std::int64_t& start) {
  // Both ends are included, so an offset directly after a name finds it.
  auto near = [&](std::int64_t from) { return from <= offset && offset <= TokenEnd(text, from); };
  for (std::size_t i = 0; i < a.declarations.size(); ++i) {
    const Declaration& d = a.declarations[i];
    if (near(d.nameOffset)) return start = d.nameOffset, static_cast<int>(i);
    // bodyOffset is -1 without a definition, and that must not reach TokenEnd. For a routine
    // declared ahead, `start` tells which of its two names was hit.
    if (d.bodyOffset >= 0 && near(d.bodyOffset)) return start = d.bodyOffset, static_cast<int>(i);
  }
  // Needs the references sorted by offset. With uses at 10, 20 and 30 and the offset 22, the
  // search stops at 30, and the one before it, 20, is a hit if its token reaches 22.
  auto it = std::upper_bound(a.references.begin(), a.references.end(), offset,
                             [](std::int64_t o, const Reference& r) { return o < r.offset; });
  if (it != a.references.begin() && near(std::prev(it)->offset)) {
    start = std::prev(it)->offset;
    return std::prev(it)->declaration;
  }
  return -1;
}

std::optional<HoverText> HoverAt(std::string_view text, const Analysis& a, const LineIndex& lines,
                                 std::int64_t offset) {
  std::int64_t start = 0;
  int index = DeclarationAt(text, a, offset, start);
  // Without an error a.stop is kNowhere, beyond any offset in the text, so a miss then gives no
  // hover at all.
  if (index < 0) {
    // Past the first error the compiler read nothing: no guess.
    if (offset < a.stop || !OnWord(text, offset)) return std::nullopt;
    return HoverText{"Not known: the compilation stopped at the first error (line " +
                         std::to_string(lines.Place(a.stop).line) +
                         "), so what follows it is not compiled.",
                     -1, -1};
  }
  const Declaration& d = a.declarations[static_cast<std::size_t>(index)];
  const auto line = [&](std::int64_t at) { return std::to_string(lines.Place(at).line); };
  std::string value = "**" + Signature(d) + "**: " + WhatItIs(d, a);
  if (IsRoutineKind(d.kind) && d.forward && !d.procedure) {
    value += ", declared ahead at line " + line(d.nameOffset) + ", not defined";
  } else {
    value += ", declared at line " + line(Target(d));
    if (d.forward && d.bodyOffset >= 0) value += " (forward at line " + line(d.nameOffset) + ")";
  }
  value += ".\n\nIn the compiler's table: " + TableEntry(d) + ".";
  // The extent begins at `start`, not at the offset asked for, so it covers the whole name
  // wherever in it the cursor stands.
  return HoverText{std::move(value), start, TokenEnd(text, start)};
}

std::string Diagnostic::Message(bool withNote) const {
  std::string message = text;
  if (note && withNote) message += "\nnote: " + *note;
  if (hint) message += "\nhint: " + *hint;
  return message;
}

namespace {

std::vector<Diagnostic> WithWarnings(std::string_view text, const Analysis& a,
                                     std::vector<Diagnostic> list) {
  for (Warning& w : Warnings(text, a)) {
    Diagnostic d;
    d.from = w.from;
    d.to = w.to;
    d.severity = kSeverityWarning;
    // Diagnostic::warning is only a view, so the characters of the code must outlive the returned
    // list.
    d.warning = w.code;
    d.text = std::move(w.message);
    list.push_back(std::move(d));
  }
  return list;
}

}  // namespace

std::vector<Diagnostic> Diagnostics(std::string_view text, const Analysis& a) {
  if (a.errorNumber == 0 && a.runError == 0) return WithWarnings(text, a, {});
  Diagnostic d;
  // a.stop may be kNowhere or lie past the end; the limit keeps the offset usable with the text.
  d.from = std::min<std::int64_t>(a.stop, static_cast<std::int64_t>(text.size()));
  if (a.errorNumber != 0) {
    d.errorNumber = a.errorNumber;
    d.text = MessageText(a.errorNumber);
    if (a.noteOffset >= 0) {
      // Found at the end, the error is shown where its cause began, and
      // the note says what that is.
      d.from = a.noteOffset;
      d.note = a.note;
    }
    // The hint's offset only decides whether there is a hint; the place itself is not passed on.
    if (a.hintOffset >= 0) d.hint = a.hint;
  } else {
    d.runError = a.runError;
    d.text = RunErrorText(a.runError);
  }
  // Taken only now, because the note may have moved d.from, and the extent must be that of the
  // token finally marked.
  d.to = TokenEnd(text, d.from);
  std::vector<Diagnostic> list;
  list.push_back(std::move(d));
  return WithWarnings(text, a, std::move(list));
}

}  // namespace kova::lsp
