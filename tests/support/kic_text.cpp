/*
 * Runs hexadecimal code records into a 64 KB memory image and turns the result into text a failed
 * test can show. ApplyKic takes the records in order, moving one current address as it stores
 * bytes, and stops at the end mark or at the first malformed record. ListKic builds such an image
 * and lists what was written in address order, with names from the opcode table, then the fix-ups.
 * SideBySide puts two texts next to each other line by line.
 */
#include "kic_text.h"

#include <cstdio>
#include <sstream>

#include "emitter/opcodes.h"

namespace kova::test {

namespace {

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Only upper-case letters count as digits. On failure `i` may already have moved and `value` is
// partial, so the callers give up at once.
bool ReadHex(std::string_view text, std::size_t& i, int digits, int& value) {
  value = 0;
  for (int k = 0; k < digits; ++k) {
    if (i >= text.size() || HexValue(text[i]) < 0) return false;
    value = value * 16 + HexValue(text[i++]);
  }
  return true;
}

std::string Hex4(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

}  // namespace

KicImage ApplyKic(std::string_view text) {
  KicImage image;
  image.bytes.assign(65536, -1);
  std::size_t i = 0;
  int pos = 0;
  auto put = [&](int b) { image.bytes[pos & 0xFFFF] = b & 255; pos = (pos + 1) & 0xFFFF; };
  while (i < text.size()) {
    char ch = text[i];
    if (ch == '\r' || ch == '\n') { ++i; continue; }
    if (ch == '$') { image.ended = true; ++i; break; }
    int v;
    if (ch == ';') {
      ++i;
      if (!ReadHex(text, i, 4, v)) { image.problem = "bad address record"; return image; }
      pos = v;
    } else if (ch == '^') {
      ++i;
      if (!ReadHex(text, i, 4, v)) { image.problem = "bad fix-up record"; return image; }
      // The current address is stored low byte first: at 1234, ^0010 puts 34 at 0010 and 12 at
      // 0011. `pos` itself does not move.
      image.bytes[v] = pos & 255;
      image.bytes[(v + 1) & 0xFFFF] = (pos >> 8) & 255;
      std::string fixup = "^";
      fixup += Hex4(v);
      fixup += " = ";
      fixup += Hex4(pos);
      image.fixups.push_back(fixup);
    } else if (ch == '*') {
      ++i;
      if (!ReadHex(text, i, 4, v)) { image.problem = "bad location reference"; return image; }
      put(v & 255);
      put(v >> 8);
    } else {
      if (!ReadHex(text, i, 2, v)) { image.problem = "bad byte"; return image; }
      put(v);
    }
  }
  return image;
}

std::string ListKic(std::string_view text) {
  KicImage image = ApplyKic(text);
  std::ostringstream out;
  if (!image.problem.empty()) out << "malformed: " << image.problem << "\n";
  int loc = 0;
  while (loc < 65536) {
    // -1 marks a byte nothing was written to, so gaps are skipped.
    if (image.bytes[loc] < 0) { ++loc; continue; }
    int op = image.bytes[loc];
    int size = 1;
    std::string name;
    // These opcodes carry their operand in themselves: 83 gives LOAD 0,6.
    if (op >= 0x80) {
      name = "LOAD 0," + std::to_string((op - 0x80) * 2);
    } else if (const OpcodeInfo* info = FindOpcode(op)) {
      name = info->name;
      size = FormatSize(info->format);
    } else {
      name = "?";
    }
    out << Hex4(loc) << " ";
    for (int k = 0; k < size && loc + k < 65536; ++k) {
      char buf[8];
      int b = image.bytes[loc + k];
      std::snprintf(buf, sizeof buf, " %02X", (b < 0 ? 0 : b) & 255);
      out << buf;
    }
    out << "  " << name << "\n";
    loc += size;
  }
  for (const std::string& f : image.fixups) out << f << "\n";
  if (!image.ended) out << "(no end mark)\n";
  return out.str();
}

std::string SideBySide(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::ostringstream out;
  out << "want" << std::string(36, ' ') << "got\n";
  std::string x, y;
  for (;;) {
    bool ha = static_cast<bool>(std::getline(a, x));
    bool hb = static_cast<bool>(std::getline(b, y));
    if (!ha && !hb) break;
    if (!ha) x.clear();
    if (!hb) y.clear();
    std::string left = x;
    // 38 columns and the two-character mark make 40, where the heading has "got". The mark
    // compares whole lines, so a difference beyond the cut still shows.
    left.resize(38, ' ');
    out << left << (x == y ? "  " : "| ") << y << "\n";
  }
  return out.str();
}

}  // namespace kova::test
