// Assessment end to end on the toy pack, through dlopen of libMirabel.so:
// synthesised readings scored by AssessDecode.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "tools/packtool/toy_assess.h"
#include "toy_pack_fixture.h"

namespace {

using packtool::ToyAssessEnglish;
using packtool::ToyReadingOfWords;

// Synthesised readings of toy words go through the library's C exports, and the tests check the
// status and the result text that come back. A test goes through three steps in order: Load sets
// parameters and then calls Initial, Build takes the text, and Decode scores the samples. The
// loaded instance and its decoders live inside the library, so these calls share state that the
// fixture itself does not hold. Member, Nbest and ScoredWords take the result text apart. The
// keyword tests at the end follow the same path through their own exports.
struct AssessExports {
  void* handle = nullptr;
  int (*SetParam)(int, int, char*, int) = nullptr;
  int (*Initial)(const char*, const char*, const char*, const char*, int) = nullptr;
  int (*Build)(int, char*, int) = nullptr;
  int (*Decode)(int, short*, int, bool, char*, int) = nullptr;
  int (*Free)() = nullptr;

  AssessExports() {
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency shows up
    // as a null handle and not in the middle of a test. On failure every pointer stays null, and
    // SetUp's assertion stops the test.
    handle = dlopen(MIRABEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      return;
    // dlsym returns an untyped address and checks no signature. The member declarations above must
    // therefore match the exported functions by hand, argument for argument.
    SetParam = reinterpret_cast<decltype(SetParam)>(dlsym(handle, "AssessSetParam"));
    Initial = reinterpret_cast<decltype(Initial)>(dlsym(handle, "AssessInitial"));
    Build = reinterpret_cast<decltype(Build)>(dlsym(handle, "AssessBuild"));
    Decode = reinterpret_cast<decltype(Decode)>(dlsym(handle, "AssessDecode"));
    Free = reinterpret_cast<decltype(Free)>(dlsym(handle, "Free"));
  }
  ~AssessExports() {
    // Free has to run before dlclose, which may unmap the code that the pointer leads to. Both
    // checks allow for a library that did not open or lacks the symbol.
    if (Free)
      Free();
    if (handle)
      dlclose(handle);
  }
};

// What one Decode call gave: its return value, and a copy of the result buffer up to the first
// NUL.
struct Outcome {
  int status = 0;
  std::string text;
};

// googletest makes a new fixture for each test, so the library is opened, loaded and freed anew
// and no parameter set by one test reaches the next.
class AssessLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    ASSERT_TRUE(packtool::WriteToyAssessFiles(dir_.path(), &files_, &error)) << error;
    // A fatal failure in SetUp keeps the test body from running, so no test calls through a null
    // pointer.
    ASSERT_TRUE(m_.handle && m_.SetParam && m_.Initial && m_.Build && m_.Decode && m_.Free);
  }

