// The emitter's texts, byte for byte, from the worked examples.
#include <gtest/gtest.h>

#include "emitter/emitter.h"
#include "test_run.h"

namespace kova {
namespace {

using test::TestRun;

// Every case runs on the fast emitter and on the reference one.
class EmitterForm : public testing::TestWithParam<bool> {
 protected:
  void Use(TestRun& run) const { run.c.Reference = GetParam(); }
};

TEST_P(EmitterForm, EmitWritesEachFormat) {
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
      // Formats no opcode has: the flags one by one, a location before the
      // bytes the other flags name.
      {13, 3, 0x1234, 1, "\r\n;00000D12", 2},
      {13, 3, 0x1234, 4, "\r\n;00000D*1234", 3},
      {13, 3, 0x1234, 6, "\r\n;00000D*1234", 3},
      {13, 3, 0x1234, 8, "\r\n;00000D03", 2},
      {13, 3, 0x1234, 9, "\r\n;00000D0312", 3},
      {13, 3, 0x1234, 11, "\r\n;00000D033412", 4},
      {13, 3, 0x1234, 12, "\r\n;00000D03*1234", 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "Emit(" << r.opcode << ", " << r.level << ", " << r.value
                                    << ", " << r.format << ")");
    TestRun run;
    Use(run);
    Emit(run.c, r.opcode, r.level, r.value, r.format);
    EXPECT_EQ(run.Code(), r.text);
    EXPECT_EQ(run.c.Loc, r.locAfter);
  }
}

TEST_P(EmitterForm, EmitConstChoosesShortOrLongForm) {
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
    Use(run);
    EmitConst(run.c, r.value);
    EXPECT_EQ(run.Code(), r.text);
  }
}

TEST_P(EmitterForm, FixUpCompletesAJumpAtTheCurrentLocation) {
  TestRun run;
  Use(run);
  Emit(run.c, 7, 0, 0, 7);
  Emit(run.c, 9, 0, 2, 3);
  FixUp(run.c, 0);
  Emit(run.c, 6, 0, 0, 0);
  EXPECT_EQ(run.Code(), "\r\n;000007*0000090200\r\n^000106");
}

TEST_P(EmitterForm, FixUpStartsAnAddressRecordWhenLocMoved) {
  TestRun run;
  Use(run);
  Emit(run.c, 36, 0, 1, 2);
  Emit(run.c, 13, 0, 0, 0);
  run.c.Loc = 9;  // as after inline data
  FixUp(run.c, 0);
  Emit(run.c, 6, 0, 0, 0);
  EXPECT_EQ(run.Code(), "\r\n;000024010D\r\n;0009\r\n^000106");
}

// Runs of instructions of every format across block ends: the fast form
// writes into the buffer where the block has room, and the text of a block
// that ends inside an instruction must still be cut where the reference cuts it.
TEST(Emit, FastFormEqualsReferenceFormAcrossBlockEnds) {
  const int formats[][4] = {{13, 0, 0, 0}, {36, 0, 5, 2}, {11, 0, 300, 3}, {7, 0, 0x1234, 7},
                            {1, 2, 4, 10},  {5, 4, 0x0123, 15}, {1, 0, 6, 10}, {1, 0, 7, 10}};
  TestRun fast, reference, held;
  reference.c.Reference = true;
  held.c.OutLimit = kOutBufferSize;  // as in a run without the listing
  for (int i = 0; i < 3000; ++i) {
    for (TestRun* run : {&fast, &reference, &held}) {
      const int* f = formats[i % 8];
      Emit(run->c, f[0], f[1], f[2] + i, f[3]);
      if (i % 37 == 0) FixUp(run->c, static_cast<std::uint16_t>(i));
      if (i % 101 == 0) run->c.Loc = static_cast<std::uint16_t>(run->c.Loc + 3);
      if (i % 211 == 0) AddressRecord(run->c, run->c.Loc);
    }
  }
  ASSERT_GT(fast.code.data.size(), 10u * 1024);
  EXPECT_EQ(fast.code.data, reference.code.data);
  EXPECT_EQ(fast.Code(), reference.Code());
  EXPECT_EQ(fast.c.Loc, reference.c.Loc);
  EXPECT_EQ(held.Code(), reference.Code());
}

TEST(Hex, DigitsAreUpperCase) {
  TestRun run;
  HexByte(run.c, 0xAB);
  HexByte(run.c, 0x1FE);
  HexWord(run.c, 0xC0DE);
  EXPECT_EQ(run.Code(), "ABFEC0DE");
}

INSTANTIATE_TEST_SUITE_P(Forms, EmitterForm, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Reference" : "Fast";
                         });

}  // namespace
}  // namespace kova
