// The HMM map over both map formats: lookups through hand-made trees, the
// toy pack's two maps agreeing, the kaldi reader's failures, the shared
// model store and the context cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "lexicon/prondict.h"
#include "search/hmm_map.h"
#include "test_util.h"
#include "tools/packtool/map_writer.h"
#include "tools/packtool/pack_writer.h"
#include "toy_pack_fixture.h"

namespace mirabel {
namespace {

using packtool::KaldiMapSource;

// Each test starts with the toy dictionary section in dict_, because the tests name phones by text
// while map sections and lookups work with ids, and because Read needs the same phone table. A
// fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty table.
class HmmMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    ASSERT_TRUE(dict_.Read(mirabel_test::ToySection("f_5_assess").c_str()));
  }
  int Phone(const char* name) const { return FindPhone(dict_.phones(), name); }
  // Reads the toy acoustic model with a map section written here.
  bool ReadMap(HMMMap* map, const std::string& section, std::string* printed = nullptr) {
    // Calls within one test write to the same file name, so a table of cases can go through here
    // one after another; a map must not count on its section file still being there after Read.
    const std::string path = dir_.File("map");
    mirabel_test::WriteAll(path, section);
    // The capture has to start before Read, since the failure and load lines are printed during
    // the call. The text is handed on only if the caller asked for it.
    mirabel_test::StdoutCapture out;
    const bool ok =
        map->Read(mirabel_test::ToySection("f_3_assess").c_str(), path.c_str(), dict_.phones(), 0);
    if (printed)
      *printed = out.Finish();
    return ok;
  }
  // The 3 is the short pause state, which KaldiTreeAnswersEvents reads back through sp_state().
  // The object is the serialised tree, and may be a damaged one.
  std::string KaldiSection(const std::string& object) {
    return packtool::BuildKaldiMapSection(3, {0, 1, 2}, object);
  }

  mirabel_test::TempDir dir_;
  PRONDICT dict_;
};

// Centre u, state 0 asks whether the left phone is a or m (both ends of the
// set), then whether the right phone is e, i or o; every other root is a
// leaf answering 5.
TEST_F(HmmMapTest, BinaryTreeAnswersQuestions) {
  const int u = Phone("u");
  packtool::BinaryMapSource src;
  src.sp_state = 3;
  src.sil_states = {10, 11, 12};
  // A question is a side and a set of phones: side 1 asks about the left phone, side 2 about the
  // right one. The left set is written with m before a, and the lookup has to find both.
  src.questions = {{1, {static_cast<uint8_t>(Phone("m")), static_cast<uint8_t>(Phone("a"))}},
                   {2,
                    {static_cast<uint8_t>(Phone("e")), static_cast<uint8_t>(Phone("i")),
                     static_cast<uint8_t>(Phone("o"))}}};
  // A node is {question, answer for no, answer for yes}. An answer of zero or more is a state id;
  // a negative one continues at the root index minus the answer, so under root 1 the value -1
  // leads to node 2. For e-u+o in state 0, question 0 says no, node 2 is asked, question 1 says
  // yes, and the result is 22.
  src.nodes = {{-1, 5, 5}, {0, -1, 20}, {1, 21, 22}};
  // There is one root for each phone and state, and filling with 0 sends them all to node 0, which
  // answers 5 either way.
  src.roots.assign(static_cast<size_t>(dict_.phones().count) * 3, 0);
  // Roots are indexed by state + phone * 3, so this changes state 0 of u and leaves its states 1
  // and 2 on the leaf. The case a-u+u in state 1 would give something other than 5 if the two
  // factors were swapped.
  src.roots[0 + u * 3] = 1;
  HMMMap map;
  ASSERT_TRUE(ReadMap(&map, packtool::BuildBinaryMapSection(src, {})));
  EXPECT_FALSE(map.kaldi());
  struct Case {
    const char *left, *centre, *right;
    int state, pdf;
  } const kCases[] = {
      {"a", "u", "u", 0, 20},  // first phone of the left set
      {"m", "u", "u", 0, 20},  // last phone of the left set
      {"e", "u", "e", 0, 22},  // continuation node, first of the right set
      {"e", "u", "o", 0, 22},  // last of the right set
      {"e", "u", "i", 0, 22},   {"e", "u", "u", 0, 21},  // neither
      {"a", "u", "u", 1, 5},                             // another state's root
      {"a", "sil", "u", 0, 10},                          // silence never asks the tree
      {"a", "sil", "u", 2, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.left) + "-" + c.centre + "+" + c.right);
    EXPECT_EQ(map.GetPdf(Phone(c.left), Phone(c.centre), Phone(c.right), c.state), c.pdf);
  }
}

