// The emitter's texts, byte for byte, from the worked examples.
#include <gtest/gtest.h>

#include "emitter/emitter.h"
#include "test_run.h"

namespace kova {
namespace {

using test::TestRun;

TEST(Emit, WritesEachFormat) {
  struct Row {
    int opcode, level, value, format;
    const char* text;
    int locAfter;
  };
  const Row rows[] = {
      {1, 0, 6, 10, "\r\n;000083", 1},
      {1, 0, 254, 10, "\r\n;0000FF", 1},
      {1, 0, 256, 10, "\r\n;000001000001", 4},
      {1, 2, 4, 10, "\r\n;000001020400", 4},
      {1, 0, -2, 10, "\r\n;00000100FEFF", 4},
      // An odd offset takes the long form: half of it would name the word below.
      {1, 0, 255, 10, "\r\n;00000100FF00", 4},
      {1, 0, 3, 10, "\r\n;000001000300", 4},
      // The short form does not depend on the format.
      {1, 0, 8, 0, "\r\n;000084", 1},
      {3, 0, 0, 10, "\r\n;000003000000", 4},
      {7, 0, 0x1234, 7, "\r\n;000007*1234", 3},
      {5, 4, 0x0123, 15, "\r\n;00000504*0123", 4},
      {9, 0, 0x0102, 3, "\r\n;0000090201", 3},
      {12, 0, 126, 2, "\r\n;00000C7E", 2},
      {12, 0, 0x1FF, 2, "\r\n;00000CFF", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "Emit(" << r.opcode << ", " << r.level << ", " << r.value
                                    << ", " << r.format << ")");
    TestRun run;
    Emit(run.c, r.opcode, r.level, r.value, r.format);
    EXPECT_EQ(run.Code(), r.text);
    EXPECT_EQ(run.c.Loc, r.locAfter);
  }
}

TEST(EmitConst, ChoosesShortOrLongForm) {
  struct Row {
    Word value;
    const char* text;
  };
  const Row rows[] = {
      {127, "\r\n;0000247F"},   {-127, "\r\n;00002481"},  {-1, "\r\n;000024FF"},
      {0, "\r\n;00002400"},     {-128, "\r\n;00000B80FF"}, {128, "\r\n;00000B8000"},
      {300, "\r\n;00000B2C01"}, {-32768, "\r\n;00000B0080"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value);
    TestRun run;
    EmitConst(run.c, r.value);
    EXPECT_EQ(run.Code(), r.text);
  }
}

TEST(FixUp, CompletesAJumpAtTheCurrentLocation) {
  TestRun run;
  Emit(run.c, 7, 0, 0, 7);
  Emit(run.c, 9, 0, 2, 3);
  FixUp(run.c, 0);
  Emit(run.c, 6, 0, 0, 0);
  EXPECT_EQ(run.Code(), "\r\n;000007*0000090200\r\n^000106");
}

TEST(FixUp, StartsAnAddressRecordWhenLocMoved) {
  TestRun run;
  Emit(run.c, 36, 0, 1, 2);
  Emit(run.c, 13, 0, 0, 0);
  run.c.Loc = 9;  // as after inline data
  FixUp(run.c, 0);
  Emit(run.c, 6, 0, 0, 0);
  EXPECT_EQ(run.Code(), "\r\n;000024010D\r\n;0009\r\n^000106");
}

TEST(Hex, DigitsAreUpperCase) {
  TestRun run;
  HexByte(run.c, 0xAB);
  HexByte(run.c, 0x1FE);
  HexWord(run.c, 0xC0DE);
  EXPECT_EQ(run.Code(), "ABFEC0DE");
}

}  // namespace
}  // namespace kova
