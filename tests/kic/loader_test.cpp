// The loader applies the items of a code file in order; malformed text is
// refused with the line and column of the fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kic/loader.h"

namespace kic {
namespace {

struct Written {
  unsigned at;
  int byte;  // -1: nothing written there
};

struct LoadCase {
  const char* name;
  std::string text;
  std::vector<Written> bytes;
  unsigned codeEnd;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The text loaded from a file, which the loader reads in pieces.
LoadResult LoadThroughFile(const std::string& text, std::size_t pieceBytes = kLoadPieceBytes) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  EXPECT_TRUE(file);
  if (!file) return {};
  const int fd = ::fileno(file.get());
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return LoadFrom(fd, pieceBytes);
}

// Loading from a file gives the very image, or the very error, of loading
// the text at once, in pieces of any size: small ones cut every item and
// every CR LF somewhere.
void ExpectSameFromFile(const std::string& text) {
  const LoadResult whole = Load(text);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, kLoadPieceBytes}) {
    const LoadResult pieces = LoadThroughFile(text, piece);
    EXPECT_EQ(pieces.ok, whole.ok) << piece;
    EXPECT_EQ(pieces.error, whole.error) << piece;
    EXPECT_EQ(pieces.readError, 0) << piece;
    EXPECT_EQ(pieces.image.codeEnd, whole.image.codeEnd) << piece;
    EXPECT_TRUE(pieces.image.memory == whole.image.memory) << piece;
    EXPECT_TRUE(pieces.image.marks == whole.image.marks) << piece;
  }
}

class LoadsTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadsTest, AppliesItemsInOrder) {
  const LoadCase& c = GetParam();
  const LoadResult r = Load(c.text);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.image.codeEnd, c.codeEnd);
  for (const Written& w : c.bytes) {
    if (w.byte < 0) {
      EXPECT_FALSE(r.image.marks[w.at] & kMarkWritten) << "location " << w.at;
    } else {
      EXPECT_EQ(r.image.memory[w.at], w.byte) << "location " << w.at;
    }
  }
  ExpectSameFromFile(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Items, LoadsTest,
    ::testing::Values(
        LoadCase{"Bytes", "\r\n;00000102FF$\x1A", {{0, 1}, {1, 2}, {2, 0xFF}}, 3},
        LoadCase{"AddressRecordMovesPosition", "\r\n;000001\r\n;001002$\x1A",
                 {{0, 1}, {1, -1}, {15, -1}, {16, 2}}, 17},
        // Written most significant first, stored low byte first.
        LoadCase{"LocationReferenceIsLittleEndian", "\r\n;000007*123406$\x1A",
                 {{0, 7}, {1, 0x34}, {2, 0x12}, {3, 6}}, 4},
        // The fix-up sets the word at 0001 to the position, 0004.
        LoadCase{"FixUpSetsWordToPosition", "\r\n;000007*000009\r\n^000106$\x1A",
                 {{1, 4}, {2, 0}, {3, 9}, {4, 6}}, 5},
        LoadCase{"FixUpsApplyInFileOrder", "\r\n;000007*0000\r\n^000100\r\n^000101$\x1A",
                 {{1, 4}, {2, 0}, {3, 0}, {4, 1}}, 5},
        // A string's last byte rewritten with bit 7 set.
        LoadCase{"LaterWriteWins", "\r\n;00004142\r\n;0001C2$\x1A", {{0, 0x41}, {1, 0xC2}}, 2},
        // A withdrawn jump overwritten by the code that follows.
        LoadCase{"WithdrawnJumpOverwritten", "\r\n;000007*0000\r\n;000009020006$\x1A",
                 {{0, 9}, {1, 2}, {2, 0}, {3, 6}}, 4},
        LoadCase{"FixUpMayLieAhead", "\r\n;0000\r\n^000501$\x1A", {{0, 1}, {5, 0}, {6, 0}}, 7},
        LoadCase{"PositionWrapsAt16Bits", "\r\n;FFFF0102$\x1A", {{0xFFFF, 1}, {0, 2}}, 0x10000},
        LoadCase{"LineFeedsAloneAndNoFinalByte", "\n;0000\n01$\n", {{0, 1}}, 1},
        LoadCase{"NothingAfterEndOfFileByteCounts", "\r\n;000001$\x1A;zz", {{0, 1}}, 1},
        LoadCase{"EmptyProgram", "$\x1A", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, MarksLocationWordsOnlyWhileTheyLast) {
  const LoadResult r = Load("\r\n;000007*0000\r\n;0000090400\r\n;000507*0000\r\n^0006$\x1A");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.image.marks[1] & kMarkLocationWord) << "overwritten by 09 04 00";
  EXPECT_TRUE(r.image.marks[6] & kMarkLocationWord) << "set again by the fix-up";
}

struct BadCase {
  const char* name;
  std::string text;
  const char* error;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class RefusesTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(RefusesTest, NamesLineAndColumn) {
  const BadCase& c = GetParam();
  const LoadResult r = Load(c.text);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, c.error);
  ExpectSameFromFile(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, RefusesTest,
    ::testing::Values(
        BadCase{"NoEndMark", "\r\n;00000102",
                "line 2, column 10: no end mark \"$\": the code file is unfinished"},
        BadCase{"EmptyFile", "", "line 1, column 1: no end mark \"$\": the code file is unfinished"},
        BadCase{"EndOfFileByteBeforeEndMark", "\r\n;000001\x1A",
                "line 2, column 8: end of file before the end mark \"$\": the code file is "
                "unfinished"},
        BadCase{"OddDigitCount", "\r\n;0000012$\x1A", "line 2, column 9: hex digit expected, found '$'"},
        BadCase{"LowerCaseDigit", "\r\n;00000a$\x1A", "line 2, column 7: hex digit 'a' must be upper-case"},
        BadCase{"LowerCaseFirstDigit", "\r\n;0000a0$\x1A",
                "line 2, column 6: hex digit 'a' must be upper-case"},
        BadCase{"AddressRecordInsideLine", "\r\n;000001;0002$\x1A",
                "line 2, column 8: address record not at the start of a line"},
        BadCase{"FixUpRecordInsideLine", "\r\n;000001^0002$\x1A",
                "line 2, column 8: fix-up record not at the start of a line"},
        BadCase{"ShortAddress", "\r\n;00$\x1A", "line 2, column 4: hex digit expected, found '$'"},
        BadCase{"ShortLocationReference", "\r\n;000007*12\r\n$",
                "line 2, column 11: hex digit expected, found byte 0x0D"},
        BadCase{"StrayCharacter", "\r\n;0000G1$\x1A", "line 2, column 6: unexpected 'G'"},
        BadCase{"Blank", "\r\n;0000 01$\x1A", "line 2, column 6: unexpected byte 0x20"},
        BadCase{"TextAfterEndMark", "\r\n;000001$01\x1A", "line 2, column 9: text after the end mark: '0'"},
        BadCase{"CountsLines", "\r\n;000001\r\n;00010X$\x1A", "line 3, column 7: hex digit expected, found 'X'"},
        BadCase{"CutAtEndOfText", "\r\n;0000*12", "line 2, column 9: hex digit expected, found the end of the text"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is read in pieces of 64 KB: a CR LF split between two pieces is
// one line break, and lines and columns count on across pieces.
TEST(Loader, PiecesJoinSeamlessly) {
  const std::string lines(65535, '\n');  // the CR is the first piece's last byte
  const std::string good = lines + "\r\n;0000" + std::string(70000, '\n') + "01$\x1A";
  ExpectSameFromFile(good);
  EXPECT_TRUE(LoadThroughFile(good).ok);
  const LoadResult bad = LoadThroughFile(lines + "\r\n;0000G1$\x1A");
  EXPECT_EQ(bad.error, "line 65537, column 6: unexpected 'G'");
  // A line that runs across several pieces.
  std::string row = "\r\n;0000";
  for (int k = 0; k < 100000; ++k) row += "01";
  ExpectSameFromFile(row + "X$\x1A");
  EXPECT_EQ(LoadThroughFile(row + "X$\x1A").error, "line 2, column 200006: unexpected 'X'");
}

TEST(Loader, AFailedReadIsNoMalformedFile) {
  const int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  const LoadResult r = LoadFrom(fd);
  ::close(fd);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.readError, EBADF);
  EXPECT_EQ(r.error, "");
}

}  // namespace
}  // namespace kic
