/*
 * Checks pronunciation lookup in the system dictionary and the user lexicon, the writers that
 * build both, and the text normalisers. The fixture writes a small pack with one section for each
 * lexicon, and a section is opened by the pack path, a colon and the section tag. Lookups fill a
 * record list that Describe turns into strings, so expected pronunciations are written as phone
 * names instead of numbers. The writer and normaliser tests need no fixture and feed their inputs
 * in directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/text_norm.h"
#include "lexicon/user_lexicon.h"
#include "test_util.h"
#include "tools/packtool/pack_writer.h"
#include "tools/packtool/prondict_writer.h"
#include "tools/packtool/user_writer.h"

namespace mirabel {
namespace {

using mirabel_test::TempDir;

// Phone names of the records of a list, "." between phones, "|" after a
// phone whose boundary flag is set.
std::vector<std::string> Describe(const List& list, const PhoneList& phones) {
  std::vector<std::string> out;
  for (ListCell* c = list.head; c; c = c->next) {
    auto* r = static_cast<PronRecord*>(c->data);
    std::string s;
    // Phones start at index 1 of a record and the flags share that index, so the loop runs up to
    // and including the count.
    for (int i = 1; i <= PronCount(r); ++i) {
      if (i > 1)
        s += ".";
      s += phones.names[r[i]];
      if (PronFlags(r)[i])
        s += "|";
    }
    out.push_back(s);
  }
  return out;
}

// Phones are numbered from 1 in this order, so sil and sp must stay first and second for the
// numbers checked below. Alternatives of one word use different phones, which lets a result show
// the one that was taken. There is no word d, and the abd case relies on that.
packtool::PronDictSource Source() {
  packtool::PronDictSource s;
  s.phones = {"sil", "sp", "a1", "b1", "c1", "n8", "m8", "p0", "p1", "q0", "q1", "q2", "x"};
  s.words = {{"b", {{"b1"}}},         {"a", {{"a1"}}},          {"c", {{"c1"}}},
             {"8", {{"n8"}, {"m8"}}}, {"你", {{"p0"}, {"p1"}}}, {"好", {{"q0"}, {"q1"}, {"q2"}}},
             {"ba", {{"x", "x"}}}};
  return s;
}

class LexiconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string section, error;
    ASSERT_TRUE(packtool::BuildPronDictSection(Source(), {}, &section, &error)) << error;
    packtool::PackWriter w;
    w.AddSection("f_5_test", section);
    // Three of the five lines belong to ba. Here sp flags the phone before it as a boundary
    // instead of becoming a phone, and nope is not in the phone set, so its line is stored but
    // yields no record.
    w.AddSection("f_6_test", "ab\ta1 b1\nba\tb1 sp a1\nba\tc1\nba\tnope\nzz\ta1 b1 sp c1 sp\n");
    pack_ = dir_.File("lex.pack");
    ASSERT_TRUE(w.WriteFile(pack_));
    ASSERT_TRUE(dict_.Read((pack_ + ":f_5_test").c_str()));
  }
  // The last lookup of a test leaves its records in list_, so they are cleared here.
  void TearDown() override { ClearPronList(&list_); }

  TempDir dir_;
  std::string pack_;
  PRONDICT dict_;
  List list_;
};

TEST_F(LexiconTest, PhrasePronunciations) {
  // The 13 source phones give a count of 14 because index 0 is not used for any of them.
  EXPECT_EQ(dict_.phones().count, 14);
  EXPECT_EQ(dict_.phones().sil, 1);
  EXPECT_EQ(dict_.phones().sp, 2);
  struct Case {
    std::string phrase;
    std::vector<std::string> prons;
  };
  // The last phone of each dictionary word carries the boundary flag. Words combine as a cross
  // product in which the first word varies fastest: 2 pronunciations times 3 give the 6 records of
  // 你好.
  const Case kCases[] = {
      {"abc", {"a1|.b1|.c1|"}},      // not a word: spelled
      {"a", {"a1|"}},                // a single letter is spelled
      {"Ba", {"x.x|"}},              // a word, lower-cased
      {"8:REF__3", {"n8|", "m8|"}},  // stops at the colon
      {"<", {}},                     // neither known nor skippable
      {"a<b", {}},
      {"你好", {"p0|.q0|", "p1|.q0|", "p0|.q1|", "p1|.q1|", "p0|.q2|", "p1|.q2|"}},
      {"a, b!", {"a1|.b1|"}},
      {"abd", {}},                  // spelling stops at d
      {std::string(128, 'a'), {}},  // over 127 bytes
      {"\xE4\xBD", {}},             // a cut character
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.phrase);
    // The list is reused without clearing, so an empty result after a full one also shows that a
    // lookup discards the earlier records.
    EXPECT_EQ(dict_.GetPhrasePron(c.phrase.c_str(), &list_), static_cast<int>(c.prons.size()));
    EXPECT_EQ(Describe(list_, dict_.phones()), c.prons);
  }
}

TEST_F(LexiconTest, CrossProductStopsGrowingPastOneHundredRecords) {
  // 2 x 3 x 2 x 3 = 36, and one more 你 doubles it to 72. The limit looks at the records so far,
  // not at the result, so 72 may still be tripled to 216.
  EXPECT_EQ(dict_.GetPhrasePron("你好你好", &list_), 36);
  EXPECT_EQ(dict_.GetPhrasePron("你好你好你", &list_), 72);
  EXPECT_EQ(dict_.GetPhrasePron("你好你好你好", &list_), 216);
  // 216 > 100: the next word adds only its first pronunciation.
  EXPECT_EQ(dict_.GetPhrasePron("你好你好你好你", &list_), 216);
}

TEST_F(LexiconTest, UserLexicon) {
  USER user;
  ASSERT_TRUE(user.Read((pack_ + ":f_6_test").c_str()));
  // Lines are counted, not distinct words.
  EXPECT_EQ(user.count(), 5);
  const PhoneList& phones = dict_.phones();
  struct Case {
    const char* word;
    int found;
    std::vector<std::string> prons;
  };
  // Flags come only from sp, so ab ends without one, unlike a dictionary word, while the closing
  // sp of zz flags c1.
  const Case kCases[] = {
      {"ab", 1, {"a1.b1"}},
      {"ab:REF__1", 1, {"a1.b1"}},
      // Every line of the word, the unknown phone counted but not added.
      {"ba", 3, {"b1|.a1", "c1"}},
      {"zz", 1, {"a1.b1|.c1|"}},
      {"missing", 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(user.GetPron(c.word, phones, &list_), c.found);
    std::vector<std::string> got = Describe(list_, phones);
    // Both sides are sorted, so the order of a word's alternatives is not checked.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.prons;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_TRUE(user.AddUnknown("qq"));
  EXPECT_EQ(user.unknown_words().count, 1);

  std::string long_pron;
  for (int i = 0; i < 130; ++i)
    long_pron += "a1 ";
  // Starting from an empty list makes head the record parsed next.
  ClearPronList(&list_);
  // 130 phones are cut to 127 and the call still succeeds.
  EXPECT_TRUE(USER::ParsePron(long_pron.c_str(), phones, &list_));
  EXPECT_EQ(PronCount(static_cast<PronRecord*>(list_.head->data)), 127);
  // One unknown phone fails the whole string: the valid a1 before it adds nothing, and the earlier
  // record stays.
  EXPECT_FALSE(USER::ParsePron("a1 zz", phones, &list_));
  EXPECT_EQ(list_.count, 1);
}

TEST_F(LexiconTest, UserLexiconLimitsAndMissingFile) {
  USER user;
  // A missing user lexicon counts as an empty one, not as an error.
  EXPECT_TRUE(user.Read(dir_.File("missing").c_str()));
  EXPECT_EQ(user.count(), 0);
  EXPECT_EQ(user.GetPron("ab", dict_.phones(), &list_), 0);

  const std::string path = dir_.File("user.txt");
  // A word of 128 bytes, a pronunciation of 300 and a line of 1102 are each rejected. The total of
  // exactly 3 shows that the longest line counts once, and the entry after it is still read.
  mirabel_test::WriteAll(path, std::string(128, 'w') + "\ta1\n" + "ok\t" + std::string(300, 'p') +
                                   "\n" + "x\t" + std::string(1100, 'a') + "\nfine\ta1\n");
  ASSERT_TRUE(user.Read(path.c_str()));
  EXPECT_EQ(user.count(), 1);
  EXPECT_EQ(user.rejected_lines(), 3);
  EXPECT_TRUE(IsSilToken("sil"));
  EXPECT_TRUE(IsSilToken("sil:GBG"));
  // The part before a colon has to match as a whole; starting with sil is not enough.
  EXPECT_FALSE(IsSilToken("silk"));
}

TEST(UserWriter, SortsByWordAndKeepsAlternativesTogether) {
  std::string out, error;
  ASSERT_TRUE(packtool::BuildUserSection(
      {{"zz", "a1"}, {"ab", "b1"}, {"\xE4\xBD\xA0", "c1"}, {"ab", "a1"}}, &out, &error));
  // Words sort by unsigned byte value, which puts 0xE4 after z. The two ab entries keep their
  // input order, b1 before a1, so the sort must be stable.
  EXPECT_EQ(out, "ab\tb1\nab\ta1\nzz\ta1\n\xE4\xBD\xA0\tc1\n");
  EXPECT_FALSE(packtool::BuildUserSection({{std::string(128, 'w'), "a1"}}, &out, &error));
  EXPECT_FALSE(packtool::BuildUserSection({{"w", std::string(300, 'p')}}, &out, &error));
  // A tab separates word from pronunciation in the section, so a word cannot contain one.
  EXPECT_FALSE(packtool::BuildUserSection({{"a\tb", "a1"}}, &out, &error));
}

TEST(PronDictWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    packtool::PronDictSource source;
    const char* what;
  };
  packtool::PronDictSource many;
  // With index 0 taken as well, 255 phones would bring the count to 256.
  for (int i = 0; i < 255; ++i)
    many.phones.push_back("p" + std::to_string(i));
  packtool::PronDictSource long_name{{std::string(30, 'n')}, {}};
  // 128 phones is one more than the 127 a parsed user pronunciation is cut to.
  packtool::PronDictSource long_pron{{"a"}, {{"w", {std::vector<std::string>(128, "a")}}}};
  packtool::PronDictSource unknown{{"a"}, {{"w", {{"b"}}}}};
  packtool::PronDictSource dup{{"a"}, {{"w", {{"a"}}}, {"w", {{"a"}}}}};
  for (const auto& source : {many, long_name, long_pron, unknown, dup}) {
    std::string out, error;
    EXPECT_FALSE(packtool::BuildPronDictSection(source, {}, &out, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(TextNorm, Normalisers) {
  struct Case {
    bool chinese;
    const char* text;
    const char* expected;
  };
  // Punctuation becomes a full stop that absorbs the spaces around it, and is dropped at the start
  // of the text. A digit is written as a word followed by a space, which is why A1 ends in one.
  const Case kCases[] = {
      {false, "Hello, world! It's 42.", "HELLO.WORLD.IT'S FOUR TWO."},
      {false, "dogs' tail", "DOGS TAIL"},
      {false, "A1", "A ONE "},
      {false, "  ,hi", "HI"},
      {false, "“quoted” ‘x’", "QUOTED.X'"},
      {false, "", ""},
      {true, "你好，world 2", "你 好.ｗ ｏ ｒ ｌ ｄ ２"},
      {true, "，你", "你"},
      {true, "你\xE5\xA5", "你"},  // a truncated last character is dropped
      {true, "\xE5", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // One input byte can grow to seven, as when 7 becomes SEVEN with a space on each side; the
    // extra byte holds the terminator.
    const size_t size = 7 * std::strlen(c.text) + 1;
    std::vector<char> out(size);
    const int n = c.chinese ? NormChineseText(c.text, out.data(), size, nullptr, 0)
                            : NormEnglishText(c.text, out.data(), size);
    EXPECT_STREQ(out.data(), c.expected);
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)));
  }
  // Output never passes the size given, even a size below the rule.
  std::vector<char> out(8, 'z');
  // Size 6 leaves room for five characters and the terminator at out[5], so out[6] must keep its
  // z.
  EXPECT_EQ(NormEnglishText("a77", out.data(), 6), 5);
  EXPECT_STREQ(out.data(), "A SEV");
  EXPECT_EQ(out[6], 'z');
}

TEST(TextNorm, HanziRestrictionAndTrace) {
  TempDir dir;
  const std::string path = dir.File("hanzi.txt");
  mirabel_test::WriteAll(path, "好\n\n你 extra\n");
  HanziList list;
  ASSERT_TRUE(ReadHanziList(path.c_str(), &list));
  // The blank line is skipped and only the first character of a line is taken. Items stay in file
  // order, so 好 comes before 你 until the sort below.
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.items[0], "好");
  // The list must be sorted for lookups.
  std::sort(reinterpret_cast<std::array<char, 4>*>(list.items),
            reinterpret_cast<std::array<char, 4>*>(list.items) + list.count);
  char out[64];
  mirabel_test::StdoutCapture capture;
  NormChineseText("你们好", out, sizeof out, list.items, list.count, 0, true);
  EXPECT_STREQ(out, "你 好");
  // 们 is missing from the output but present in the trace, so the trace shows characters before
  // the list filters them.
  EXPECT_EQ(capture.Finish(), "endchn ，。！？；：（）【】“”\nwd 你\nwd 们\nwd 好\n");
  // A failed read leaves the earlier list in place, so it still has to be freed.
  EXPECT_FALSE(ReadHanziList(dir.File("missing").c_str(), &list));
  EXPECT_EQ(list.count, 2);
  FreeHanziList(&list);
}

}  // namespace
}  // namespace mirabel