// TE on the centre: u splits on the state, then on the right phone; e has a
// NULL slot; i asks a key no event has; a answers at once.
TEST_F(HmmMapTest, KaldiTreeAnswersEvents) {
  // The table covers phone ids 0 to count - 1. Slots not assigned below, those of e and m among
  // them, stay default-constructed, and a lookup that lands there must give -1.
  const int count = dict_.phones().count;
  std::vector<KaldiMapSource> centres(count);
  // The arguments of Split are the key, the set of values that count as yes, the yes branch and
  // the no branch. Key -1 is the state and keys 0, 1 and 2 are the left, centre and right phone.
  // For a-u+e in state 1 the state is not in {0}, the right phone is in {e}, and the answer is 21.
  centres[Phone("u")] =
      KaldiMapSource::Split(-1, {0}, KaldiMapSource::Constant(20),
                            KaldiMapSource::Split(2, {Phone("e")}, KaldiMapSource::Constant(21),
                                                  KaldiMapSource::Constant(22)));
  // An event carries only the state and the three phones, so key 7 has no value. The lookup must
  // then fail and must not fall into the no branch, which would answer 2.
  centres[Phone("i")] =
      KaldiMapSource::Split(7, {1}, KaldiMapSource::Constant(1), KaldiMapSource::Constant(2));
  centres[Phone("a")] = KaldiMapSource::Constant(9);
  std::string printed;
  HMMMap map;
  // The 3 and 1 are the context width and the centre position; the table's key 1 picks the slot by
  // centre phone, in line with that position.
  ASSERT_TRUE(ReadMap(
      &map, KaldiSection(packtool::KaldiContextDependency(3, 1, KaldiMapSource::Table(1, centres))),
      &printed));
  EXPECT_TRUE(map.kaldi());
  EXPECT_EQ(map.sp_state(), 3);
  struct Case {
    int left, centre, right, state, pdf;
  } const kCases[] = {
      {Phone("a"), Phone("u"), Phone("m"), 0, 20}, {Phone("a"), Phone("u"), Phone("e"), 1, 21},
      {Phone("a"), Phone("u"), Phone("m"), 2, 22}, {Phone("o"), Phone("a"), Phone("o"), 1, 9},
      {Phone("o"), Phone("e"), Phone("o"), 1, -1},  // NULL slot
      {Phone("o"), Phone("i"), Phone("o"), 1, -1},  // no value for key 7
      {Phone("o"), Phone("m"), Phone("o"), 1, -1},  // empty default slot
      {Phone("o"), count, Phone("o"), 1, -1},       // beyond the table
  };
  for (const Case& c : kCases)
    EXPECT_EQ(map.GetPdf(c.left, c.centre, c.right, c.state), c.pdf)
        << c.left << "-" << c.centre << "+" << c.right << "/" << c.state;
  // A lookup without an answer makes no model, once per triphone.
  {
    mirabel_test::StdoutCapture out;
    // The last argument of GetHmm is the short pause flag, not a state. The two calls differ in it
    // and still share one failure line: the text is compared for equality, so a second line would
    // fail the test.
    EXPECT_EQ(map.GetHmm(Phone("o"), Phone("e"), Phone("o"), 0), 0u);
    EXPECT_EQ(map.GetHmm(Phone("o"), Phone("e"), Phone("o"), 1), 0u);
    const std::string text = out.Finish();
    EXPECT_EQ(text, "VOVU: SERIOUS  HMMMap::GetHmm: no state id for the triphone " +
                        std::to_string(Phone("o")) + "-" + std::to_string(Phone("e")) + "+" +
                        std::to_string(Phone("o")) + "\n");
  }
}