  // Loads the instance of the language with the settings given per decoder;
  // named takes the dictionary and user lexicon over real-set phone names.
  void Load(int type, const std::vector<std::pair<int, std::string>>& settings = {},
            bool named = false) {
    const bool english = type == 1;
    // These go to decoder 0 only, while the caller's settings below go to decoders 0 and 1. A test
    // that uses both decoders with a setting, such as the one for left-out and extra words,
    // depends on that second call.
    Set(0, 1, english ? "1" : "0", type);
    Set(0, 6, english ? files_.english_filler : files_.chinese_filler, type);
    if (!english)
      Set(0, 2, files_.hanzi, type);
    for (const auto& s : settings) {
      Set(0, s.first, s.second, type);
      Set(1, s.first, s.second, type);
    }
    const std::string suffix = english ? "_assess" : "_chassess";
    mirabel_test::StdoutCapture quiet;
    // The section names differ between the languages only in their suffix: f_5_assess for English,
    // f_5_chassess for Chinese.
    std::string dict = mirabel_test::ToySection("f_5" + suffix);
    std::string user = english ? files_.english_user : files_.chinese_user;
    if (named) {
      dict = english ? files_.english_named_dict : files_.chinese_named_dict;
      user = english ? files_.english_named_user : files_.chinese_named_user;
    }
    // Initial comes after every Set, so the filler, the character file and the caller's settings
    // are in place when the instance loads. An ASSERT leaves only the function it stands in, which
    // must return void.
    ASSERT_EQ(m_.Initial(dict.c_str(), user.c_str(),
                         mirabel_test::ToySection("f_3" + suffix).c_str(),
                         mirabel_test::ToySection("f_4" + suffix).c_str(), type),
              0);
  }
  void Set(int decoder, int id, const std::string& value, int type) {
    // The export takes a non-const char pointer, so the value is copied into a writable buffer and
    // given its own terminating NUL.
    std::vector<char> v(value.begin(), value.end());
    v.push_back(0);
    ASSERT_EQ(m_.SetParam(decoder, id, v.data(), type), 0) << id;
  }
  // Returns the library's status instead of asserting, so each test states what it expects. The
  // type defaults to English; a Chinese test has to pass 0 here and to Decode as well.
  int Build(int decoder, const std::string& text, int type = 1) {
    std::vector<char> t(text.begin(), text.end());
    t.push_back(0);
    mirabel_test::StdoutCapture quiet;
    return m_.Build(decoder, t.data(), type);
  }
  // The samples are taken by value because the export wants a non-const pointer. A caller can so
  // decode the same reading again, as the vowel test does, and be sure that it is unchanged.
  Outcome Decode(int decoder, std::vector<int16_t> samples, bool last = true, int type = 1) {
    Outcome o;
    // The export is not told the size of this buffer, so a result with its NUL has to fit in 10000
    // bytes. The zero fill makes the text empty if nothing is written.
    std::vector<char> result(10000, 0);
    mirabel_test::StdoutCapture quiet;
    o.status = m_.Decode(decoder, samples.data(), static_cast<int>(samples.size()), last,
                         result.data(), type);
    o.text = result.data();
    return o;
  }
  static int Member(const std::string& text, const std::string& name) {
    const size_t at = text.find("\"" + name + "\":");
    // The offset skips the name, its two quotes and the colon: 10 + 3 = 13 characters for
    // cont_score. A missing member gives -1000, so a test that expects 0 also proves that the
    // member is there. atoi drops any fraction.
    return at == std::string::npos ? -1000 : std::atoi(text.c_str() + at + name.size() + 3);
  }
  // Returns the inside of the first nbest string: "nbest":["AM:90;OU:85"] gives AM:90;OU:85. The
  // 10 is the length of the opening pattern, quotes and bracket included. Without such a string
  // the result is empty, and searches for a word in it fail.
  static std::string Nbest(const std::string& text) {
    const size_t at = text.find("\"nbest\":[\"");
    if (at == std::string::npos)
      return "";
    const size_t end = text.find("\"]", at);
    return text.substr(at + 10, end - at - 10);
  }

  // Members are destroyed in reverse order, so m_ frees and closes the library before the file
  // names and the directory go away. Keep m_ last.
  mirabel_test::TempDir dir_;
  packtool::ToyAssessFiles files_;
  AssessExports m_;
};

TEST_F(AssessLibraryTest, CompleteReadingScoresEveryWord) {
  Load(1);
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  const Outcome o = Decode(0, ToyReadingOfWords(ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 1));
  EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
  EXPECT_GE(Member(o.text, "total_score"), 80) << o.text;
  const std::string nbest = Nbest(o.text);
  for (const char* w : {"AM:", "MO:", "OU:", "IE:"})
    EXPECT_NE(nbest.find(w), std::string::npos) << w << " in " << o.text;
  // A word scored 0 and followed by another entry would show as ":0;", which is how the next test
  // recognises a word that was left out.
  EXPECT_EQ(nbest.find(":0;"), std::string::npos) << o.text;
}

TEST_F(AssessLibraryTest, LeftOutWordIsMarkedAndExtraWordListed) {
  Load(1, {{15, "1"}});
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  const Outcome missing = Decode(0, ToyReadingOfWords(ToyAssessEnglish(), {"AM", "IE", "MO"}, 2));
  // A word that was not read keeps its place in nbest with score 0, so the list still follows the
  // text.
  EXPECT_NE(Nbest(missing.text).find("OU:0;"), std::string::npos) << missing.text;
  EXPECT_LT(Member(missing.text, "cont_score"), 100) << missing.text;

  // The second reading runs on decoder 1, which has setting 15 too because Load gives the settings
  // to both decoders. The first reading on decoder 0 cannot affect it.
  ASSERT_EQ(Build(1, "am ou ie mo"), 0);
  const Outcome extra =
      Decode(1, ToyReadingOfWords(ToyAssessEnglish(), {"AM", "OU", "CZUV", "IE", "MO"}, 3));
  // CZUV is not in the text, so it is listed under the filler mark GBG and not by its own name.
  EXPECT_NE(Nbest(extra.text).find("GBG:"), std::string::npos) << extra.text;
}

