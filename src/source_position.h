// Source positions as the compiler's context keeps them: a line and a
// column, and the counter of line ends of a source that goes by in blocks
// (its code is the front end's, frontend/position.cpp). Lines end at CR LF,
// CR or LF (CR LF counts once); columns count bytes from 1.
#pragma once

#include <cstdint>
#include <string_view>

namespace kova {

struct SourcePosition {
  int line = 1;
  int column = 1;
  friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

// The line ends of a text that arrives block after block. Consume takes each
// block as it goes out of memory; At answers for an offset in the bytes not
// yet consumed, for the one offset that the last Consume was asked to keep,
// and for the offsets marked or watched below.
class LineCounter {
 public:
  // An offset whose position is wanted after its block is gone: where
  // something began that may still be open when the text ends. Marks form a
  // stack, innermost last, each held by its owner (a frame of the compiler)
  // from Push to Pop; nothing is allocated for them.
  class Mark {
   public:
    Mark() = default;
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

   private:
    friend class LineCounter;
    std::int64_t offset_ = 0;
    SourcePosition position_;
    bool placed_ = false;  // position_ is known
    Mark* below_ = nullptr;
    Mark* above_ = nullptr;
  };
  // Watch slots hold one offset each, the latest of their kind.
  static constexpr int kWatchSlots = 3;

  // `block` holds the text's bytes from Consumed() on. When `keep` lies in
  // the block, its position is remembered for At after the block is gone;
  // so are the positions of the marks and watched offsets in it.
  void Consume(std::string_view block, std::int64_t keep);
  // The position of `offset`; `ahead` holds the text's bytes from Consumed()
  // on, as far as they are known (an offset past them is placed right after
  // them). An offset before Consumed() that was neither marked, watched nor
  // kept gets the kept one's position, the best that is known.
  SourcePosition At(std::int64_t offset, std::string_view ahead) const;
  std::int64_t Consumed() const { return state_.offset; }

  // `mark` stays on the stack until Pop(mark); marks are pushed in the
  // order of their offsets, each at or after the bytes consumed or at the
  // kept offset.
  void Push(Mark& mark, std::int64_t offset);
  void Pop(Mark& mark);
  void Watch(int slot, std::int64_t offset);

 private:
  struct State {
    std::int64_t offset = 0;     // bytes counted
    int line = 1;                // line of the next byte
    std::int64_t lineStart = 0;  // offset where that line begins
    std::int64_t crLineStart = 0;  // after a CR: where the line it ended began
    bool afterCr = false;          // the last byte counted was a CR
  };
  static void Count(State& s, std::string_view bytes);
  static void CountEach(State& s, std::string_view bytes);
  static SourcePosition Here(const State& s, int next);

  struct Watched {
    std::int64_t offset = -1;
    SourcePosition position;
    bool placed = false;
  };
  // The position of an offset before Consumed(), when it was kept, marked or
  // watched.
  bool Known(std::int64_t offset, SourcePosition& position) const;
  // The same, or the best that is known: the kept position.
  SourcePosition Gone(std::int64_t offset) const;

  State state_;
  bool kept_ = false;
  std::int64_t keptOffset_ = 0;
  SourcePosition keptPosition_;
  Mark* top_ = nullptr;  // the innermost mark
  Watched watched_[kWatchSlots];
};

}  // namespace kova
