// Seeded, bounded mutations of every section kind of the toy pack: each load
// fails or succeeds cleanly, and whatever it allocated is returned. Run under
// the asan preset, out-of-bounds reads and leaks fail the test too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "base/counted_alloc.h"
#include "base/resource_section.h"
#include "lexicon/assess.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/hmm_map.h"
#include "search/lm.h"
#include "test_util.h"
#include "tools/packtool/acoustic_writer.h"
#include "tools/packtool/toy_pack.h"

namespace mirabel {
namespace {

// With the ten cases below this makes 1500 damaged loads in one run.
constexpr int kMutationsPerSection = 150;

// Returns a damaged copy and leaves good untouched. The input must be longer than 4 bytes: the
// offsets are drawn below size - 4, and pick wraps around when its argument is 0.
std::string Mutate(const std::string& good, std::mt19937& rng) {
  std::string s = good;
  std::uniform_int_distribution<int> kind(0, 4);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  switch (kind(rng)) {
    case 0:  // truncation
      // pick returns 0 to size - 1, so at least one byte is lost and the result may be empty.
      s.resize(pick(s.size()));
      break;
    case 1: {  // a count or offset in the headers
      // Edge values for a 32-bit field: zero, negative, around one byte, both ends of the signed
      // range and the section's own length.
      const int32_t values[] = {0,
                                -1,
                                1,
                                7,
                                255,
                                256,
                                0x7fffffff,
                                static_cast<int32_t>(0x80000000u),
                                static_cast<int32_t>(good.size()),
                                static_cast<int32_t>(rng() & 0xffff)};
      // Rounding down to a multiple of 4 replaces a whole aligned field rather than parts of two.
      // A draw of 699 becomes 696, so bytes 696 to 699 change.
      const size_t at = pick(std::min<size_t>(s.size() - 4, 700)) & ~size_t{3};
      std::memcpy(&s[at], &values[pick(sizeof values / sizeof values[0])], 4);
      break;
    }
    case 2: {  // the same anywhere
      const int32_t v = static_cast<int32_t>(rng());
      // Not aligned, so the four bytes may straddle two fields; memcpy makes such an offset legal.
      std::memcpy(&s[pick(s.size() - 4)], &v, 4);
      break;
    }
    case 3:  // a few flipped bytes
      for (int i = 0; i < 4; ++i)
        s[pick(s.size())] ^= static_cast<char>(1 << (rng() % 8));
      break;
    default:  // a huge dimension
    {
      // The shift runs from 10 to 29, giving powers of two from 1024 to 536870912, all positive in
      // an int32_t.
      const int32_t v = 1 << (10 + rng() % 20);
      std::memcpy(&s[(pick(std::min<size_t>(s.size() - 4, 400)) & ~size_t{3})], &v, 4);
    } break;
  }
  return s;
}

struct SectionCase {
  std::string name;
  // The result says whether the file was accepted. Everything allocated must be gone when it
  // returns, because the caller compares the counters right afterwards.
  std::function<bool(const char*)> load;  // loads, uses and releases
};

TEST(DamagedPack, EverySectionKindFailsOrLoadsCleanly) {
  mirabel_test::TempDir dir;
  packtool::ToyPackFiles files;
  std::string error;
  ASSERT_TRUE(packtool::WriteToyPack(dir.path(), &files, &error)) << error;
  const std::string pack = mirabel_test::ReadAll(files.pack);

  // Cuts one section out of the pack in memory. ReadResourceSection hands back an open file that
  // has to be closed here. The bytes are later written to a file of their own and loaded by plain
  // path, without a ":name" suffix.
  auto section_bytes = [&](const std::string& name) {
    FILE* f = nullptr;
    long offset = 0, size = 0;
    EXPECT_TRUE(ReadResourceSection((files.pack + ":" + name).c_str(), &f, &offset, &size));
    std::fclose(f);
    return pack.substr(offset, size);
  };
  std::string lstm2, lstm3;
  packtool::AcousticSource lstm;
  lstm.kind = 2;
  lstm.head = "4:1:1";
  lstm.input_dim = 3;
  lstm.state_count = 4;
  // The vector lengths go with the sizes in front: 24 is 4 x 2 x 3, 16 is 4 x 2 x 2 and 8 is 4 x
  // 2. Changing a size means changing the vectors too.
  packtool::LstmLayerSource l1{2,
                               2,
                               3,
                               2,
                               std::vector<float>(24, 0.1f),
                               std::vector<float>(16, 0.1f),
                               std::vector<float>(8, 0.0f),
                               {0.1f, 0.1f},
                               {0.1f, 0.1f},
                               {0.1f, 0.1f},
                               std::vector<float>(4, 0.2f)};
  // Eight weights are 2 x 4, and the four values after them match state_count.
  packtool::LstmLayerSource l2{
      1, 0, 2, 4, std::vector<float>(8, 0.3f), {}, std::vector<float>(4, 0.0f), {}, {}, {}, {}};
  lstm.lstm_layers = {l1, l2};
  lstm.mean = {0, 0, 0};
  lstm.stdvar = {1, 1, 1};
  lstm.prior = {1, 2, 3, 4};
  ASSERT_TRUE(packtool::BuildAcousticSection(lstm, &lstm2, &error)) << error;
  // Only the kind changes, so both LSTM sections come from the same source values.
  lstm.kind = 3;
  ASSERT_TRUE(packtool::BuildAcousticSection(lstm, &lstm3, &error)) << error;

  auto load_am = [](const char* path) {
    AcousticModel model;
    AcousticHeader h;
    mirabel_test::StdoutCapture quiet;
    if (!model.Load(path, 0, &h))
      return false;
    // A loaded model must also score without reading outside its buffers.
    AcousticScorer scorer(model);
    // The buffers follow the sizes the model reports after loading, so an accepted but altered
    // dimension is scored with matching storage. With 3 mean values and input_dim 3 this gives 32
    // + 1 + 8 = 41 frames: a batch of 32, the frames the mean spans and some spare.
    const int frames = 32 + model.mean_size() / model.input_dim() + 8;
    std::vector<float> features(static_cast<size_t>(frames) * model.input_dim(), 1.0f);
    std::vector<float> rows(32 * static_cast<size_t>(model.state_count()));
    scorer.ScoreBatch(features.data(), model.input_dim(), rows.data());
    return true;
  };
  // The maps are read beside the intact acoustic model, with the phone list
  // of the intact dictionary.
  const std::string am_path = dir.File("am");
  mirabel_test::WriteAll(am_path, section_bytes("f_3_assess"));
  PRONDICT dict;
  ASSERT_TRUE(dict.Read((files.pack + ":f_5_assess").c_str()));
  const PhoneList& phones = dict.phones();
  auto load_map = [&](const char* p) {
    HMMMap map;
    mirabel_test::StdoutCapture quiet;
    if (!map.Read(am_path.c_str(), p, phones, 0))
      return false;
    // Looks up every triple of phones from index 1 on, so that a bad index inside an accepted map
    // is followed here instead of going unnoticed. The last argument alternates between 0 and 1.
    for (int l = 1; l < phones.count; ++l) {
      for (int c = 1; c < phones.count; ++c) {
        for (int r = 1; r < phones.count; ++r)
          map.GetHmm(l, c, r, r & 1);
      }
    }
    return true;
  };
  // Pairs the intact bytes with their loader. The bytes stay in memory, so each mutation starts
  // from the undamaged section and not from the previous damage.
  const std::vector<std::pair<std::string, SectionCase>> kCases = {
      {section_bytes("f_4_assess"), {"binary map", load_map}},
      {section_bytes("f_4_shurufa"), {"kaldi map", load_map}},
      {section_bytes("f_5_assess"),
       {"prondict",
        [](const char* p) {
          PRONDICT d;
          if (!d.Read(p))
            return false;
          List prons;
          // The list filled by the lookup belongs to the caller; without ClearPronList the
          // counters would not balance.
          d.GetPhrasePron("am 你好 mei 12", &prons);
          ClearPronList(&prons);
          return true;
        }}},
      {section_bytes("f_6_assess"),
       {"user",
        [](const char* p) {
          USER u;
          // The result of Read is ignored on purpose of the check below: the lookup has to work
          // after a refused file as well. This loader therefore returns true for all its
          // mutations.
          u.Read(p);
          PhoneList phones;
          List prons;
          u.GetPron("mama", phones, &prons);
          ClearPronList(&prons);
          return true;
        }}},
      {section_bytes("f_a_shurufa"),
       {"fsn2",
        [](const char* p) {
          LM lm;
          if (!lm.Read(p))
            return false;
          // state is not reset inside the loop, so each word is scored with whatever state the
          // previous call left, which reaches more of the tables than scoring from state 0 alone.
          int state = 0, order = 0, flag = 0;
          for (int w = 0; w < lm.unigram_count(); ++w)
            lm.Score(w, &state, &order, &flag);
          return true;
        }}},
      {section_bytes("f_3_assess"), {"dnn float", load_am}},
      {section_bytes("f_3_chassess"), {"dnn fixed", load_am}},
      {lstm2, {"lstm float", load_am}},
      {lstm3, {"lstm fixed", load_am}},
      {pack,
       {"pack index",
        [](const char* p) {
          // Here the whole pack is the damaged file, so the section names are resolved through
          // bytes that may themselves be changed. The date lookup only has to return; its result
          // does not count.
          std::string date;
          ReadResourceDate((std::string(p) + ":f_5_assess").c_str(), &date);
          PRONDICT d;
          return d.Read((std::string(p) + ":f_5_shurufa").c_str());
        }}},
  };
  // The fixed seed makes a run repeatable. All cases draw from this one generator, so adding or
  // moving a case changes the mutations of those after it.
  std::mt19937 rng(20261214);
  const std::string path = dir.File("mutated");
  for (const auto& entry : kCases) {
    SCOPED_TRACE(entry.second.name);
    mirabel_test::WriteAll(path, entry.first);
    // A loader that refused everything would pass the balance check below, so the intact bytes
    // must load first.
    ASSERT_TRUE(entry.second.load(path.c_str())) << "the intact section must load";
    int loaded = 0;
    for (int i = 0; i < kMutationsPerSection; ++i) {
      mirabel_test::WriteAll(path, Mutate(entry.first, rng));
      // Starting from zero each time ties an imbalance to mutation i.
      ResetAllocStats();
      loaded += entry.second.load(path.c_str());
      const AllocStats s = GetAllocStats();
      ASSERT_EQ(s.alloc_count, s.free_count) << "mutation " << i;
    }
    // Recorded without an expectation, since a mutation may hit a value that no check depends on.
    RecordProperty(entry.second.name + "_still_loading", loaded);
  }
}

// Damage that every structure survives (a model value changed, the pack's preamble zeroed)
// is found by the digests the pack writer stored: the assessment instance refuses to load.
TEST(DamagedPack, ChangedValuesAreRefusedByTheStoredDigests) {
  mirabel_test::TempDir dir;
  packtool::ToyPackFiles files;
  std::string error;
  ASSERT_TRUE(packtool::WriteToyPack(dir.path(), &files, &error, true)) << error;
  const std::string pack = mirabel_test::ReadAll(files.pack);
  // Returns the position instead of the bytes, because the damage is done in place inside the
  // whole pack.
  auto section = [&](const std::string& name) {
    FILE* f = nullptr;
    long offset = 0, size = 0;
    EXPECT_TRUE(ReadResourceSection((files.pack + ":" + name).c_str(), &f, &offset, &size));
    std::fclose(f);
    return std::make_pair(offset, size);
  };
  const auto model = section("f_3_assess");
  const auto dict = section("f_5_assess");
  // The exclusive-or flips one bit and so surely changes the byte. For a section at offset 1000
  // with size 200, size - 3 picks byte 1197, near the end of the data and away from its headers.
  const struct Case {
    const char* name;
    std::function<void(std::string*)> damage;
    int result;
  } kCases[] = {
      {"intact", [](std::string*) {}, 0},
      {"a model value", [&](std::string* p) { (*p)[model.first + model.second - 3] ^= 0x10; }, -1},
      {"a dictionary byte", [&](std::string* p) { (*p)[dict.first + dict.second - 2] ^= 0x01; }, -1},
      {"the pack preamble zeroed",
       [](std::string* p) { std::memset(&(*p)[0], 0, kPackPreambleSize); }, -1},
      {"a section preamble zeroed",
       [&](std::string* p) { std::memset(&(*p)[dict.first], 0, kPackPreambleSize); }, -1},
  };
  const std::string path = dir.File("damaged.pack");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps the damage from adding up.
    std::string bytes = pack;
    c.damage(&bytes);
    mirabel_test::WriteAll(path, bytes);
    Assess assess;
    // Both parameters are set before Initial, which takes the other four sections as arguments;
    // all five paths lead into the same damaged pack.
    assess.SetParam(0, 0, "1");
    assess.SetParam(0, 6, (path + ":f_1_assess").c_str());
    int result = 0;
    {
      // The inner block ends the capture before the expectation, so a failure message is not
      // swallowed.
      mirabel_test::StdoutCapture quiet;
      result = assess.Initial((path + ":f_5_assess").c_str(), (path + ":f_6_assess").c_str(),
                              (path + ":f_3_assess").c_str(), (path + ":f_4_assess").c_str());
    }
    EXPECT_EQ(c.result, result);
    // Called after a refused Initial too, which must leave the instance in a state that Free can
    // handle.
    assess.Free();
  }
}

}  // namespace
}  // namespace mirabel
