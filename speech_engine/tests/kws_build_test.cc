// Keyword spotting: the option text, the grammar built from it, and loading
// and building an instance on the toy pack.
#include <gtest/gtest.h>

#include <string>

#include "decoder/decoder.h"
#include "lexicon/assess_grammar.h"
#include "lexicon/kws.h"
#include "lexicon/kws_options.h"
#include "search/net.h"
#include "search/search_state.h"
#include "test_util.h"
#include "tools/packtool/user_writer.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

// Two options with one content each: two words for A, one for B. The grammar and instance tests
// below count on exactly two contents.
constexpr char kTwoOptions[] =
    "{\"answer\":[\"B\"],\"options\":[{\"option\":\"A\",\"content\":[\"am mo\"]},"
    "{\"option\":\"B\",\"content\":[\"ou\"]}]}";

TEST(KwsOptions, MalformedTextsAreRefused) {
  // One option with 17 contents, well formed apart from the number, so it can only be refused for
  // having too many. The string must outlive kCases, which keeps a bare pointer to its text.
  const std::string seventeen = [] {
    std::string t = "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\",\"content\":[";
    for (int i = 0; i < 17; ++i)
      t += std::string(i ? "," : "") + "\"am\"";
    return t + "]}]}";
  }();
  // The cases walk down the structure: the whole text, then the answer, the options array, one
  // option, its label and its contents. Each level is tried with a part missing or of the wrong
  // kind.
  const char* kCases[] = {
      "",
      "[]",
      "{\"options\":[{\"option\":\"A\",\"content\":[\"am\"]}]}",
      "{\"answer\":\"A\",\"options\":[{\"option\":\"A\",\"content\":[\"am\"]}]}",
      "{\"answer\":[],\"options\":[{\"option\":\"A\",\"content\":[\"am\"]}]}",
      "{\"answer\":[[\"A\"]],\"options\":[{\"option\":\"A\",\"content\":[\"am\"]}]}",
      "{\"answer\":[\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"],\"options\":[{\"option\":\"A\","
      "\"content\":[\"am\"]}]}",
      "{\"answer\":[\"A\"]}",
      "{\"answer\":[\"A\"],\"options\":{\"option\":\"A\"}}",
      "{\"answer\":[\"A\"],\"options\":[]}",
      "{\"answer\":[\"A\"],\"options\":[\"A\"]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":[\"A\"],\"content\":[\"am\"]}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\"}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\",\"content\":\"am\"}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\",\"content\":[[\"am\"]]}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\",\"content\":[\"am\"]}]",
      seventeen.c_str(),
      // One-character labels that are no word of the grammar.
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\";\",\"content\":[\"am\"]}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"#\",\"content\":[\"am\"]}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\":\",\"content\":[\"am\"]}]}",
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\" \",\"content\":[\"am\"]}]}",
  };
  for (const char* text : kCases) {
    // A fresh object for each text, so that a count of 0 shows this failed parse left no contents
    // behind.
    KwsOptions o;
    EXPECT_FALSE(KwsParseOptions(text, &o)) << text;
    EXPECT_EQ(o.count, 0);
  }
  KwsOptions o;
  EXPECT_FALSE(KwsParseOptions(nullptr, &o));
  // Trailing blanks are harmless in JSON, so it is the length of the text that gets this otherwise
  // valid input refused.
  EXPECT_FALSE(KwsParseOptions((std::string(kTwoOptions) + std::string(2048, ' ')).c_str(), &o));
}

TEST(KwsOptions, ContentsInOptionOrder) {
  KwsOptions o;
  // The result is a flat list of contents, not of options: A adds one, the empty C none, B two and
  // DD one, which makes 4. An option without contents is accepted, and the label is repeated for
  // each content of its option.
  ASSERT_TRUE(KwsParseOptions(
      "{\"answer\":[\"B\"],\"options\":[{\"option\":\"A\",\"content\":[\"am\"]},"
      "{\"option\":\"C\",\"content\":[]},{\"option\":\"B\",\"content\":[\"mo\",\"ou am\"]},"
      "{\"option\":\"DD\",\"content\":[\"em\"]}]}",
      &o));
  EXPECT_EQ(o.answer, "B");
  ASSERT_EQ(o.count, 4);
  const char* contents[] = {"am", "mo", "ou am", "em"};
  const char* labels[] = {"A", "B", "B", ""};  // a two-character label is not kept
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(o.contents[i], contents[i]);
    EXPECT_EQ(o.labels[i], labels[i]);
  }
}

