// Assessment instances: loading on the toy pack and the reference grammars
// that a build makes from the text to be read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_log.h"
#include "decoder/decoder.h"
#include "lexicon/assess.h"
#include "lexicon/assess_grammar.h"
#include "lexicon/text_norm.h"
#include "search/net.h"
#include "test_util.h"
#include "tools/packtool/user_writer.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

std::string English(const char* text) {
  std::vector<char> out(7 * std::strlen(text) + 1);
  const int n = NormEnglishText(text, out.data(), out.size());
  return std::string(out.data(), static_cast<size_t>(n));
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines)
    out += l + "\n";
  return out;
}

const std::string kEnglishFillerLine = std::string(kEnglishFillers) + "\n";
const std::string kSeveralTail =
    "$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL_LOOP $k0_LOOP $SIL_LOOP )\nNET_TREE_ID 1\n"
    "( $SIL_LOOP $w0  $SIL_LOOP )";

TEST(AssessGrammar, GoldenTexts) {
  AssessParams p;
  RefGrammar g;
  ASSERT_TRUE(MakeRefGrammar(English("I like it. You too"), p, 1, &g));
  EXPECT_EQ(g.grammar, Lines({"$k0=", "I:REF__0", "LIKE:REF__1", "IT:REF__2", "YOU:REF__3",
                              "TOO:REF__4"}) +
                           kEnglishFillerLine + "$w0=\nsil;\n" + kSeveralTail);
  EXPECT_EQ(g.key, "I LIKE IT YOU TOO ");

  ASSERT_TRUE(MakeRefGrammar(English("apple"), p, 1, &g));
  EXPECT_EQ(g.grammar, Lines({"$k0=", "APPLE:REF__0", "sil;", "$w0=", "sil", "APPLE:REF__0",
                              "x_1_APPLE:REF__1", "x_2_APPLE:REF__2;", "$SIL_WGT="}) +
                           kEnglishFillers +
                           "\n$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL $SIL_WGT_TAG1_LOOP $k0_JMP1 "
                           "$SIL_LOOP )\nNET_TREE_ID 1\n( $SIL_LOOP $w0  $SIL_LOOP )");
  ASSERT_TRUE(MakeRefGrammar(English("OK"), p, 1, &g));
  EXPECT_EQ(g.grammar.find("x_1_"), std::string::npos);
  EXPECT_EQ(g.grammar.substr(0, 26), "$k0=\nOK:REF__0\nsil;\n$w0=\ns");

  // Filler mode 1 ends groups with a silence-only filler.
  p.filler_mode = 1;
  ASSERT_TRUE(MakeRefGrammar("A B", p, 1, &g));
  EXPECT_EQ(g.grammar, "$k0=\nA:REF__0\nB:REF__1\nsil:GBG;\n$w0=\nsil;\n" + kSeveralTail);

  // Chinese fillers.
  p.filler_mode = 2;
  ASSERT_TRUE(MakeRefGrammar("A B", p, 0, &g));
  EXPECT_NE(g.grammar.find(std::string(kChineseFillers) + "\n$w0="), std::string::npos);
}

// Group breaks at '.': 16 words in a text of fewer than 30, or 6 in recite
// mode; the cap of 200 words. (The 60-group cap cannot be met: a group
// holds at least 6 words unless the word cap ends it.)
TEST(AssessGrammar, Groups) {
  const auto sentences = [](int count, int words) {
    std::string text;
    for (int s = 0; s < count; ++s) {
      for (int w = 0; w < words; ++w)
        text += (w ? " W" : "W") + std::to_string(s * words + w);
      text += ".";
    }
    return text;
  };
  const auto groups = [](const RefGrammar& g) {
    int n = 0;
    for (size_t at = 0; (at = g.grammar.find("_LOOP ", at)) != std::string::npos; ++at)
      n += g.grammar.compare(at - 1, 1, "L") != 0;  // not $SIL_LOOP
    return n;
  };
  AssessParams p;
  RefGrammar g;
  const struct Case {
    int sentences, words;
    bool recite;
    int groups, placed;
  } kCases[] = {
      {4, 10, false, 1, 40},    // sentences of 10 words stay in one group
      {4, 10, true, 4, 40},     // recite: a break at each '.'
      {3, 8, false, 2, 24},     // a break once a group holds 16 words
      {2, 16, false, 1, 32},    // a text of 30 words or more never breaks
      {2, 8, true, 2, 16},
      {70, 2, true, 24, 140},   // recite groups take sentences until 6 words
      {25, 10, false, 1, 200},  // the word cap drops the rest
      {70, 6, true, 34, 200},   // the cap ends the 34th group after 2 words
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.sentences) + "x" + std::to_string(c.words));
    p.recite = c.recite;
    ASSERT_TRUE(MakeRefGrammar(sentences(c.sentences, c.words), p, 1, &g));
    EXPECT_EQ(groups(g), c.groups);
    EXPECT_EQ(g.words, c.placed);
  }
}