TEST_F(HmmMapTest, KaldiLoadLineIsAnInformationLine) {
  // The load line is tested at level 1. The level is set outside the map and outlives it, so it
  // goes back to 0 before the text is checked and other tests don't inherit the extra output.
  SetEngineLogLevel(1);
  std::string printed;
  HMMMap map;
  ASSERT_TRUE(ReadMap(
      &map, KaldiSection(packtool::KaldiContextDependency(3, 1, KaldiMapSource::Constant(4))),
      &printed));
  SetEngineLogLevel(0);
  EXPECT_NE(printed.find("VOVU: the kaldi decision tree is successfully loaded. N = 3 , P = 1\n"),
            std::string::npos)
      << printed;
}

// Changes the first occurrence only. If the text isn't found, s comes back unchanged, so a case
// built on a stale pattern yields a valid section and shows up as a failed EXPECT_FALSE.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST_F(HmmMapTest, KaldiReaderFailuresAreNamed) {
  // The intact object from which several cases are made by one change each, so the expected line
  // can be put down to that change.
  const std::string good = packtool::KaldiContextDependency(3, 1, KaldiMapSource::Constant(4));
  // The serialised 3 serves as a search pattern. Replace takes the first match, which is the
  // context width straight after the opening token; the case below keeps the value bytes and
  // alters only the marker in front.
  std::string int_n;
  packtool::AppendKaldiInt32(3, &int_n);
  std::string bomb = "ContextDependency ";
  packtool::AppendKaldiInt32(3, &bomb);
  packtool::AppendKaldiInt32(1, &bomb);
  bomb += "ToPdf ";
  // The nesting goes five levels past the limit and is never closed. The depth check therefore has
  // to stop the reader before it runs out of text, or a different line would be printed.
  for (int i = 0; i < kMaxKaldiMapDepth + 5; ++i) {
    bomb += "SE ";
    packtool::AppendKaldiInt32(0, &bomb);
    // The explicit length 5 is needed because the literal contains zero bytes; without it the
    // string would end at the first one.
    bomb += std::string("\x04\x00\x00\x00\x00", 5) + "{ ";
  }
  std::string huge_table = "ContextDependency ";
  packtool::AppendKaldiInt32(3, &huge_table);
  packtool::AppendKaldiInt32(1, &huge_table);
  huge_table += "ToPdf TE ";
  packtool::AppendKaldiInt32(1, &huge_table);
  // The declared size is far above the two entries that follow. The reader has to compare it with
  // the section and refuse it there, so the expected line names the size and not a missing entry.
  huge_table += std::string("\xFC\xFF\xFF\xFF\x0F", 5) + "( NULL NULL ) EndContextDependency ";
  // A null line means that only the refusal is checked. That is the case for the constant equal to
  // ToyStateCount(): state ids start at 0, so the count itself is the first id out of range. The
  // truncation inside a map keeps "CE " and two bytes of the integer after it, which ends the read
  // in the middle of that integer.
  struct Case {
    const char* name;
    std::string object;
    const char* line;
  } const kCases[] = {
      {"wrong token", Replace(good, "ContextDependency ", "ContextDependance "),
       "kaldi-tree: expected token ContextDependency, got ContextDependance"},
      {"missing blank", Replace(good, "ToPdf ", "ToPdf\n"),
       "kaldi-tree: expected space after token, saw instead"},
      {"ToLength", Replace(good, "ToPdf ", "ToLength "),
       "kaldi-tree: Got unexpected token, reading context-dependency object"},
      {"null top map", packtool::KaldiContextDependency(3, 1, KaldiMapSource::Null()),
       "kaldi-tree: return null map"},
      {"truncated inside a map", good.substr(0, good.find("CE ") + 5),
       "kaldi-tree: failed to read integer"},
      {"wrong integer marker", Replace(good, int_n, std::string("\x08\x03\x00\x00\x00", 5)),
       "kaldi-tree: failed to read integer"},
      {"truncated token", good.substr(0, good.find("ToPdf")),
       "kaldi-tree: failed to read token at file position"},
      {"depth bomb", bomb, "kaldi-tree: event map nested too deep"},
      {"huge table", huge_table, "kaldi-tree: table size exceeds the section"},
      {"answer beyond the states",
       packtool::KaldiContextDependency(3, 1, KaldiMapSource::Constant(packtool::ToyStateCount())),
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The counters are set back for each case, so a leak is reported under the name of the case
    // that caused it.
    ResetAllocStats();
    std::string printed;
    {
      // The map lives in an inner scope so that its destructor has run before the counters are
      // read. Equal counts then cover both what the failed Read released and what the destructor
      // did.
      HMMMap map;
      EXPECT_FALSE(ReadMap(&map, KaldiSection(c.object), &printed));
      EXPECT_EQ(map.state_count(), 0) << "nothing stays loaded";
    }
    if (c.line) {
      EXPECT_NE(printed.find(std::string("VOVU: SERIOUS  ") + c.line + "\n"), std::string::npos)
          << printed;
    }
    const AllocStats s = GetAllocStats();
    EXPECT_EQ(s.alloc_count, s.free_count);
  }
}