TEST(KwsOptions, GrammarOfTwoOptions) {
  KwsOptions o;
  ASSERT_TRUE(KwsParseOptions(kTwoOptions, &o));
  std::string grammar, printed;
  {
    mirabel_test::StdoutCapture out;
    // Besides the grammar text this fills o.keys, which is why the options are passed as a
    // pointer. It also prints one input line per content.
    ASSERT_TRUE(KwsBuildGrammar(&o, &grammar));
    printed = out.Finish();
  }
  EXPECT_EQ(printed, "input: A ---> am mo\ninput: B ---> ou\n");
  // Each content gets its own rule and its own tree id. Both labels appear as TAG words in each
  // rule, since a speaker may say either one, and the REF numbers start again at 0: OU is REF__0
  // although two words came before it.
  EXPECT_EQ(grammar, std::string("$k0_0=\nA:TAG\nB:TAG\nAM:REF__0\nMO:REF__1\n") +
                         kEnglishFillers + "\n$k1_0=\nA:TAG\nB:TAG\nOU:REF__0\nsil;\n" +
                         "$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL_LOOP $k0_0_LOOP $SIL_LOOP )\n"
                         "NET_TREE_ID 1\n( $SIL_LOOP $k1_0_LOOP $SIL_LOOP )\n");
  // Keys are upper case with a blank after every word, the last one included. KwsKeysOverlap in
  // the scoring tests is given keys of this form.
  EXPECT_EQ(o.keys[0], "AM MO ");
  EXPECT_EQ(o.keys[1], "OU ");
  // A content that normalises to nothing fails the grammar.
  ASSERT_TRUE(KwsParseOptions(
      "{\"answer\":[\"A\"],\"options\":[{\"option\":\"A\",\"content\":[\"?!\"]}]}", &o));
  mirabel_test::StdoutCapture quiet;
  EXPECT_FALSE(KwsBuildGrammar(&o, &grammar));
}

// Loads a complete instance from the toy pack, except for the user dictionary, which is written
// here so that the words in the options have pronunciations.
class KwsInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    std::string user;
    // The labels A and B need entries as well as the content words, because the grammar contains
    // them as words of their own.
    ASSERT_TRUE(packtool::BuildUserSection(
        {{"A", "a"}, {"AM", "a m"}, {"AOIFE", "a o i"}, {"B", "e"}, {"MO", "m o"},
         {"OU", "o u"}},
        &user, &error))
        << error;
    mirabel_test::WriteAll(dir_.File("user"), user);
    ASSERT_EQ(kws_.SetParam(3, mirabel_test::ToySection("f_1_assess").c_str()), 0);
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(kws_.Initial(mirabel_test::ToySection("f_5_assess").c_str(),
                           dir_.File("user").c_str(),
                           mirabel_test::ToySection("f_3_assess").c_str(),
                           mirabel_test::ToySection("f_4_assess").c_str()),
              0);
  }
  // Building prints the input lines of the grammar; they are captured so that they don't mix with
  // the test output.
  int Build(int d, const char* text) {
    mirabel_test::StdoutCapture quiet;
    return kws_.Build(d, text);
  }
  mirabel_test::TempDir dir_;
  Kws kws_;
};

TEST_F(KwsInstanceTest, OneSearchPerContentAfterTheFiller) {
  ASSERT_EQ(Build(0, kTwoOptions), 0);
  EXPECT_TRUE(kws_.built(0));
  EXPECT_FALSE(kws_.built(1));
  MultiSearchDecoder& d = kws_.decoder(0);
  // Search 0 is the filler and the two contents follow, so content k runs in search k + 1 on tree
  // k.
  ASSERT_EQ(d.search_count(), 3);
  EXPECT_EQ(d.search(1).tree(0), 0);
  EXPECT_EQ(d.search(2).tree(0), 1);
  EXPECT_EQ(d.search(0).param(kStableLimit), kKwsSearchLimit);
  // The generation is the sign of a rebuild: it must stay the same when the same text is built
  // again.
  const uint32_t generation = kws_.net(0).generation();
  ASSERT_EQ(Build(0, kTwoOptions), 0);
  EXPECT_EQ(kws_.net(0).generation(), generation) << "the same text keeps the network";
  EXPECT_EQ(Build(0, "{}"), -1);
  EXPECT_EQ(Build(2, kTwoOptions), -1) << "past the loaded decoders";
  // Without the VAD the limit becomes 9200, for every later build too.
  ASSERT_EQ(kws_.SetParam(4, "0"), 0);
  // The new limit is taken over during this build, while the VAD is off. Switching the VAD on
  // again before the next build doesn't restore the old limit, and decoder 0, built earlier with
  // the other value, receives the new one too.
  ASSERT_EQ(Build(1, kTwoOptions), 0);
  ASSERT_EQ(kws_.SetParam(4, "1"), 0);
  ASSERT_EQ(Build(0, kTwoOptions), 0);
  EXPECT_EQ(kws_.search_limit(), kKwsSearchLimitWithoutVad);
  EXPECT_EQ(kws_.decoder(0).search(1).param(kStableLimit), kKwsSearchLimitWithoutVad);
  // After Free a build must fail with -1 and not touch the released parts.
  kws_.Free();
  EXPECT_FALSE(kws_.loaded());
  EXPECT_EQ(Build(0, kTwoOptions), -1);
}

}  // namespace
}  // namespace mirabel
