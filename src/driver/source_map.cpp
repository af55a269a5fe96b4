// The source map: an observer of the compilation writes down each
// instruction's token and each routine's range while the source compiles in
// memory.
#include "driver/source_map.h"

#include "driver/driver.h"
#include "frontend/frontend.h"
#include "frontend/position.h"

namespace kova {
namespace {

class Mapper final : public CompileObserver {
 public:
  explicit Mapper(std::string_view source) : source_(source), lines_(source) {}

  void Instruction(std::uint16_t loc, std::int64_t origin) override {
    if (loc >= places_.size()) places_.resize(loc + 1u);
    // A location written again (a withdrawn jump) takes the newer token.
    places_[loc] = Place(origin);
  }

  void RoutineEnds(const RoutineEnd& routine) override {
    SourceRoutine r;
    r.name = NameAsWritten(routine.nameOffset);
    if (r.name.empty()) r.name = std::string(routine.routine.name);
    r.function = routine.function;
    r.place = Place(routine.nameOffset);
    r.entry = routine.entry;
    r.end = routine.end;
    routines_.push_back(std::move(r));
  }

  void Fill(SourceMap& map) {
    map.places = std::move(places_);
    map.routines = std::move(routines_);
    map.lines.reserve(static_cast<std::size_t>(lines_.Lines()));
    for (int k = 1; k <= lines_.Lines(); ++k) map.lines.emplace_back(lines_.Line(k));
  }

 private:
  SourcePlace Place(std::int64_t offset) const {
    if (offset < 0) return {};
    SourcePosition p = lines_.At(offset);
    return {p.line, p.column};
  }

  // The symbol table holds names in capitals; people wrote "Fib".
  std::string NameAsWritten(std::int64_t offset) const {
    if (offset < 0) return {};
    std::size_t end = static_cast<std::size_t>(offset);
    while (end < source_.size()) {
      int ch = static_cast<unsigned char>(source_[end]);
      if (!IsLetter(ch) && !IsDigit(ch) && ch != '_') break;
      ++end;
    }
    return std::string(source_.substr(static_cast<std::size_t>(offset), end - offset));
  }

  std::string_view source_;
  LineStarts lines_;
  std::vector<SourcePlace> places_;
  std::vector<SourceRoutine> routines_;
};

}  // namespace

SourceMap MapSource(std::string_view source) {
  Mapper mapper(source);
  MemoryCompile run = CompileToMemory(source, mapper);
  SourceMap map;
  map.code = std::move(run.code);
  map.compiled = run.status == kStatusOk;
  mapper.Fill(map);
  return map;
}

}  // namespace kova
