/*
 * Checks the stack operations on real allocated entries: number forms, cuts at both the buffer and
 * the entry size, missing and empty stacks, and UTF-8 conversion. A small fixture owns the top
 * pointer and hands out a new InstallerStack for each call, so state passes between calls only
 * through the linked entries.
 */
#include "platform/installer/installer_stack.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/utf16.h"

namespace platform {
namespace installer {
namespace {

// A stack of real entries, freed at the end.
class Stack {
 public:
  explicit Stack(int string_size) : string_size_(string_size) {}
  ~Stack() {
    // PopString writes up to string_size units, so this must be at least as large as any size a
    // test passes; the largest here is 1024.
    char16_t sink[8192];
    while (!stack().empty())
      stack().PopString(sink);
  }
  InstallerStack stack() { return InstallerStack(string_size_, &top_); }
  void Push(const std::u16string& text) { stack().PushString(text.c_str()); }

 private:
  int string_size_;
  StackEntry* top_ = nullptr;
};

// "-0x10" gives 0 because a sign allows decimal digits only and reading stops at the "x". The item
// is popped even when it holds no number.
TEST(InstallerStack, PopIntForms) {
  struct Case {
    const char16_t* text;
    int value;
  } const kCases[] = {
      {u"0x1C", 28}, {u"0X1c", 28},     {u"034", 28},        {u"-5", -5},  {u"09", 9},
      {u" 5", 0},    {u"abc", 0},       {u"4294967297", 1},  {u"0x", 0},   {u"-0x10", 0},
      {u"", 0},      {u"12abc", 12},    {u"0x7fffffff", 2147483647}, {u"08", 8},
  };
  for (const Case& c : kCases) {
    Stack s(1024);
    s.Push(c.text);
    EXPECT_EQ(s.stack().PopInt(), c.value) << base::Utf16ToUtf8(c.text);
    EXPECT_TRUE(s.stack().empty());
  }
  Stack empty(1024);
  EXPECT_EQ(empty.stack().PopInt(), 0);
}

TEST(InstallerStack, BoundsCutOnCharacterBoundaries) {
  // "ab" then a surrogate pair (U+1F600) then "c".
  const std::u16string text = u"ab\xD83D\xDE00" u"c";
  struct Case {
    int n;
    // n counts the NUL: 4 leaves three units, the third being a high half, so only "ab" stays; 5
    // leaves room for the whole pair.
    std::u16string kept;
  } const kCases[] = {
      {1, u""}, {3, u"ab"}, {4, u"ab"}, {5, u"ab\xD83D\xDE00"}, {0, text}, {100, text},
  };
  for (const Case& c : kCases) {
    Stack s(16);
    s.Push(text);
    char16_t buffer[32];
    // The marker shows any write beyond the terminator, checked one unit after it.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    ASSERT_EQ(s.stack().PopStringN(buffer, c.n), 0);
    EXPECT_EQ(std::u16string(buffer), c.kept) << c.n;
    EXPECT_EQ(buffer[c.kept.size() + 1], u'#') << "wrote past the bound for n=" << c.n;
  }
}

TEST(InstallerStack, PushCutsAtTheEntrySize) {
  Stack s(16);
  s.Push(std::u16string(40, u'x'));
  // Sixteen units for an entry that keeps 15: the fifteenth is the high half, so 14 remain. Pushed
  // last, this text is popped first.
  s.Push(std::u16string(14, u'y') + u"\xD83D\xDE00");  // the pair would end at 16
  char16_t buffer[64];
  ASSERT_EQ(s.stack().PopString(buffer), 0);
  EXPECT_EQ(std::u16string(buffer), std::u16string(14, u'y'));
  ASSERT_EQ(s.stack().PopString(buffer), 0);
  EXPECT_EQ(std::u16string(buffer), std::u16string(15, u'x'));
}

TEST(InstallerStack, NoStackAndEmptyStack) {
  InstallerStack none(16, nullptr);
  // Smaller than string_size, which works only because a failed pop writes nothing; the "k" proves
  // it.
  char16_t buffer[4] = {u'k', 0};
  EXPECT_EQ(none.PopString(buffer), 1);
  EXPECT_EQ(buffer[0], u'k');
  none.PushString(u"ignored");
  EXPECT_EQ(none.PopInt(), 0);
  std::string text = "kept";
  EXPECT_FALSE(none.PopUtf8(16, &text));
  EXPECT_EQ(text, "kept");

  Stack empty(16);
  EXPECT_EQ(empty.stack().PopString(buffer), 1);
  EXPECT_EQ(buffer[0], u'k');
}

TEST(InstallerStack, Utf8RoundTripAndUnpairedSurrogates) {
  Stack s(64);
  s.stack().PushUtf8("\xE4\xB8\xAD\xE6\x96\x87 ok");
  std::string text;
  ASSERT_TRUE(s.stack().PopUtf8(64, &text));
  EXPECT_EQ(text, "\xE4\xB8\xAD\xE6\x96\x87 ok");
  // The literal is split because "b" is a hex digit and would join the escape. The lone half comes
  // back as U+FFFD, the bytes EF BF BD.
  s.Push(u"a\xD800" u"b");
  ASSERT_TRUE(s.stack().PopUtf8(64, &text));
  EXPECT_EQ(text, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace installer
}  // namespace platform