TEST(AssessGrammar, ChoiceAndLimits) {
  RefGrammar g;
  ASSERT_TRUE(MakeChoiceGrammar("BA DI|GO GU", 1, &g));
  EXPECT_EQ(g.grammar, Lines({"$k0=", "BA:REF__0^^0", "DI:REF__1^^0", "GO:REF__0^^1",
                              "GU:REF__1^^1"}) +
                           kEnglishFillerLine +
                           "$w0=\nsil;\n$SIL=\nsil;\n##\nNET_TREE_ID 0\n( $SIL_LOOP_TAG1 "
                           "$k0_LOOP_JMP1 $SIL )\nNET_TREE_ID 1\n( $SIL_LOOP $w0  $SIL_LOOP )");
  EXPECT_EQ(g.key, "BA DI |GO GU ");
  AssessParams p;
  EXPECT_FALSE(MakeRefGrammar("", p, 1, &g));
  EXPECT_FALSE(MakeRefGrammar(" . ", p, 1, &g));
  EXPECT_FALSE(MakeRefGrammar(std::string(22, 'A'), p, 1, &g)) << "a one-word text over 21";
  EXPECT_TRUE(MakeRefGrammar(std::string(21, 'A'), p, 1, &g));
  EXPECT_FALSE(MakeRefGrammar("A " + std::string(1024, 'B'), p, 1, &g)) << "a word over 1023";
  EXPECT_FALSE(MakeRefGrammar(std::string(2048, 'A').replace(1, 1, " "), p, 1, &g));
}

}  // namespace
}  // namespace mirabel

namespace mirabel {
namespace {

// An English instance on the toy pack, with a user lexicon of the toy words
// in capitals and the filler words.
class AssessInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    std::string user;
    ASSERT_TRUE(packtool::BuildUserSection(
        {{"AM", "a m"}, {"MO", "m o"}, {"OU", "o u"}, {"EM", "e m"}, {"AOIFE", "a o i"},
         {"ARAC", "a e a"}, {"CA", "i a"}, {"CHAUDE", "u o e"}, {"CZUV", "i u"},
         {"ERO", "e o"}, {"GOIL", "o i"}, {"OHI", "o i i"}, {"PSHAW", "u a"}},
        &user, &error))
        << error;
    mirabel_test::WriteAll(dir_.File("user"), user);
    ASSERT_EQ(assess_.SetParam(0, 6, mirabel_test::ToySection("f_1_assess").c_str()), 0);
    ASSERT_EQ(assess_.SetParam(0, 10, dir_.File("user").c_str()), 0);
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(Initial(), 0);
  }
  int Initial() {
    return assess_.Initial(mirabel_test::ToySection("f_5_assess").c_str(),
                           mirabel_test::ToySection("f_6_assess").c_str(),
                           mirabel_test::ToySection("f_3_assess").c_str(),
                           mirabel_test::ToySection("f_4_assess").c_str());
  }
  int Build(int d, const char* text, std::string* printed = nullptr) {
    mirabel_test::StdoutCapture out;
    const int r = assess_.Build(d, text, true);
    const std::string p = out.Finish();
    if (printed)
      *printed = p;
    return r;
  }

  mirabel_test::TempDir dir_;
  Assess assess_;
};

