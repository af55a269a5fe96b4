// Writes the reserved-word cases (reserved_word_cases.h) as a fixture for
// the Vim syntax test: PREFIX.kov, and PREFIX.tsv in highlight.tsv's form.
//   kova_reserved_word_cases PREFIX
#include <filesystem>
#include <fstream>
#include <iostream>

#include "reserved_word_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kova_reserved_word_cases PREFIX\n";
    return 2;
  }
  const std::filesystem::path prefix = argv[1];
  std::filesystem::create_directories(prefix.parent_path());
  const std::vector<kova::test::WordCase> cases = kova::test::ReservedWordCases();
  std::ofstream(prefix.string() + ".kov", std::ios::binary) << kova::test::CasesSource(cases);
  std::ofstream table(prefix.string() + ".tsv", std::ios::binary);
  table << kova::test::CasesTable(cases);
  if (!table.flush()) {
    std::cerr << "cannot write " << prefix.string() << ".tsv\n";
    return 1;
  }
  std::cout << cases.size() << " cases\n";
  return 0;
}