// Words that meet on one phone hold its tone across the boundary. The first
// word's last phone then runs the model with the short-pause state and the
// next word's first phone the plain one; had the pack's other grammars asked
// for the same three phones first, the word end would have run without its
// pause (or a word inside with one) and the path would have favoured a filler
// over splitting the tone.
TEST_F(AssessLibraryTest, WordsMeetingOnOnePhoneAreBothScored) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const Case kCases[] = {
      {"mo ou", {"MO", "OU"}},
      {"ou ue", {"OU", "UE"}},
      {"ue em", {"UE", "EM"}},
      {"em mo", {"EM", "MO"}},
      {"ie mo ue em", {"IE", "MO", "UE", "EM"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Loading again for each case makes its text the first one built after Initial, so the grammar
    // of an earlier case has not already asked for the same phones.
    Load(1);
    ASSERT_EQ(Build(0, c.text), 0);
    const Outcome o = Decode(0, ToyReadingOfWords(ToyAssessEnglish(), c.words, 14));
    EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
    const std::string nbest = Nbest(o.text) + ";";
    size_t at = 0;
    for (const std::string& w : c.words) {
      // Each search starts where the previous word was found, so the words must appear in reading
      // order and not merely somewhere in the list.
      at = nbest.find(w + ":", at);
      ASSERT_NE(at, std::string::npos) << w << " in " << o.text;
      EXPECT_GT(std::atoi(nbest.c_str() + at + w.size() + 1), 0) << w << " in " << o.text;
    }
    EXPECT_EQ(Member(o.text, "cont_score"), 100) << o.text;
  }
}

// Six words in one call, every one of them scored in order. The tone models
// cannot tell where a word boundary falls inside one held tone, so the
// readings keep words that meet on one phone ("UE EM") apart with a pause or
// avoid them by their order; otherwise the reference loop may read the held
// tones as other words of the text equally well.
TEST_F(AssessLibraryTest, SixWordReadingScoresEveryWord) {
  struct Case {
    const char* text;
    std::vector<packtool::ToyReadingPart> parts;
  };
  const Case kCases[] = {
      {"am ou ie mo ue em",
       {{"AM", 0.25}, {"OU", 0.25}, {"IE", 0.25}, {"MO", 0.25}, {"UE", 0.25}, {"", 0.3},
        {"EM", 0.25}}},
      {"em am ou ie mo ue",
       {{"EM", 0.25}, {"AM", 0.25}, {"OU", 0.25}, {"IE", 0.25}, {"MO", 0.25}, {"UE", 0.25}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Load(1);
    ASSERT_EQ(Build(0, c.text), 0);
    const Outcome o = Decode(0, packtool::ToyReading(ToyAssessEnglish(), c.parts, 16));
    EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
    EXPECT_GE(Member(o.text, "total_score"), 80) << o.text;
    EXPECT_EQ(Member(o.text, "cont_score"), 100) << o.text;
    const std::string nbest = Nbest(o.text) + ";";
    size_t at = 0;
    for (const auto& part : c.parts) {
      // A pause has no entry in nbest, so there is nothing to look for.
      if (part.word.empty())
        continue;
      at = nbest.find(part.word + ":", at);
      ASSERT_NE(at, std::string::npos) << part.word << " in " << o.text;
      EXPECT_GE(std::atoi(nbest.c_str() + at + part.word.size() + 1), 60) << o.text;
    }
  }
}

TEST_F(AssessLibraryTest, SilenceAndQuietNoiseGiveNoSpeech) {
  Load(1);
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  // At 16000 samples a second this is 48000 samples, three seconds.
  std::vector<int16_t> silence(3 * 16000, 0);
  EXPECT_EQ(Decode(0, silence).status, -4);
  // A new Build starts the second reading. The chunks of one reading, by contrast, follow each
  // other without a Build, as in the recite tests.
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  const std::vector<int16_t> noise = packtool::ToyRecording({{"sil", 3.0, 0}}, 1500.0, 7);
  int peak = 0;
  for (int16_t s : noise)
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  // Checks the input and not the engine: the expected status means something only if the noise
  // really is quiet, here below 2000 of the 32767 that a sample can reach.
  ASSERT_LT(peak, 2000);
  EXPECT_EQ(Decode(0, noise).status, -4);
}

TEST_F(AssessLibraryTest, ChoicePicksTheSpokenSentence) {
  Load(1, {{16, "1"}});
  ASSERT_EQ(Build(0, "am mo|ou ie"), 0);
  const Outcome o = Decode(0, ToyReadingOfWords(ToyAssessEnglish(), {"OU", "IE"}, 4));
  // Sentences are parted by '|' and counted from 0, so "ou ie" in "am mo|ou ie" has index 1.
  EXPECT_EQ(Member(o.text, "new_sen_idx"), 1) << o.status << " " << o.text;
}

TEST_F(AssessLibraryTest, ReciteOverSeveralCallsReadsToTheEnd) {
  Load(1, {{9, "1"}});
  ASSERT_EQ(Build(0, "am mo ou ie ue em"), 0);
  const auto& lexicon = ToyAssessEnglish();
  const Outcome first = Decode(0, ToyReadingOfWords(lexicon, {"AM", "MO", "OU"}, 5), false);
  // The chunk is not marked as the last and half of the text is still unread, so the status says
  // that the reading goes on.
  EXPECT_EQ(first.status, -30) << first.text;
  EXPECT_NE(Nbest(first.text).find("AM:"), std::string::npos) << first.text;
  const Outcome second = Decode(0, ToyReadingOfWords(lexicon, {"IE", "UE", "EM"}, 6), false);
  // Reading the last word ends the recital even though the caller did not mark the chunk as the
  // last. The result covers both calls, so the words of the first chunk are looked for here too.
  EXPECT_EQ(second.status, 21) << second.text;
  for (const char* w : {"AM:", "MO:", "OU:", "IE:", "UE:", "EM:"})
    EXPECT_NE(Nbest(second.text).find(w), std::string::npos) << w << " in " << second.text;
}

TEST_F(AssessLibraryTest, ReciteLastChunkBeforeTheEndGives20) {
  Load(1, {{9, "1"}});
  ASSERT_EQ(Build(0, "am mo ou ie ue em"), 0);
  const Outcome last =
      Decode(0, ToyReadingOfWords(ToyAssessEnglish(), {"AM", "MO", "OU"}, 5), true);
  // The same first half as in the test above, now marked as the last chunk: the status is 20 where
  // a text read to its end gives 21.
  EXPECT_EQ(last.status, 20) << last.text;
  EXPECT_NE(Nbest(last.text).find("AM:"), std::string::npos) << last.text;
}

TEST_F(AssessLibraryTest, ReciteStallRaisesTheHintOnce) {
  Load(1, {{9, "1"}});
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  // Nine seconds without a word count as a stall. The further second of silence below belongs to
  // the same stall, so the hint is back at 0.
  std::vector<int16_t> silence(9 * 16000, 0);
  const Outcome stalled = Decode(0, silence, false);
  EXPECT_EQ(Member(stalled.text, "recite_hint"), 1) << stalled.text;
  std::vector<int16_t> short_pause(16000, 0);
  const Outcome after = Decode(0, short_pause, false);
  EXPECT_EQ(Member(after.text, "recite_hint"), 0) << after.text;
}

// A page streams a reading of 66 s in quarter-second chunks and stops at the
// first status that is neither -30 (going on) nor -4 (no speech yet). The VAD
// ends a segment after 60 s: plain mode ends the reading there, segmented
// mode starts a new segment and keeps the words of the first, with the times
// of the later words moved on past the segment end.
TEST_F(AssessLibraryTest, SegmentedModeKeepsWordsAcrossSegmentEnds) {
  const char* const kCycle[] = {"am", "ou", "ie", "mo", "ue", "em"};
  std::string text;
  std::vector<packtool::ToyReadingPart> parts;
  for (int i = 0; i < 22; ++i) {
    // The text is built in small letters, but the toy readings name their words in capitals. The
    // shift by 'a' - 'A' holds for plain letters only, which is all that kCycle has.
    std::string upper = kCycle[i % 6];
    for (char& ch : upper)
      ch = static_cast<char>(ch - 'a' + 'A');
    text += std::string(i ? " " : "") + kCycle[i % 6];
    // The times reckoned below allow 3 s for each word: two phones of 0.25 s and the pause of 2.5
    // s. 22 words make the 66 s.
    parts.push_back({upper, 0.25});
    parts.push_back({"", 2.5});  // shorter than the 5 s end silence: one segment
  }
  const std::vector<int16_t> reading = packtool::ToyReading(ToyAssessEnglish(), parts, 13);
  struct Case {
    const char* id3;
    bool segmented;
  };
  const Case kCases[] = {{"-1", true}, {"60", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.id3);
    Load(1, {{3, c.id3}, {17, "1"}});
    ASSERT_EQ(Build(0, text), 0);
    Outcome o;
    constexpr size_t kChunk = 4000;
    size_t at = 0;
    // The position moves on before the status is tested, so afterwards it is the number of samples
    // handed over. A value below the size of the reading shows that the engine ended it early. The
    // leading silence may give -4, so that status must not stop the loop.
    do {
      const size_t n = std::min(kChunk, reading.size() - at);
      const bool last = at + n == reading.size();
      o = Decode(0, std::vector<int16_t>(reading.begin() + at, reading.begin() + at + n), last);
      at += n;
    } while ((o.status == -30 || o.status == -4) && at < reading.size());
    const std::string nbest = Nbest(o.text);
    // Word 20 ("ie") starts at 0.5 + 20 * 3 = 60.5 s, past the segment end.
    const std::string late = ";IE:";
    // IE is word 2, 8, 14 and 20 of the text, and rfind takes the last of them. The leading ';'
    // ties the match to the start of an entry.
    const size_t at_late = nbest.rfind(late);
    ASSERT_NE(at_late, std::string::npos) << o.text;
    const int late_score = std::atoi(nbest.c_str() + at_late + late.size());
    if (!c.segmented) {
      EXPECT_EQ(o.status, 1) << o.text;
      EXPECT_LT(at, reading.size()) << "the reading ends with the segment";
      // Plain mode still lists the word, but with score 0, because the reading ended before it was
      // spoken.
      EXPECT_EQ(late_score, 0) << o.text;
      continue;
    }
    EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
    EXPECT_EQ(nbest.find(":0,0,0"), std::string::npos) << o.text;
    EXPECT_GT(late_score, 50) << o.text;
    // The first comma after the match follows the score, and the start time comes next:
    // ";IE:88,60.48,60.97" gives 60.48. If times began again at 0 with each segment, the value
    // would be near 0.5.
    const double late_start = std::atof(nbest.c_str() + nbest.find(',', at_late) + 1);
    EXPECT_NEAR(late_start, 60.5, 0.3) << o.text;
  }
}

// One nbest entry with word times and phone scores:
// "WORD:score,start,end,PHONE:score,...".
struct ScoredWord {
  std::string word;
  int score = 0;
  std::vector<double> times;  // seconds
  std::vector<std::pair<std::string, int>> phones;
  // Times are hundredths of a second and both ends count: 0.50 to 0.99 is 99 - 50 + 1 = 50 frames.
  // Rounding is needed because 0.29 * 100 falls just below 29 and a plain cast would give 28. An
  // entry without exactly two times has 0 frames.
  int frames() const {
    return times.size() == 2 ? static_cast<int>(std::lround(times[1] * 100.0) -
                                                 std::lround(times[0] * 100.0)) + 1
                             : 0;
  }
};

// Splits at ';' into words and at ',' into items. An item without a colon is a time, the first
// with one is the word, and later ones are its phones. "AM:88,0.50,0.99,AA:80,M:91" gives the word
// AM with 88, two times and two phones. The last entry and the last item need no separator after
// them.
std::vector<ScoredWord> ScoredWords(const std::string& nbest) {
  std::vector<ScoredWord> words;
  size_t at = 0;
  while (at < nbest.size()) {
    size_t end = nbest.find(';', at);
    if (end == std::string::npos)
      end = nbest.size();
    const std::string entry = nbest.substr(at, end - at);
    at = end + 1;
    ScoredWord w;
    size_t part = 0;
    while (part < entry.size()) {
      size_t next = entry.find(',', part);
      if (next == std::string::npos)
        next = entry.size();
      const std::string item = entry.substr(part, next - part);
      part = next + 1;
      const size_t colon = item.rfind(':');
      if (colon == std::string::npos) {
        w.times.push_back(std::atof(item.c_str()));
        continue;
      }
      const std::string name = item.substr(0, colon);
      const int score = std::atoi(item.c_str() + colon + 1);
      if (w.word.empty()) {
        w.word = name;
        w.score = score;
      } else {
        w.phones.push_back({name, score});
      }
    }
    words.push_back(w);
  }
  return words;
}

// The same reading scored over the toy phone names and over real-set names
// (the same acoustic models, maps and pronunciations): a word whose vowel
// (English) or final (Chinese) scores below 75 loses points only under the
// real names, and every other word keeps its score. The pronunciation score
// weighs each word by its frames, an English word of two phones without a
// vowel and at most 70 counted 1.4 times: toy names are never vowels.
TEST_F(AssessLibraryTest, VowelAndFinalRulesRunOnRealPhoneNames) {
  struct Case {
    int type;
    const char* text;
    std::vector<std::string> words;
    std::vector<std::string> vowels;  // the real-set names the rule knows
  };
  const Case kCases[] = {
      {1, "am ou ie mo", {"AM", "OU", "IE", "MO"}, {"AA", "IY", "UW"}},
      {0,
       "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\xAD\xE6\x96\x87",
       {"\xE4\xBD\xA0", "\xE5\xA5\xBD", "\xE4\xB8\xAD", "\xE6\x96\x87"},
       {"a_T1", "e_T4", "ie_T3"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto& lexicon = c.type == 1 ? ToyAssessEnglish() : packtool::ToyAssessChinese();
    // Made once and used for both runs, so a difference between their scores can come only from
    // the phone names.
    const std::vector<int16_t> reading = ToyReadingOfWords(lexicon, c.words, 1);
    std::vector<ScoredWord> runs[2];
    for (const bool named : {false, true}) {
      Load(c.type, {{17, "1"}, {18, "1"}}, named);
      ASSERT_EQ(Build(0, c.text, c.type), 0);
      const Outcome o = Decode(0, reading, true, c.type);
      runs[named] = ScoredWords(Nbest(o.text));
      ASSERT_EQ(runs[named].size(), c.words.size()) << o.text;
      double weighted = 0.0;
      int frames = 0;
      for (const ScoredWord& w : runs[named]) {
        bool vowel = false;
        for (const auto& phone : w.phones)
          vowel |= named && std::find(c.vowels.begin(), c.vowels.end(), phone.first) !=
                                c.vowels.end();
        // Repeats the engine's weighting to get the expected value. A raised score is cut to a
        // whole number before it is weighted: 52 * 1.4 = 72.8 counts as 72. With the limit of 70
        // the result stays at 98 or less.
        const bool raised = c.type == 1 && w.phones.size() == 2 && !vowel && w.score <= 70;
        weighted += static_cast<int>(raised ? w.score * 1.4 : w.score) * w.frames();
        frames += w.frames();
      }
      ASSERT_GT(frames, 0) << o.text;
      // The mean is cut to a whole number again: 72 over 50 frames and 90 over 40 give 7200 / 90 =
      // 80.
      EXPECT_EQ(Member(o.text, "pron_score"), static_cast<int>(weighted / frames)) << o.text;
    }
    int weakened = 0, kept = 0;
    for (size_t i = 0; i < c.words.size(); ++i) {
      const ScoredWord& toy = runs[0][i];
      const ScoredWord& named = runs[1][i];
      SCOPED_TRACE(named.word);
      // The loop below uses one index for both phone lists, so their lengths must agree first.
      ASSERT_EQ(named.phones.size(), toy.phones.size());
      bool weak_vowel = false;
      for (size_t k = 0; k < named.phones.size(); ++k) {
        const bool vowel = std::find(c.vowels.begin(), c.vowels.end(), named.phones[k].first) !=
                           c.vowels.end();
        EXPECT_NE(named.phones[k].first, toy.phones[k].first) << "a real-set name";
        // The rule changes the score of the word alone; the scores of its phones stay the same
        // under both sets of names.
        EXPECT_EQ(named.phones[k].second, toy.phones[k].second);
        weak_vowel |= vowel && named.phones[k].second < 75;
      }
      // A weak vowel costs points only if the word had at least 60 without the rule. Below that,
      // its score must be the same in both runs.
      if (weak_vowel && toy.score >= 60) {
        EXPECT_LT(named.score, toy.score);
        ++weakened;
      } else {
        EXPECT_EQ(named.score, toy.score);
        ++kept;
      }
    }
    // Without these two counts the test could pass with one of the branches never taken.
    EXPECT_GT(weakened, 0) << "the reading has a weak vowel";
    EXPECT_GT(kept, 0);
  }
}

// A one-word English text: the filler path reads the word or one of its
// variants. When it takes a variant with K more vowels than the word on the
// reference path (both scored at least 60), the word's score is lowered,
// for K = 1 to trunc(score x 0.6 + 15) and for K >= 2 to
// trunc(score x 0.5 + 10). The decode log's detail keeps the score from
// before the rule; nbest and the total (a one-word text's total is its
// pronunciation score) show the one after it.
TEST_F(AssessLibraryTest, OneWordRuleCountsTheFillerPathsExtraVowels) {
  struct Case {
    const char* spoken;
    int extra_vowels;
  };
  const Case kCases[] = {{"MEM", 0}, {"x_1_MEM", 1}, {"x_2_MEM", 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spoken);
    // The real-set names are needed here: the rule counts vowels, and toy names never are vowels.
    Load(1, {{21, "{}"}}, true);
    ASSERT_EQ(Build(0, "mem"), 0);
    const Outcome o =
        Decode(0, ToyReadingOfWords(packtool::ToyAssessEnglishOneWord(), {c.spoken}, 15));
    EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
    const size_t detail = o.text.find("\"detailScore_");
    ASSERT_NE(detail, std::string::npos) << o.text;
    // The search starts at the detail, so an earlier mention of the word is not taken for the
    // record. The third number of the record is the score before the rule.
    const size_t record = o.text.find("MEM ", detail);
    ASSERT_NE(record, std::string::npos) << o.text;
    int start = 0, end = 0, before = 0;
    ASSERT_EQ(std::sscanf(o.text.c_str() + record, "MEM %d %d %d", &start, &end, &before), 3)
        << o.text;
    // Below 60 the rule does not apply and the expected values further down would be wrong.
    ASSERT_GE(before, 60) << o.text;
    const std::string nbest = Nbest(o.text);
    ASSERT_EQ(nbest.rfind("MEM:", 0), 0u) << o.text;
    const int after = std::atoi(nbest.c_str() + 4);
    // With 81 before the rule, one extra vowel gives 48.6 + 15 = 63.6, cut to 63, and two give
    // 40.5 + 10 = 50.5, cut to 50.
    const int want = c.extra_vowels == 0   ? before
                     : c.extra_vowels == 1 ? static_cast<int>(before * 0.6 + 15)
                                           : static_cast<int>(before * 0.5 + 10);
    EXPECT_EQ(after, want) << o.text;
    EXPECT_EQ(Member(o.text, "total_score"), want) << o.text;

  }
}

TEST_F(AssessLibraryTest, ChineseReadingScoresOnItsInstance) {
  Load(0);
  ASSERT_EQ(Build(0, "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\xAD\xE6\x96\x87", 0), 0);
  const Outcome o = Decode(0,
                           ToyReadingOfWords(packtool::ToyAssessChinese(),
                                      {"\xE4\xBD\xA0", "\xE5\xA5\xBD", "\xE4\xB8\xAD",
                                       "\xE6\x96\x87"},
                                      8),
                           true, 0);
  EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status << " " << o.text;
  EXPECT_GE(Member(o.text, "total_score"), 80) << o.text;
}

TEST_F(AssessLibraryTest, SameRecordingSameTextAloneOrBesideOthers) {
  Load(1, {{0, "6"}});
  const std::vector<int16_t> reading =
      ToyReadingOfWords(ToyAssessEnglish(), {"AM", "OU", "IE", "MO"}, 9);
  ASSERT_EQ(Build(0, "am ou ie mo"), 0);
  const Outcome alone = Decode(0, reading);
  std::vector<std::string> texts(6);
  std::vector<std::thread> threads;
  for (int d = 0; d < 6; ++d) {
    // All builds are done before the first thread starts, so only the decoding runs in parallel.
    ASSERT_EQ(Build(d, "am ou ie mo"), 0);
  }
  for (int d = 0; d < 6; ++d) {
    threads.emplace_back([&, d] {
      std::vector<int16_t> copy = reading;
      std::vector<char> result(10000, 0);
      // Calls the export directly and not through the Decode helper, whose capture of stdout would
      // overlap between threads, as stdout belongs to the whole process. Each thread has its own
      // samples and buffer and writes only its own element of texts, which is sized beforehand, so
      // no lock is needed.
      m_.Decode(d, copy.data(), static_cast<int>(copy.size()), true, result.data(), 1);
      texts[static_cast<size_t>(d)] = result.data();
    });
  }
  for (auto& t : threads)
    t.join();
  for (const std::string& t : texts)
    EXPECT_EQ(t, alone.text);
}

}  // namespace

namespace {

// The keyword exports take no language argument, and their parameters are set without a decoder
// number. As above, the declarations must match the library by hand, and a failed dlopen leaves
// them null.
struct KwsExports {
  void* handle = nullptr;
  int (*SetParam)(int, char*) = nullptr;
  int (*Initial)(const char*, const char*, const char*, const char*) = nullptr;
  int (*Build)(int, char*) = nullptr;
  int (*Decode)(int, short*, int, bool, char*) = nullptr;
  int (*Free)() = nullptr;

  KwsExports() {
    handle = dlopen(MIRABEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
      return;
    SetParam = reinterpret_cast<decltype(SetParam)>(dlsym(handle, "KWSSetParam"));
    Initial = reinterpret_cast<decltype(Initial)>(dlsym(handle, "KWSInitial"));
    Build = reinterpret_cast<decltype(Build)>(dlsym(handle, "KWSBuild"));
    Decode = reinterpret_cast<decltype(Decode)>(dlsym(handle, "KWSDecode"));
    Free = reinterpret_cast<decltype(Free)>(dlsym(handle, "KWSFree"));
  }
  ~KwsExports() {
    if (Free)
      Free();
    if (handle)
      dlclose(handle);
  }
};

class KwsLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    ASSERT_TRUE(packtool::WriteToyAssessFiles(dir_.path(), &files_, &error)) << error;
    ASSERT_TRUE(m_.handle && m_.SetParam && m_.Initial && m_.Build && m_.Decode && m_.Free);
    std::vector<char> filler(files_.english_filler.begin(), files_.english_filler.end());
    filler.push_back(0);
    // The filler file must be set before Initial, as in Load above.
    ASSERT_EQ(m_.SetParam(3, filler.data()), 0);
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(m_.Initial(mirabel_test::ToySection("f_5_assess").c_str(),
                         files_.english_user.c_str(),
                         mirabel_test::ToySection("f_3_assess").c_str(),
                         mirabel_test::ToySection("f_4_assess").c_str()),
              0);
  }
  int Build(int d, std::string options) {
    // The string is passed by value, so its own storage serves as the writable, NUL-terminated
    // buffer that the export wants.
    options.push_back(0);
    mirabel_test::StdoutCapture quiet;
    return m_.Build(d, &options[0]);
  }
  Outcome Decode(int d, std::vector<int16_t> samples) {
    Outcome o;
    std::vector<char> result(10000, 0);
    mirabel_test::StdoutCapture quiet;
    o.status = m_.Decode(d, samples.data(), static_cast<int>(samples.size()), true,
                         result.data());
    o.text = result.data();
    return o;
  }

  mirabel_test::TempDir dir_;
  packtool::ToyAssessFiles files_;
  KwsExports m_;
};

// AM, OU and IE occur in all three options, so these words alone do not settle the choice: their
// order and the remaining word have to.
constexpr char kThreeOptions[] =
    "{\"answer\":[\"C\"],\"options\":[{\"option\":\"A\",\"content\":[\"am ou ie mo\"]},"
    "{\"option\":\"B\",\"content\":[\"ie am ou em\"]},"
    "{\"option\":\"C\",\"content\":[\"ue am ie ou\"]}]}";

TEST_F(KwsLibraryTest, SelectsTheSpokenOption) {
  ASSERT_EQ(Build(0, kThreeOptions), 0);
  const Outcome o = Decode(0, ToyReadingOfWords(ToyAssessEnglish(), {"B", "IE", "AM", "OU", "EM"}, 11));
  // The list has one flag for each option in the order A, B, C. B is flagged although the answer
  // is C, so it tells what was said and not whether it was right. This reading also speaks the
  // letter B before the content; the next one has the content alone.
  EXPECT_NE(o.text.find("\"nbest\":[0,1,0]"), std::string::npos) << o.status << " " << o.text;
  EXPECT_TRUE(o.status == 4 || o.status == 6) << o.status;

  ASSERT_EQ(Build(1, kThreeOptions), 0);
  const Outcome c = Decode(1, ToyReadingOfWords(ToyAssessEnglish(), {"UE", "AM", "IE", "OU"}, 12));
  EXPECT_NE(c.text.find("\"nbest\":[0,0,1]"), std::string::npos) << c.status << " " << c.text;
}

TEST_F(KwsLibraryTest, SilenceGivesNoSpeech) {
  ASSERT_EQ(Build(0, kThreeOptions), 0);
  const Outcome o = Decode(0, std::vector<int16_t>(3 * 16000, 0));
  EXPECT_EQ(o.status, -4) << o.text;
  // The result text is filled in even when the status reports no speech.
  EXPECT_NE(o.text.find("\"best_score\":1"), std::string::npos) << o.text;
}

}  // namespace
