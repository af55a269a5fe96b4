// Code text listed through the machine's own loader and lister.
#include "listing.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "kic/disassembler.h"
#include "kic/loader.h"

namespace kova::test {

std::string ListKic(std::string_view text) {
  const kic::LoadResult loaded = kic::Load(text);
  std::string listing;
  // A failed load only adds this line in front; the image is disassembled either way, so the part
  // that did load still shows.
  if (!loaded.ok) listing = "(does not load: " + loaded.error + ")\n";
  return listing + kic::Disassemble(loaded.image);
}

namespace {

// A final "\n" adds no empty last line, and empty text gives no lines at all.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string SideBySide(const std::string& want, const std::string& got) {
  const std::vector<std::string> a = Lines(want);
  const std::vector<std::string> b = Lines(got);
  // Starts at the length of "want", so the unsigned width - 4 in the heading cannot wrap below
  // zero.
  std::size_t width = 4;
  for (const std::string& line : a) width = std::max(width, line.size());
  std::ostringstream out;
  out << std::string("want").append(width - 4, ' ') << "  got\n";
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    const std::string x = k < a.size() ? a[k] : "";
    const std::string y = k < b.size() ? b[k] : "";
    // The padding goes into a copy because x must stay unpadded for the comparison with y;
    // otherwise a matching line shorter than width would be marked.
    std::string left = x;
    left.resize(width, ' ');
    out << left << (x == y ? "  " : "| ") << y << "\n";
  }
  return out.str();
}

}  // namespace kova::test
