// The listing: operands by format, inline data, bytes that are no
// instruction, and locations no item wrote.
#include <gtest/gtest.h>

#include "kic/disassembler.h"
#include "kic/loader.h"
#include "kic_helpers.h"

namespace kic {
namespace {

TEST(Disassembler, ListsEveryKindOfLine) {
  // 0000 jumps over a table at 0006 (a location word, then plain bytes)
  // and the string it refers to; 000B loads the table's address.
  const LoadResult r = Load(testing::Kic(
      "07*000B 4142C3 *0003 0500FF 0B*0006 290100 0B9CFF 2A 0A05 0504*0000 85 26*0000 "
      "|;0025 0C7F 0C50 49*0000 4A04FEFF 09FFFF 2480 0B"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Disassemble(r.image),
            "0000  07 0B 00     JUMP             000B\n"
            "0003  41 42 C3     DATA             \"ABC\"\n"
            "0006  03 00        DATA             0003\n"
            "0008  05 00 FF     DATA             \"...\"\n"
            "000B  0B 06 00     CONST            0006\n"
            "000E  29 01 00     EXTERNAL         1  (PUT_CHAR)\n"
            "0011  0B 9C FF     CONST            -100\n"
            "0014  2A           DATA             \"*\"\n"
            "0015  0A 05        ARGS             5  (3 words)\n"
            "0017  05 04 00 00  CALL             4, 0000\n"
            "001B  85           LOAD             0, 10\n"
            "001C  26 00 00     CALL_FRAMELESS   0000\n"
            "001F  (6 bytes not written)\n"
            "0025  0C 7F        INTRINSIC        127  (#63 PORT_IN)\n"
            "0027  0C 50        INTRINSIC        80  (#16)\n"
            "0029  49 00 00     FOR_DOWN_TEST    0000\n"
            "002C  4A 04 FE FF  FOR_DOWN_STEP    4, -2\n"
            "0030  09 FF FF     RESERVE          65535\n"
            "0033  24 80        CONST_SHORT      -128\n"
            "0035  0B           DATA             \".\"\n");
}

// A jump over procedures lands on code, not on a load of an address among
// the bytes it skips, so those bytes stay instructions.
TEST(Disassembler, JumpOverCodeIsNotData) {
  const LoadResult r = Load(testing::Kic("07*0004 27 0B0300 06"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Disassemble(r.image),
            "0000  07 04 00     JUMP             0004\n"
            "0003  27           RETURN_FRAMELESS\n"
            "0004  0B 03 00     CONST            3\n"
            "0007  06           RETURN\n");
}

// Code at the top of memory: the operand bytes of an instruction there lie
// past the image (the loader wraps them round to 0000), so the lister must
// neither read past its 64 KB nor lose the line of the location.
TEST(Disassembler, TopOfMemory) {
  LoadResult r = Load(";FFFF06$");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Disassemble(r.image), "0000  (65535 bytes not written)\nFFFF  06           RETURN\n");
  static const char kHex[] = "0123456789ABCDEF";
  for (int op = 0; op < 256; ++op) {
    for (const char* at : {"FFFD", "FFFE", "FFFF"}) {
      const std::string text =
          std::string(";") + at + kHex[op >> 4] + kHex[op & 15] + "FFFFFF$";
      r = Load(text);
      ASSERT_TRUE(r.ok) << text << ": " << r.error;
      EXPECT_NE(Disassemble(r.image).find(std::string("\n") + at + "  "), std::string::npos)
          << text;
    }
  }
}

}  // namespace
}  // namespace kic
