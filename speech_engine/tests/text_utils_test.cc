/*
 * Checks the text helpers against small tables of inputs and expected results. The line readers
 * are called until they return null, and every returned line is collected, so a case compares the
 * whole sequence and the tally of rejected lines at once. The other helpers write into buffers
 * owned by the test, which are then compared with the expected text. Buffer sizes are kept tiny so
 * that the length limits are reached with short inputs.
 */
#include "base/text_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace mirabel {
namespace {

std::vector<std::string> AllTextLines(const char* text, int size, int* rejected) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  const char* cursor = text;
  // The reader moves cursor on by itself, and null marks the end of the text. The rejected tally
  // adds up over calls, so the caller has to set it to zero first.
  while (ReadTextLine(buffer.data(), size, &cursor, rejected))
    lines.push_back(buffer.data());
  return lines;
}

TEST(TextUtils, ReadTextLineCases) {
  struct Case {
    const char* text;
    int size;
    std::vector<std::string> lines;
    int rejected;
  };
  const Case kCases[] = {
      {"a\r\n\r\nb\r\n", 256, {"a", "b"}, 0},
      {"a  \t\nlast  ", 256, {"a", "last  "}, 0},  // a last line stays untrimmed
      {"", 256, {}, 0},
      // An over-long line is skipped whole, never split.
      {"short\n0123456789\nnext", 8, {"short", "next"}, 1},
      {"short\n0123456789", 8, {"short"}, 1},
      {"1234567\n", 8, {"1234567"}, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int rejected = 0;
    EXPECT_EQ(AllTextLines(c.text, c.size, &rejected), c.lines);
    EXPECT_EQ(rejected, c.rejected);
  }
  // A null cursor gives null at once, even with no rejected counter to write to.
  char buffer[8];
  EXPECT_EQ(ReadTextLine(buffer, 8, nullptr, nullptr), nullptr);
}

TEST(TextUtils, ReadFileLineStopsAtSectionEndAndRejectsLongLines) {
  mirabel_test::TempDir dir;
  const std::string path = dir.File("lines");
  mirabel_test::WriteAll(path, "HEAD\none\n\n  \ntoolongline\ntwo\t\r\nNEXT SECTION\n");
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 5, SEEK_SET);
  // The end is an absolute file offset, not a length: 5 bytes of "HEAD\n" plus 26 bytes of lines
  // give 31, where "NEXT SECTION" begins.
  const long end = 5 + std::strlen("one\n\n  \ntoolongline\ntwo\t\r\n");
  char buffer[8];
  int rejected = 0;
  std::vector<std::string> lines;
  while (ReadFileLine(buffer, sizeof buffer, f, end, &rejected))
    lines.push_back(buffer);
  std::fclose(f);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  // Only "toolongline" counts as rejected; the empty line and the one of blanks are passed over
  // without being counted.
  EXPECT_EQ(rejected, 1);
}

// The result is the number of fields, -1 when there are more than max_fields, or -2 when a field
// with its terminator does not fit. Empty fields are dropped, so "a..b" gives 2.
TEST(TextUtils, SplitCases) {
  struct Case {
    std::string text;
    const char* separator;
    int max_fields;
    int result;
    std::vector<std::string> fields;
  };
  const Case kCases[] = {
      {"3.1.0", ".", 4, 3, {"3", "1", "0"}},
      {"a..b", ".", 4, 2, {"a", "b"}},
      {"a.b.c", ".", 2, -1, {}},
      {std::string(127, 'x'), ".", 2, 1, {std::string(127, 'x')}},
      {std::string(128, 'x'), ".", 2, -2, {}},
      {"", ".", 2, 0, {}},
      {"a::b::", "::", 3, 2, {"a", "b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    char fields[4][kSplitFieldSize];
    EXPECT_EQ(SplitString(c.text.c_str(), c.separator, fields, c.max_fields), c.result);
    for (size_t i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(fields[i], c.fields[i]);
  }
}

TEST(TextUtils, RemoveAllAndMarks) {
  char out[64];
  EXPECT_STREQ(RemoveAll("sil a sil b", "sil ", out), "a b");
  EXPECT_EQ(RemoveAll("", "x", out), nullptr);
  EXPECT_EQ(RemoveAll("abc", "", out), nullptr);

  struct Case {
    const char* text;
    const char* expected;
  };
  const Case kCases[] = {
      {"你好吗", "你好吗？"}, {"你好", "你好。"}, {"行不行", "行不行？"}, {"什么", "什么？"}};
  for (const Case& c : kCases) {
    char text[64];
    std::strcpy(text, c.text);
    // The mark is added in place, so the buffer must have room beyond the copied text.
    AppendSentenceMark(text);
    EXPECT_STREQ(text, c.expected);
  }
  char empty[8] = "";
  AppendSentenceMark(empty);
  EXPECT_STREQ(empty, "");
  EXPECT_TRUE(IsLetter('z'));
  EXPECT_FALSE(IsLetter('0'));
  EXPECT_FALSE(IsLetter(0xC3));
}

}  // namespace
}  // namespace mirabel