TEST_F(HmmMapTest, BinaryTreeDamageIsRefusedOrBounded) {
  // A small valid map: one leaf node, one question, and every root on node 0. Each case damages a
  // single field of a copy, so the printed line must come from that field.
  packtool::BinaryMapSource base;
  base.sil_states = {0, 1, 2};
  base.questions = {{1, {3}}};
  base.nodes = {{-1, 5, 5}};
  base.roots.assign(static_cast<size_t>(dict_.phones().count) * 3, 0);
  struct Case {
    const char* name;
    // Captureless lambdas convert to a plain function pointer, which is enough because each one
    // works only on the map passed in. With one node and one question, index 1 is already out of
    // range for both.
    void (*damage)(packtool::BinaryMapSource*);
    const char* line;
  } const kCases[] = {
      {"root beyond the nodes", [](packtool::BinaryMapSource* m) { m->roots[5] = 1; },
       "HMMMap::Read: root index beyond the node table"},
      {"question id",
       [](packtool::BinaryMapSource* m) {
         m->nodes[0] = {1, 5, 5};
       },
       "HMMMap::Read: question id beyond the question count"},
      {"answer beyond the states",
       [](packtool::BinaryMapSource* m) {
         // This needs the toy acoustic model to have no more than 27 states; if the toy pack grows
         // past that, 27 becomes a valid answer and the case no longer fails.
         m->nodes[0] = {-1, 27, 5};
       },
       "HMMMap::Read: state id beyond the acoustic model"},
      {"continuation beyond the nodes",
       [](packtool::BinaryMapSource* m) {
         // From root 0 the value -3 leads to node 3, while the table holds only node 0.
         m->nodes[0] = {0, -3, 5};
       },
       "HMMMap::Read: node index beyond the node table"},
      {"silence id", [](packtool::BinaryMapSource* m) { m->sil_states[1] = 400; },
       "HMMMap::Read: state id beyond the acoustic model"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    packtool::BinaryMapSource m = base;
    c.damage(&m);
    std::string printed;
    HMMMap map;
    EXPECT_FALSE(ReadMap(&map, packtool::BuildBinaryMapSection(m, {}), &printed));
    EXPECT_NE(printed.find(std::string("VOVU: SERIOUS  ") + c.line + "\n"), std::string::npos)
        << printed;
  }
  // A tree that leads round in a circle gives no answer instead of hanging.
  packtool::BinaryMapSource cycle = base;
  // From root 0 the answer -1 leads to node 1, and the same answer there leads to node 1 again.
  // Both targets lie inside the table, so Read accepts the map and the lookup itself has to limit
  // its steps.
  cycle.nodes = {{-1, -1, -1}, {-1, -1, -1}};
  HMMMap map;
  ASSERT_TRUE(ReadMap(&map, packtool::BuildBinaryMapSection(cycle, {})));
  EXPECT_EQ(map.GetPdf(Phone("a"), Phone("u"), Phone("a"), 0), -1);
  // GetHmm prints a failure line when a triphone has no state id, hence the capture from here on.
  mirabel_test::StdoutCapture quiet;
  EXPECT_EQ(map.GetHmm(Phone("a"), Phone("u"), Phone("a"), 0), 0u);
}

// Every triphone of the toy phones gets the same state id from the kaldi
// map, the binary map and the toy pack's own rule.
TEST_F(HmmMapTest, ToyMapsAgree) {
  HMMMap kaldi, binary;
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(kaldi.Read(mirabel_test::ToySection("f_3_shurufa").c_str(),
                           mirabel_test::ToySection("f_4_shurufa").c_str(), dict_.phones(), 0));
    ASSERT_TRUE(binary.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                            mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
  }
  EXPECT_TRUE(kaldi.kaldi());
  EXPECT_FALSE(binary.kaldi());
  const int star = dict_.phones().star;
  // Id 0 would mean that the loops, which start at 1, never meet the placeholder and the skip
  // below does nothing.
  ASSERT_NE(star, 0);
  int split = 0;
  for (int l = 1; l < dict_.phones().count; ++l) {
    for (int c = 1; c < dict_.phones().count; ++c) {
      // The placeholder is left out only as a centre. As a left or right neighbour it stays in, so
      // both maps must also agree with the rule there.
      if (c == star)
        continue;
      for (int r = 1; r < dict_.phones().count; ++r) {
        for (int s = 0; s < 3; ++s) {
          // Both maps are compared with the rule and not just with each other, so a mistake common
          // to the two would still show. ASSERT stops at the first difference instead of printing
          // one for each remaining triphone.
          const int want = packtool::ToyPdf(l, c, r, s);
          ASSERT_EQ(kaldi.GetPdf(l, c, r, s), want) << l << " " << c << " " << r << " " << s;
          ASSERT_EQ(binary.GetPdf(l, c, r, s), want) << l << " " << c << " " << r << " " << s;
          split += want >= packtool::ToySplitFirstState();
        }
      }
    }
  }
  // At least one answer has to come from the split states; otherwise the agreement would say
  // nothing about questions on the context.
  EXPECT_GT(split, 0);
}

TEST_F(HmmMapTest, ModelsAreSharedAndCached) {
  HMMMap map;
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(map.Read(mirabel_test::ToySection("f_3_assess").c_str(),
                         mirabel_test::ToySection("f_4_assess").c_str(), dict_.phones(), 3));
  }
  EXPECT_EQ(map.states_per_phone(), 3);
  EXPECT_EQ(map.model_type(), -1);
  const int a = Phone("a"), e = Phone("e"), i = Phone("i"), m = Phone("m"), star = Phone("*");
  // Different contexts, identical state ids: one record, counted once.
  const ModelRef first = map.GetHmm(e, a, i, 0);
  const ModelRef second = map.GetHmm(i, a, e, 0);
  ASSERT_NE(AsProductHmm(first), nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(map.product_count(), 1);
  // The split context really is another model.
  const ModelRef split = map.GetHmm(m, a, e, 0);
  ASSERT_NE(AsProductHmm(split), nullptr);
  EXPECT_NE(split, first);
  EXPECT_EQ(AsProductHmm(split)->ids[0], packtool::ToySplitFirstState());
  EXPECT_EQ(map.product_count(), 2);
  // A short pause appends its state.
  const ProductHmm* with_sp = AsProductHmm(map.GetHmm(e, a, m, 1));
  ASSERT_NE(with_sp, nullptr);
  EXPECT_EQ(with_sp->last, 3);
  EXPECT_EQ(with_sp->ids[3], map.sp_state());
  // The plain model of the same phones stays plain, whichever flag came
  // first, and the one with the pause keeps it.
  const ProductHmm* plain = AsProductHmm(map.GetHmm(e, a, m, 0));
  // The context cache has to tell the flags apart. If it went by the three phones alone, this call
  // would return the record with the pause. The i-a+m pair below checks the reverse order on a
  // context not asked for before.
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->last, 2);
  EXPECT_EQ(map.GetHmm(e, a, m, 1), RefOf(with_sp));
  const ProductHmm* plain_first = AsProductHmm(map.GetHmm(i, a, m, 0));
  const ProductHmm* sp_after = AsProductHmm(map.GetHmm(i, a, m, 1));
  ASSERT_TRUE(plain_first && sp_after);
  EXPECT_EQ(plain_first->last, 2);
  EXPECT_EQ(sp_after->last, 3);
  // A placeholder context is deferred.
  const ModelRef deferred = map.GetHmm(e, a, star, 1);
  EXPECT_TRUE(IsPackedTriphone(deferred));
  EXPECT_EQ(PackedLeft(deferred), e);
  EXPECT_EQ(PackedCentre(deferred), a);
  EXPECT_EQ(PackedRight(deferred), star);
  EXPECT_TRUE(IsPackedTriphone(map.GetHmm(star, a, e, 0)));
  // Silence: made once; flag 2 asks for its packed code.
  const ModelRef sil = map.GetHmm(e, Phone("sil"), a, 0);
  EXPECT_EQ(map.GetHmm(a, Phone("sil"), m, 1), sil);
  EXPECT_EQ(map.last_silence(), AsProductHmm(sil));
  EXPECT_EQ(map.GetHmm(a, Phone("sil"), m, 2), PackTriphone(0, Phone("sil"), 0));
  EXPECT_EQ(AsProductHmm(sil)->ids[2], 2);
  // Release drops the records, so references and pointers taken earlier must not be followed
  // afterwards. A lookup on the released map returns 0.
  map.Release();
  EXPECT_EQ(map.product_count(), 0);
  EXPECT_EQ(map.GetHmm(e, a, i, 0), 0u);
}