TEST_F(AssessInstanceTest, BuildsAndKeepsTheNetworkForTheSameText) {
  EXPECT_EQ(assess_.loaded_count(), 2);
  std::string printed;
  ASSERT_EQ(Build(0, "am mo. ou", &printed), 0);
  EXPECT_EQ(printed, "input:am mo. ou\ninput-2:" + English("am mo. ou") + "\nend Build success");
  EXPECT_TRUE(assess_.built(0));
  EXPECT_FALSE(assess_.built(1));
  NET& net = assess_.net(0);
  ASSERT_NE(net.tree(0), nullptr);
  ASSERT_NE(net.tree(1), nullptr);
  const uint32_t generation = net.generation();
  ASSERT_EQ(Build(0, "am mo. ou"), 0);
  EXPECT_EQ(net.generation(), generation) << "the same text keeps the network";
  ASSERT_EQ(Build(0, "am em"), 0);
  EXPECT_NE(net.generation(), generation);
  // The searches were bound to the rebuilt network and reset: none is stale.
  for (int s = 0; s < 3; ++s)
    EXPECT_FALSE(assess_.decoder(0).search(s).stale()) << s;
  EXPECT_EQ(assess_.decoder(0).search(2).tree(0), 1);
  // An empty text, or one that normalises to nothing, fails.
  EXPECT_EQ(Build(1, "", &printed), -1);
  EXPECT_EQ(printed, "end Build,failed!\n");
  EXPECT_EQ(Build(1, "?!", &printed), -1);
  EXPECT_FALSE(assess_.built(1));
  EXPECT_EQ(Build(2, "am"), -1) << "past the loaded decoders";
}

TEST_F(AssessInstanceTest, SilenceBiasesAndTimeLimits) {
  const struct Case {
    const char* text;
    int id;  // a parameter set first (-1 none)
    const char* value;
    float bias;
  } kCases[] = {
      {"am mo ou", -1, "", -1.0f},
      {"am", -1, "", 1.0f},
      {"am mo ou", 9, "1", 1.5f},   // recite
      {"am mo|ou", 16, "1", 0.0f},  // choice
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Assess& a = assess_;
    ASSERT_EQ(a.SetParam(1, 9, "0"), 0);
    ASSERT_EQ(a.SetParam(1, 16, "0"), 0);
    if (c.id >= 0) {
      ASSERT_EQ(a.SetParam(1, c.id, c.value), 0);
    }
    ASSERT_EQ(Build(1, c.text), 0);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(a.decoder(1).audio().silence_bias(i), c.bias);
  }
  // Completion 0: every build sets the five limits to 120 s.
  ASSERT_EQ(assess_.SetParam(0, 20, "0"), 0);
  ASSERT_EQ(Build(0, "am mo"), 0);
  const AssessParams& p = assess_.params(0);
  for (float v : {p.max_len, p.max_len_short, p.end_sil, p.end_wait, p.lead_sil})
    EXPECT_EQ(v, 120.0f);
  EXPECT_EQ(assess_.params(1).end_sil, 5.0f);
}

// Builds of two decoders on two threads: each build changes the instance's
// shared model cache, so builds of one instance take turns (a race under
// ThreadSanitizer otherwise), and each decoder ends with its own grammar.
TEST_F(AssessInstanceTest, BuildsOnTwoThreadsTakeTurns) {
  const char* texts[2][2] = {{"am mo", "ou em"}, {"em am", "mo ou am"}};
  int failures[2] = {0, 0};
  {
    mirabel_test::StdoutCapture quiet;
    std::thread threads[2];
    for (int d = 0; d < 2; ++d) {
      threads[d] = std::thread([&, d] {
        for (int round = 0; round < 6; ++round)
          failures[d] += assess_.Build(d, texts[d][round % 2], true) != 0;
      });
    }
    for (std::thread& t : threads)
      t.join();
  }
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(failures[d], 0) << d;
    RefGrammar expected;
    ASSERT_TRUE(MakeRefGrammar(English(texts[d][1]), assess_.params(d), 1, &expected));
    EXPECT_EQ(assess_.grammar(d), expected.grammar) << d;
  }
}

TEST_F(AssessInstanceTest, FreeAndFailedInitialLeaveNothingLoaded) {
  ASSERT_EQ(Build(0, "am"), 0);
  assess_.Free();
  EXPECT_FALSE(assess_.loaded());
  EXPECT_EQ(Build(0, "am"), -1);
  EXPECT_STREQ(assess_.user_path(), "") << "Free empties the user-lexicon path";
  // Loading again (twice) works, with the pack's own user lexicon now.
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(Initial(), 0);
    ASSERT_EQ(Initial(), 0);
  }
  EXPECT_TRUE(assess_.loaded());
  ASSERT_EQ(assess_.SetParam(0, 6, "/nonexistent:f_1_assess"), 0);
  {
    mirabel_test::StdoutCapture quiet;
    EXPECT_EQ(Initial(), -1);
  }
  EXPECT_FALSE(assess_.loaded());
}

}  // namespace
}  // namespace mirabel
