// The generated toy pack: every section resolves and loads, and the hand-set
// DNN recognises the sounding tone phone from real front-end features.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "acoustic/acoustic_model.h"
#include "acoustic/acoustic_scorer.h"
#include "frontend/feature_stream.h"
#include "base/resource_section.h"
#include "lexicon/pron_list.h"
#include "lexicon/prondict.h"
#include "lexicon/user_lexicon.h"
#include "search/lm.h"
#include "test_util.h"
#include "tools/packtool/toy_pack.h"

namespace mirabel {
namespace {

// The pack that packtool wrote before the tests (MIRABEL_TOY_DIR), or one
// written here when the tests run on their own.
class ToyPackTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite. With a pack from the environment own_dir_ stays null, and
  // nothing is written or removed here.
  static void SetUpTestSuite() {
    const char* dir = std::getenv("MIRABEL_TOY_DIR");
    if (dir && *dir) {
      pack_ = new std::string(std::string(dir) + "/" + packtool::kToyPackName);
      return;
    }
    own_dir_ = new mirabel_test::TempDir();
    packtool::ToyPackFiles files;
    std::string error;
    // A failed assertion returns from this function at once, so pack_ is set only after the pack
    // has been written.
    ASSERT_TRUE(packtool::WriteToyPack(own_dir_->path(), &files, &error)) << error;
    pack_ = new std::string(files.pack);
  }
  static void TearDownTestSuite() {
    // Deleting a null own_dir_ does nothing, which covers the pack taken from the environment.
    // Both pointers go back to null so that a repeated run of the suite starts from the same
    // state.
    delete own_dir_;
    delete pack_;
    own_dir_ = nullptr;
    pack_ = nullptr;
  }
  // Readers address a section as the pack path, a colon and the section name, such as
  // "<pack>:f_a_shurufa".
  static std::string Section(const std::string& name) { return *pack_ + ":" + name; }

