// Strings and constant tables are written into the code where they stand;
// the caller jumps over them and loads their location.
#include "emitter/emitter.h"
#include "expr/expr.h"
#include "frontend/frontend.h"

namespace kova {

namespace {

int Escaped(int ch) {
  if (ch >= 0x40 && ch <= 0x5F && ch != '^') return ch - 0x40;
  if (ch >= 0x60 && ch <= 0x7E) return ch - 0x60;
  return ch;
}

// A constant table from its "[" (the current token when it is made) to its
// "]": an error at the end of the source names the innermost one left open.
// Its "[" is marked in Lines, since a long table's first block may be gone.
class OpenTable {
 public:
  explicit OpenTable(Context& c) : c_(c), outer_(c.TableStart) {
    c.TableStart = c.TokenStart;
    c.Lines.Push(mark_, c.TableStart);
  }
  ~OpenTable() {
    c_.Lines.Pop(mark_);
    c_.TableStart = outer_;
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

 private:
  Context& c_;
  std::int64_t outer_;
  LineCounter::Mark mark_;
};

}  // namespace

std::uint16_t StringLiteral(Context& c) {
  std::uint16_t start = c.Loc;
  AddressRecord(c, start);
  int last = 0;
  for (;;) {
    int byte = c.CurChar;
    if (byte == '"') break;
    if (byte == '^') {
      NextRawChar(c);
      if (AtSourceEnd(c)) Error(c, 63);
      byte = Escaped(c.CurChar);
    } else if (byte == 26) {
      Error(c, 63);
    }
    HexByte(c, byte);
    c.Loc += 1;
    last = byte;
    NextRawChar(c);
  }
  if (c.StrMode != 0) {
    if (c.Loc == start) {
      // An empty string has no last character to mark: it is the mark alone.
      HexByte(c, 0x80);
      c.Loc += 1;
    } else {
      // The last byte is written again, now with bit 7 set.
      AddressRecord(c, static_cast<std::uint16_t>(c.Loc - 1));
      HexByte(c, last | 0x80);
    }
  } else {
    HexByte(c, 0);
    c.Loc += 1;
  }
  // The opening quote is the current token; CurChar is the closing one.
  if (c.Observer != nullptr) [[unlikely]]
    c.Observer->StringRead(c.TokenStart, CurrentOffset(c) + 1);
  NextChar(c);
  return start;
}

// "[" item { "," item } "]": nested strings and tables are written first,
// then this table's words. The closing "]" stays current.
std::uint16_t ConstTable(Context& c) {
  DepthGuard guard(c);
  OpenTable open(c);
  std::size_t first = c.TableItems.size();
  TableItem(c);
  while (c.TokenCode == ',') TableItem(c);
  if (c.TokenCode != ']') Error(c, 50);
  std::uint16_t start = c.Loc;
  AddressRecord(c, start);
  for (std::size_t i = first; i < c.TableItems.size(); ++i) {
    const TableEntry& item = c.TableItems[i];
    if (item.isAddress) {
      WriteChar(c, c.CodeDev, kLocationMark);
      HexWord(c, static_cast<std::uint16_t>(item.value));
    } else {
      HexByte(c, item.value);
      HexByte(c, item.value >> 8);
    }
    c.Loc += 2;
  }
  c.TableItems.resize(first);
  return start;
}

void TableItem(Context& c) {
  NextToken(c);
  TableEntry item{0, true};
  if (c.TokenCode == '[') {
    item.value = static_cast<Word>(ConstTable(c));
    NextToken(c);
  } else if (c.TokenCode == TOK_QUOTE) {
    item.value = static_cast<Word>(StringLiteral(c));
    NextToken(c);
  } else {
    ConstExpr(c);
    item = TableEntry{c.TokenValue, false};
  }
  c.TableItems.push_back(item);
}

}  // namespace kova