// With one state per phone (an LSTM of 7008 outputs) a short pause is never
// appended: flag 1 gives the flag-0 model.
TEST_F(HmmMapTest, OneStatePerPhoneIgnoresTheShortPause) {
  packtool::AcousticSource lstm;
  lstm.kind = 2;
  lstm.head = "1:1";
  lstm.input_dim = packtool::kToyFeatureDim;
  lstm.state_count = 7008;
  // The vector lengths follow from the dimensions in front of them: with a single cell, 4 *
  // kToyFeatureDim input weights, 4 recurrent weights and 4 biases.
  packtool::LstmLayerSource l1{2,
                               1,
                               packtool::kToyFeatureDim,
                               1,
                               std::vector<float>(4 * packtool::kToyFeatureDim, 0.1f),
                               std::vector<float>(4, 0.1f),
                               std::vector<float>(4, 0.0f),
                               {0.1f},
                               {0.1f},
                               {0.1f},
                               {0.2f}};
  // The output layer widens one input to 7008 outputs, so it takes 7008 weights and 7008 biases.
  // That number must match state_count and the length of prior.
  packtool::LstmLayerSource l2{
      1,  0,  1,  7008, std::vector<float>(7008, 0.3f), {}, std::vector<float>(7008, 0.0f),
      {}, {}, {}, {}};
  lstm.lstm_layers = {l1, l2};
  lstm.mean.assign(packtool::kToyFeatureDim, 0.0f);
  lstm.stdvar.assign(packtool::kToyFeatureDim, 1.0f);
  lstm.prior.assign(7008, 1.0f);
  std::string am, error;
  ASSERT_TRUE(packtool::BuildAcousticSection(lstm, &am, &error)) << error;
  const std::string am_path = dir_.File("lstm"), map_path = dir_.File("map1");
  mirabel_test::WriteAll(am_path, am);
  // Key 0 asks for the left phone: m gives 7 and any other phone 8. The contexts e-a+i and i-a+e
  // used below therefore both end at 8.
  mirabel_test::WriteAll(map_path,
                         KaldiSection(packtool::KaldiContextDependency(
                             3, 1,
                             KaldiMapSource::Split(0, {Phone("m")}, KaldiMapSource::Constant(7),
                                                   KaldiMapSource::Constant(8)))));
  HMMMap map;
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(map.Read(am_path.c_str(), map_path.c_str(), dict_.phones(), 0));
  }
  EXPECT_EQ(map.states_per_phone(), 1);
  EXPECT_EQ(map.family(), 2);
  // The flag asks for the pause, yet last stays 0, so the model holds the one id 8. The flag-0
  // lookup in another context then finds this same record, and the store still counts one.
  const ProductHmm* h = AsProductHmm(map.GetHmm(Phone("e"), Phone("a"), Phone("i"), 1));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->last, 0);
  EXPECT_EQ(h->ids[0], 8);
  EXPECT_EQ(AsProductHmm(map.GetHmm(Phone("i"), Phone("a"), Phone("e"), 0)), h);
  EXPECT_EQ(map.product_count(), 1);
}

}  // namespace
}  // namespace mirabel