  static mirabel_test::TempDir* own_dir_;
  static std::string* pack_;
};

mirabel_test::TempDir* ToyPackTest::own_dir_ = nullptr;
std::string* ToyPackTest::pack_ = nullptr;

TEST_F(ToyPackTest, EverySectionResolvesAndLoads) {
  for (const std::string& name : packtool::ToySectionNames()) {
    FILE* f = nullptr;
    long offset = 0, size = 0;
    // On success the caller receives an open file and has to close it, hence the fclose before the
    // size check.
    ASSERT_TRUE(ReadResourceSection(Section(name).c_str(), &f, &offset, &size)) << name;
    std::fclose(f);
    EXPECT_GT(size, 0) << name;
  }
  std::string date;
  EXPECT_EQ(ReadResourceDate(Section("f_5_assess").c_str(), &date), 0);
  EXPECT_EQ(date, packtool::kToyDate);

  // The f_5 dictionary and the f_6 user lexicon are paired by suffix, and the user lexicon is
  // looked up with the phone set of the dictionary read just before it. All three pairs must give
  // the same results.
  for (const char* suffix : {"_assess", "_chassess", "_shurufa"}) {
    PRONDICT dict;
    ASSERT_TRUE(dict.Read(Section(std::string("f_5") + suffix).c_str())) << suffix;
    EXPECT_EQ(dict.phones().sil, 1);
    EXPECT_EQ(dict.phones().sp, 2);
    USER user;
    ASSERT_TRUE(user.Read(Section(std::string("f_6") + suffix).c_str()));
    EXPECT_EQ(user.count(), 4);
    List prons;
    EXPECT_EQ(user.GetPron("mama", dict.phones(), &prons), 2);
    EXPECT_EQ(dict.GetPhrasePron("am 你好", &prons), 2);
    EXPECT_EQ(dict.GetPhrasePron("MEI", &prons), 1);  // spelled
    EXPECT_EQ(dict.GetPhrasePron("12", &prons), 1);
    ClearPronList(&prons);
  }
  LM lm;
  ASSERT_TRUE(lm.Read(Section("f_a_shurufa").c_str()));
  EXPECT_EQ(lm.order(), 3);
  EXPECT_STREQ(lm.dict_word(0), "am");

  // Keeps whatever the model loading prints out of the test output until the end of the test.
  mirabel_test::StdoutCapture quiet;
  for (const char* name : {"f_3_assess", "f_3_chassess", "f_3_shurufa", "f_3_shurufa_adult"}) {
    AcousticModel model;
    AcousticHeader header;
    ASSERT_TRUE(model.Load(Section(name).c_str(), 3, &header)) << name;
    EXPECT_EQ(header.input_dim, packtool::kToyFeatureDim);
    EXPECT_EQ(header.state_count, packtool::ToyStateCount());
    EXPECT_EQ(model.states_per_phone(), 3);
  }
}

// The samples one segment occupies, half open: first_sample belongs to it, end_sample is already
// the next segment's first.
struct Burst {
  std::string phone;
  long first_sample, end_sample;
};

// Features of the whole recording, with 5 copies of the first frame in front
// and enough copies of the last behind for whole batches.
std::vector<float> Features(const std::vector<int16_t>& samples, int* frames) {
  FeatureStream stream;
  EXPECT_EQ(stream.Configure(packtool::kToyFeatureDim), 0);
  EXPECT_EQ(stream.Reset(), 0);
  int fresh = 0;
  // The final true marks the end of the recording. The frames come back as one block of fresh
  // rows, d floats each, which is copied into a vector of its own below.
  const float* p = stream.Feed(samples.data(), static_cast<int>(samples.size()), &fresh, true);
  *frames = fresh;
  const int d = packtool::kToyFeatureDim;
  std::vector<float> out;
  // Frame f ends up in row f + 5, so a batch that starts reading at row f begins five frames
  // before it. For frame 0 those five rows are copies of itself.
  for (int i = 0; i < 5; ++i)
    out.insert(out.end(), p, p + d);
  out.insert(out.end(), p, p + static_cast<size_t>(fresh) * d);
  // The last batch may start at the last frame and still read 32 rows and more. With 33 frames it
  // starts at row 32 of 5 + 33 + 40 = 78, which leaves it 46 rows.
  for (int i = 0; i < 40; ++i)
    out.insert(out.end(), p + static_cast<size_t>(fresh - 1) * d,
               p + static_cast<size_t>(fresh) * d);
  return out;
}

// Scores a synthetic recording whose phones are known sample by sample, takes the best state of
// each frame and counts how often it belongs to the phone sounding there. Tones and silence are
// tallied apart, so a model that answers silence everywhere cannot pass.
TEST_F(ToyPackTest, DnnPicksTheSoundingPhone) {
  const std::vector<packtool::ToySegment> segments = {
      {"sil", 0.5, 0},  {"a", 0.3, 4000}, {"m", 0.25, 2500}, {"sil", 0.3, 0},  {"o", 0.3, 6000},
      {"u", 0.2, 4000}, {"sil", 0.2, 0},  {"e", 0.3, 3000},  {"i", 0.3, 8000}, {"sil", 0.6, 0}};
  const std::vector<int16_t> samples = packtool::ToyRecording(segments, 40.0, 7);
  std::vector<Burst> bursts;
  long at = 0;
  for (const auto& s : segments) {
    // At 16000 samples a second the opening 0.5 s of silence covers [0, 8000) and the following
    // 0.3 s of "a" covers [8000, 12800).
    const long n = std::lround(s.seconds * 16000);
    bursts.push_back({s.phone, at, at + n});
    at += n;
  }
  int frames = 0;
  const std::vector<float> features = Features(samples, &frames);
  const int states = packtool::ToyStateCount();
  for (const char* name : {"f_3_assess", "f_3_chassess"}) {
    SCOPED_TRACE(name);
    AcousticModel model;
    mirabel_test::StdoutCapture quiet;
    ASSERT_TRUE(model.Load(Section(name).c_str(), 0, nullptr));
    AcousticScorer scorer(model);
    // Rounded up to whole batches, because ScoreBatch is called for 32 frames at a time even when
    // fewer remain: 33 frames need room for 64 rows.
    std::vector<float> scores(static_cast<size_t>((frames + 31) / 32) * 32 * states);
    for (int f = 0; f < frames; f += 32)
      scorer.ScoreBatch(features.data() + static_cast<size_t>(f) * packtool::kToyFeatureDim,
                        packtool::kToyFeatureDim, scores.data() + static_cast<size_t>(f) * states);
    // Ends the capture before the checks, so that their failure messages are not swallowed.
    quiet.Finish();
    int inside = 0, right = 0, silent = 0, silent_right = 0;
    for (int f = 0; f < frames; ++f) {
      const float* row = &scores[static_cast<size_t>(f) * states];
      const int best = static_cast<int>(std::max_element(row, row + states) - row);
      // Frame f covers samples [160 f, 160 f + 400). One that straddles two segments fits neither
      // and is left out of the tally. For the "a" in [8000, 12800) frames 50 to 77 count, as frame
      // 78 would reach sample 12880.
      for (const Burst& b : bursts) {
        // Frames lying wholly inside a segment.
        if (160L * f < b.first_sample || 160L * f + 400 > b.end_sample)
          continue;
        // A phone owns three consecutive states, and picking any of them is a hit; the order of
        // states within the phone is not checked.
        const int first = packtool::ToyFirstState(packtool::FindToyPhone(b.phone)->id);
        const bool hit = best >= first && best < first + 3;
        if (b.phone == "sil") {
          ++silent;
          silent_right += hit;
        } else {
          ++inside;
          right += hit;
        }
      }
    }
    // Required share: 95% of the frames inside a tone, 90% inside silence.
    EXPECT_GE(right, inside * 95 / 100) << right << " of " << inside;
    // The integer division rounds the required count down: 55 silent frames would need 49, not
    // 49.5.
    EXPECT_GE(silent_right, silent * 90 / 100) << silent_right << " of " << silent;
    // Puts the share into the test report under a key of its own for each model, so it can be read
    // even when the test passes.
    RecordProperty(std::string(name) + "_tone_share",
                   std::to_string(right) + "/" + std::to_string(inside));
  }
}

}  // namespace
}  // namespace mirabel
