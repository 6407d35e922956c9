// Drives libMirabel.so through dlopen and its C exports only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "include/mirabel.h"
#include "test_util.h"
#include "tools/packtool/tone_synth.h"
#include "toy_pack_fixture.h"

namespace {

// Checks the speech library end to end by calling through a table of function pointers that is
// filled on construction and verified by ok(). The tests cover voice activity detection,
// recognition, assessment and keyword spotting, on synthesised tones, a spoken recording and the
// sections of a toy model pack. The library keeps its models, parameters and log level between
// calls, so the order matters: load, build or reset, feed samples in pieces until a status ends
// the stream, then free. Return codes carry much of the contract, and output captured from stdout
// confirms the rest. Tests that load models free them before the handle is closed.
struct Mirabel {
  void* handle = nullptr;
  int (*SetLogLevel)(int) = nullptr;
  int (*InitialVAD)(int, float, float, float) = nullptr;
  int (*SetVADParam)(int, int, float) = nullptr;
  int (*ResetVAD)(int) = nullptr;
  int (*VADDetect)(int, short*, int, bool) = nullptr;
  int (*GetVadSt)(int) = nullptr;
  int (*GetVadEd)(int) = nullptr;
  int (*Initial)(const char*, const char*, const char*, const char*) = nullptr;
  int (*Free)() = nullptr;
  int (*BuildNet)(int, const char*) = nullptr;
  int (*ReadLM)(const char*, const char*, bool) = nullptr;
  int (*RecogFree)() = nullptr;
  int (*InitialDecoder)(int, int, int, double) = nullptr;
  int (*ResetDecoder)(int) = nullptr;
  int (*SetCurrNetTreeID)(int, int, int) = nullptr;
  int (*RecogInitial)(char*) = nullptr;
  int (*RecogReset)() = nullptr;
  int (*RecogDecode)(short*, int, bool, char*) = nullptr;
  int (*RecogSetParam)(int, char*) = nullptr;
  int (*AssessSetParam)(int, int, char*, int) = nullptr;
  int (*AssessInitial)(const char*, const char*, const char*, const char*, int) = nullptr;
  int (*AssessBuild)(int, char*, int) = nullptr;
  int (*AssessDecode)(int, short*, int, bool, char*, int) = nullptr;
  int (*AssessFree)() = nullptr;
  int (*AssessCancel)(int) = nullptr;
  int (*KWSSetParam)(int, char*) = nullptr;
  int (*KWSInitial)(const char*, const char*, const char*, const char*) = nullptr;
  int (*KWSBuild)(int, char*) = nullptr;
  int (*KWSDecode)(int, short*, int, bool, char*) = nullptr;
  int (*KWSFree)() = nullptr;

  Mirabel() {
    // RTLD_NOW resolves the library's undefined function symbols here, so an unresolvable one
    // fails the load instead of a later call. RTLD_LOCAL keeps general names such as Free and
    // Initial out of the lookup scope of other libraries.
    handle = dlopen(MIRABEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Without this return a null handle would reach dlsym, which on glibc means a search of the
    // default scope, and an unrelated symbol of the same name could be bound.
    if (!handle)
      return;
    Bind(&SetLogLevel, "SetLogLevel");
    Bind(&InitialVAD, "InitialVAD");
    Bind(&SetVADParam, "SetVADParam");
    Bind(&ResetVAD, "ResetVAD");
    Bind(&VADDetect, "VADDetect");
    Bind(&GetVadSt, "GetVadSt");
    Bind(&GetVadEd, "GetVadEd");
    Bind(&Initial, "Initial");
    Bind(&Free, "Free");
    Bind(&BuildNet, "BuildNet");
    Bind(&ReadLM, "ReadLM");
    Bind(&RecogFree, "RecogFree");
    Bind(&InitialDecoder, "InitialDecoder");
    Bind(&ResetDecoder, "ResetDecoder");
    Bind(&SetCurrNetTreeID, "SetCurrNetTreeID");
    Bind(&RecogInitial, "RecogInitial");
    Bind(&RecogReset, "RecogReset");
    Bind(&RecogDecode, "RecogDecode");
    Bind(&RecogSetParam, "RecogSetParam");
    Bind(&AssessSetParam, "AssessSetParam");
    Bind(&AssessInitial, "AssessInitial");
    Bind(&AssessBuild, "AssessBuild");
    Bind(&AssessDecode, "AssessDecode");
    Bind(&AssessFree, "AssessFree");
    Bind(&AssessCancel, "AssessCancel");
    Bind(&KWSSetParam, "KWSSetParam");
    Bind(&KWSInitial, "KWSInitial");
    Bind(&KWSBuild, "KWSBuild");
    Bind(&KWSDecode, "KWSDecode");
    Bind(&KWSFree, "KWSFree");
  }
  // Every bound pointer is dead once the handle is closed. A copied object would close the same
  // handle again, which is why the helpers take a Mirabel by reference.
  ~Mirabel() {
    if (handle)
      dlclose(handle);
  }
  // F is deduced from the field, while dlsym checks the name only. A field whose signature differs
  // from the library's still binds and compiles, so the declarations above must match the exports
  // exactly. A missing symbol leaves the field null.
  template <typename F>
  void Bind(F** f, const char* name) {
    *f = reinterpret_cast<F*>(dlsym(handle, name));
  }
  // A new export needs a field, a Bind line and an entry here. If the entry is left out, a missing
  // symbol shows up as a call through null and not as a failed assertion.
  bool ok() const {
    return handle && SetLogLevel && InitialVAD && SetVADParam && ResetVAD && VADDetect &&
           GetVadSt && GetVadEd && Initial && Free && BuildNet && ReadLM && RecogFree &&
           AssessSetParam && AssessInitial && AssessBuild && AssessDecode && AssessFree &&
           AssessCancel &&
           KWSSetParam && KWSInitial && KWSBuild && KWSDecode && KWSFree && InitialDecoder &&
           ResetDecoder && SetCurrNetTreeID && RecogInitial && RecogReset && RecogDecode &&
           RecogSetParam;
  }
};

// Stops at the first non-zero code and returns it; 0 means that the samples ran out, or were
// empty, without an event. The vector is not const because the export takes a plain short pointer.
int Feed(Mirabel& m, int channel, std::vector<int16_t>& s, int piece) {
  int code = 0;
  for (size_t pos = 0; pos < s.size() && code == 0; pos += piece) {
    // The final piece may be short, and only that one carries the last flag: 20000 samples in
    // pieces of 8000 go out as 8000, 8000 and 4000, with the flag true on the third.
    const int n = static_cast<int>(std::min<size_t>(piece, s.size() - pos));
    code = m.VADDetect(channel, s.data() + pos, n, pos + n == s.size());
  }
  return code;
}

TEST(MirabelLibrary, ExportsExactlyItsFunctions) {
  // The -D option lists the dynamic symbol table, which is what dlsym sees, and --defined-only
  // drops the symbols the library imports. The quotes keep a path with spaces in one piece.
  const std::string cmd = std::string("nm -D --defined-only '") + MIRABEL_LIBRARY + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char address[64], type[8], name[400];
    // Each width is one less than its array, leaving room for the terminator. Lines that don't
    // have all three fields are skipped.
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3)
      names.insert(name);
  }
  pclose(p);
  const std::set<std::string> expected = {
      "SetLogLevel",    "InitialVAD",    "SetVADParam", "ResetVAD",     "VADDetect",  "GetVadSt",
      "GetVadEd",       "Initial",       "Free",        "BuildNet",     "ReadLM",     "RecogFree",
      "AssessSetParam", "AssessInitial", "AssessBuild", "AssessDecode", "AssessFree", "KWSSetParam",
      "KWSInitial",     "KWSBuild",      "KWSDecode",   "KWSFree",      "InitialDecoder",
      "ResetDecoder",   "SetCurrNetTreeID", "RecogInitial", "RecogReset", "RecogDecode",
      "RecogSetParam",  "AssessCancel"};
  // Comparing whole sets catches a symbol exported by accident as well as one that is missing.
  EXPECT_EQ(names, expected);
}

TEST(MirabelLibrary, VoiceActivityThroughTheExports) {
  Mirabel m;
  ASSERT_TRUE(m.ok()) << dlerror();
  EXPECT_EQ(m.SetLogLevel(0), 0);
  // Before any channel exists every call is refused without harm.
  short samples[16] = {};
  // Refusals must lie below -1 because -1 is itself an answer: GetVadSt gives it for a valid
  // channel whose start is not known.
  EXPECT_LT(m.VADDetect(0, samples, 16, false), -1);
  EXPECT_LT(m.ResetVAD(0), -1);
  EXPECT_LT(m.GetVadSt(1), -1);
  EXPECT_EQ(m.InitialVAD(0, 60.0f, 30.0f, 0.8f), 0);
  // Channels 0 and 1 are both used in this test, so 2 is the first index past the end.
  for (int bad : {-1, 2, 1000}) {
    EXPECT_LT(m.InitialVAD(bad, 1, 1, 1), -1) << bad;
    EXPECT_LT(m.ResetVAD(bad), -1) << bad;
    EXPECT_LT(m.SetVADParam(bad, 0, 1), -1) << bad;
    EXPECT_LT(m.VADDetect(bad, samples, 16, false), -1) << bad;
    EXPECT_LT(m.GetVadSt(bad), -1) << bad;
    EXPECT_LT(m.GetVadEd(bad), -1) << bad;
  }
  // The channel exists by now, so this -1 means that no start has been found, not that the call
  // was refused.
  EXPECT_EQ(m.GetVadSt(0), -1);

  // Silence, three tone bursts, silence; 8000-sample pieces.
  std::vector<int16_t> s = packtool::SynthesiseTones({{0, 1.5, 0},
                                                      {500, 0.4, 7000},
                                                      {0, 0.2, 0},
                                                      {900, 0.4, 7000},
                                                      {0, 0.2, 0},
                                                      {1500, 0.5, 7000},
                                                      {0, 1.6, 0}},
                                                     60, 1);
  ASSERT_EQ(m.ResetVAD(0), 0);
  // The signal lasts 4.8 s, or 76800 samples. The two 0.2 s gaps must not end the speech, so one
  // segment is expected to run from the first burst to the last.
  EXPECT_EQ(Feed(m, 0, s, 8000), 1);
  // Both positions are sample indices counted from the reset; dividing by 16000 samples per second
  // gives seconds.
  const double start = m.GetVadSt(0) / 16000.0, end = m.GetVadEd(0) / 16000.0;
  // Tolerance 0.15 s around the edges of the bursts (1.5 s and 3.2 s), after
  // the start back-off (about 0.18 s) and the end extension (about 0.1 s).
  EXPECT_NEAR(start, 1.5 - 0.15, 0.15);
  // This accepts an end from 3.13 s to 3.43 s. The start may lie from 1.2 s to 1.5 s, so it can't
  // fall later than the beginning of the first burst.
  EXPECT_NEAR(end, 3.2 + 0.08, 0.15);
  // Sticky until reset.
  EXPECT_EQ(m.VADDetect(0, s.data(), 8000, false), 1);

  // Silence alone: -4 once frame 630 is passed; the start is then unknown.
  std::vector<int16_t> silence = packtool::SynthesiseTones({{0, 12.0, 0}}, 60, 2);
  ASSERT_EQ(m.InitialVAD(1, 60.0f, 30.0f, 0.8f), 0);
  ASSERT_EQ(m.ResetVAD(1), 0);
  EXPECT_EQ(Feed(m, 1, silence, 8000), -4);
  EXPECT_EQ(m.GetVadSt(1), -1);
  EXPECT_EQ(m.GetVadEd(1), -1);

  // A 20000-sample call is taken in pieces, not written past the frame buffer.
  ASSERT_EQ(m.ResetVAD(0), 0);
  // Two calls cover 40000 samples, or 2.5 s, which reaches the end of the second burst. Speech has
  // begun but not ended, so both answer 0, and the remaining 36800 samples bring the 1.
  EXPECT_EQ(m.VADDetect(0, s.data(), 20000, false), 0);
  EXPECT_EQ(m.VADDetect(0, s.data(), 20000, false), 0);
  EXPECT_EQ(m.VADDetect(0, s.data() + 40000, static_cast<int>(s.size()) - 40000, true), 1);

  // Values whose integer form is undefined (NaN became INT_MIN and ended speech at once) are
  // refused and change nothing.
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f, inf}) {
    // One argument is bad at a time and the other two are valid, so each of the three checks is
    // tested alone.
    EXPECT_EQ(m.InitialVAD(0, bad, 30.0f, 0.8f), kMirabelBadId) << bad;
    EXPECT_EQ(m.InitialVAD(0, 60.0f, bad, 0.8f), kMirabelBadId) << bad;
    EXPECT_EQ(m.InitialVAD(0, 60.0f, 30.0f, bad), kMirabelBadId) << bad;
    for (int id = 0; id <= 6; ++id)
      EXPECT_EQ(m.SetVADParam(0, id, bad), kMirabelBadId) << bad << " id " << id;
  }
  // A duration whose frame count leaves int's range while the seconds do not.
  EXPECT_EQ(m.SetVADParam(0, 4, 1e9f), kMirabelBadId);
  ASSERT_EQ(m.ResetVAD(0), 0);
  EXPECT_EQ(Feed(m, 0, s, 8000), 1);
  // Exact equality is intended: the same samples after a reset must give the same positions as
  // before, which shows that none of the refused values was stored.
  EXPECT_EQ(m.GetVadSt(0) / 16000.0, start);
  EXPECT_EQ(m.GetVadEd(0) / 16000.0, end);
}

TEST(MirabelLibrary, SpokenRecordingIsBracketed) {
  Mirabel m;
  ASSERT_TRUE(m.ok());
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/mirabel_speech_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string raw = std::string(dir) + "/raw.wav", padded = std::string(dir) + "/pad.wav";
  // sox converts the speech to 16 kHz, mono, 16 bits and adds 2 s of silence on each side. The &&
  // passes on a failure of either program as a non-zero status.
  const std::string cmd = "espeak-ng -w '" + raw + "' 'reading is fun for everyone' && sox '" +
                          raw + "' -r 16000 -c 1 -b 16 '" + padded + "' pad 2.0 2.0";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "espeak-ng and sox are needed (install-deps.sh)";
  std::vector<int16_t> s;
  int rate = 0, channels = 0;
  ASSERT_TRUE(packtool::ReadWav(padded, &s, &rate, &channels));
  // The samples are in memory by now, so the directory can go before the checks that might end the
  // test early.
  std::system((std::string("rm -rf '") + dir + "'").c_str());
  const double length = s.size() / 16000.0;
  // Adds a repeatable disturbance from -30 to 30, so that the padding is not plain digital
  // silence. Sample 0 gets -30; sample 1 gets 7919 % 61 - 30 = 20.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<int16_t>(s[i] + static_cast<int>((i * 7919) % 61) - 30);
  ASSERT_EQ(m.InitialVAD(0, 60.0f, 30.0f, 0.8f), 0);
  ASSERT_EQ(m.ResetVAD(0), 0);
  EXPECT_EQ(Feed(m, 0, s, 8000), 1);
  // The padding is 2 s on both sides (espeak-ng adds a little of its own):
  // start and end within 0.35 s of it.
  EXPECT_NEAR(m.GetVadSt(0) / 16000.0, 2.0, 0.35);
  EXPECT_NEAR(m.GetVadEd(0) / 16000.0, length - 2.0, 0.35);
}

std::string Section(const char* name) {
  return mirabel_test::ToySection(name);
}

// The four paths have the same type, so swapping two of them would still compile; the order is
// f_5, f_6, f_3, f_4. Each temporary string lives until the call has returned, which keeps its
// c_str() valid for the duration of the call.
int InitialToy(Mirabel& m) {
  return m.Initial(Section("f_5_shurufa").c_str(), Section("f_6_shurufa").c_str(),
                   Section("f_3_shurufa").c_str(), Section("f_4_shurufa").c_str());
}

TEST(MirabelLibrary, RecognitionModelsLoadOnceAndFreeEverything) {
  Mirabel m;
  ASSERT_TRUE(m.ok()) << dlerror();
  std::string error;
  ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
  // The log level must be raised before the captures below, since they look for progress lines.
  m.SetLogLevel(1);
  std::string printed;
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(m.Free(), 0) << "nothing loaded";
    EXPECT_EQ(InitialToy(m), 0);
    // The second load is refused while the first is in place. Later steps use the same -1 to prove
    // that the load before it really took effect.
    EXPECT_EQ(InitialToy(m), -1);
    printed = out.Finish();
  }
  EXPECT_NE(printed.find("VOVU: recognition kemo engine version is: 30100  data date: " +
                         std::string(packtool::kToyDate) + "\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("VOVU: initial success\n"), std::string::npos);
  EXPECT_NE(printed.find("VOVU: already initialed\n"), std::string::npos);
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(m.ReadLM(Section("f_a_shurufa").c_str(), "$ngram_LM_LOOP_CORE", true), 0);
    // The section is the one just read with success, so this refusal comes from the slot name
    // alone.
    EXPECT_EQ(m.ReadLM(Section("f_a_shurufa").c_str(), "$ngram_LOOP", true), -1);
    // The language model has to be read first, because the grammar in f_1 refers to the slot that
    // it fills.
    EXPECT_EQ(m.BuildNet(-1, Section("f_1_shurufa").c_str()), 0);
    printed = out.Finish();
  }
  EXPECT_NE(printed.find("VOVU: begin ReadLM\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("VOVU: end readLM\n"), std::string::npos);
  EXPECT_NE(printed.find("VOVU: total netTree num  : 2\n"), std::string::npos);
  EXPECT_NE(printed.find("VOVU: end BuildNet,success\n"), std::string::npos);
  // A build that cannot open its grammar unloads the recognition part: the
  // next Initial loads again.
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(m.BuildNet(-1, "/nonexistent/pack:f_1"), -1);
    EXPECT_EQ(InitialToy(m), 0);
    EXPECT_EQ(InitialToy(m), -1);
    printed = out.Finish();
  }
  EXPECT_NE(printed.find("VOVU: end BuildNet,failed\n"), std::string::npos) << printed;
  // RecogFree unloads the recognition part as well.
  {
    mirabel_test::StdoutCapture quiet;
    EXPECT_EQ(m.RecogFree(), 0);
    EXPECT_EQ(InitialToy(m), 0);
  }
  {
    mirabel_test::StdoutCapture out;
    EXPECT_EQ(m.Free(), 0);
    printed = out.Finish();
  }
  const size_t at = printed.find(
      "VOVU: begin Free -recognition\nVOVU: begin Free -kws\n"
      "VOVU: begin Free -assess\nVOVU: begin Free -memPool\n"
      "VOVU: end Free success\n");
  // The five lines are searched for as one string, so their order and the absence of any output
  // between them are checked too.
  ASSERT_NE(at, std::string::npos) << printed;
  // The start values differ on purpose: if nothing were parsed, -1 and -2 could not pass as
  // balanced counts.
  int allocs = -1, two_level = -1, frees = -2, two_level_frees = -2;
  // The result 4 counts conversions only. The zeros after the first pair must match for the second
  // pair to be read, but the last two zeros are not verified.
  ASSERT_EQ(std::sscanf(printed.c_str() + printed.find("VOVU: The Alloc count:"),
                        "VOVU: The Alloc count:  %d %d 0 0\nVOVU: The Free  count:  %d %d 0 0",
                        &allocs, &two_level, &frees, &two_level_frees),
            4)
      << printed;
  EXPECT_GT(allocs, 0);
  EXPECT_EQ(allocs, frees);
  EXPECT_EQ(two_level, two_level_frees);
  EXPECT_NE(printed.find("VOVU: The Alloc bytes: "), std::string::npos);
  m.SetLogLevel(0);
}

TEST(MirabelLibrary, AssessmentAndKeywordSpottingAreRefused) {
  Mirabel m;
  ASSERT_TRUE(m.ok()) << dlerror();
  char text[16] = "am";
  short samples[16] = {};
  // This text is a marker. It is compared at the end of the test to show that no failing decode
  // wrote to the result buffer.
  char result[64] = "untouched";
  const std::string p = Section("f_5_assess");
  // Types 0 and 1 are the accepted ones; any of these three must be turned away before loading,
  // building or decoding is considered.
  for (int type : {2, -1, 7}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(m.AssessSetParam(0, 1, text, type), -1000);
    EXPECT_EQ(m.AssessInitial(p.c_str(), p.c_str(), p.c_str(), p.c_str(), type), -1000);
    EXPECT_EQ(m.AssessBuild(0, text, type), -1000);
    EXPECT_EQ(m.AssessDecode(0, samples, 16, true, result, type), -1000);
  }
  // Before loading: -1, whatever the decoder.
  for (int type : {0, 1}) {
    EXPECT_EQ(m.AssessBuild(0, text, type), -1);
    EXPECT_EQ(m.AssessBuild(5000, text, type), -1);
    EXPECT_EQ(m.AssessDecode(0, samples, 16, true, result, type), -1);
  }
  // A failed load prints its code, without a line end, whatever the level.
  std::string printed;
  {
    mirabel_test::StdoutCapture out;
    // The f_5 section is passed in all four places, so the load fails although the section itself
    // can be opened.
    EXPECT_EQ(m.AssessInitial(p.c_str(), p.c_str(), p.c_str(), p.c_str(), 1), -1);
    printed = out.Finish();
  }
  const std::string code = "\nassess initial -1";
  // The sizes are unsigned, so output shorter than the expected ending would make the subtraction
  // below wrap round.
  ASSERT_GE(printed.size(), code.size()) << printed;
  EXPECT_EQ(printed.substr(printed.size() - code.size()), code) << printed;
  // Loaded: decoders 0 and 1; a decoder whose grammar was never built
  // decodes nothing and answers -1.
  char filler[256];
  // The parameter is passed as a plain char pointer, hence the copy into a writable buffer. It is
  // set before the load, which shows that parameters are accepted with no models present.
  std::snprintf(filler, sizeof filler, "%s", Section("f_1_assess").c_str());
  ASSERT_EQ(m.AssessSetParam(0, 6, filler, 1), 0);
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(m.AssessInitial(Section("f_5_assess").c_str(), Section("f_6_assess").c_str(),
                              Section("f_3_assess").c_str(), Section("f_4_assess").c_str(), 1),
              0);
    // With models loaded the decoder index is checked, so 2 gives -100 where an unloaded type gave
    // -1.
    EXPECT_EQ(m.AssessBuild(2, text, 1), -100);
    EXPECT_EQ(m.AssessBuild(-1, text, 1), -100);
    char empty[1] = "";
    EXPECT_EQ(m.AssessBuild(0, empty, 1), -1);
    EXPECT_EQ(m.AssessDecode(2, samples, 16, true, result, 1), -100);
    EXPECT_EQ(m.AssessDecode(0, samples, 16, true, result, 1), -1);
  }
  EXPECT_EQ(m.KWSInitial(p.c_str(), p.c_str(), p.c_str(), p.c_str()), -1);
  // Assessment type 1 is loaded at this point, yet keyword spotting still answers as not loaded:
  // the two keep separate states.
  EXPECT_EQ(m.KWSBuild(0, text), -1);
  EXPECT_EQ(m.KWSDecode(0, samples, 16, true, result), -1);
  ASSERT_EQ(m.KWSSetParam(3, filler), 0);
  {
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(m.KWSInitial(Section("f_5_assess").c_str(), Section("f_6_assess").c_str(),
                           Section("f_3_assess").c_str(), Section("f_4_assess").c_str()),
              0);
    char braces[] = "{}";
    EXPECT_EQ(m.KWSBuild(2, braces), -100);
    // A valid decoder with an empty object as its grammar fails with -1, while the bad index one
    // line above gives -100.
    EXPECT_EQ(m.KWSBuild(0, braces), -1);
    EXPECT_EQ(m.KWSDecode(-1, samples, 16, true, result), -100);
    EXPECT_EQ(m.KWSDecode(0, samples, 16, true, result), -1);
  }
  EXPECT_STREQ(result, "untouched");
  EXPECT_EQ(m.AssessCancel(2), -1000);
  EXPECT_EQ(m.AssessCancel(0), 0);
  // AssessFree frees type 0 only; Free frees both.
  EXPECT_EQ(m.AssessFree(), 0);
  // An out-of-range decoder serves as a probe: -100 means that the models are loaded and the index
  // was looked at, -1 that nothing is loaded.
  EXPECT_EQ(m.AssessBuild(2, text, 1), -100) << "type 1 stays loaded";
  EXPECT_EQ(m.KWSFree(), 0);
  {
    mirabel_test::StdoutCapture quiet;
    EXPECT_EQ(m.Free(), 0);
  }
  // The same probes now give -1 for both parts, so Free has unloaded each of them.
  EXPECT_EQ(m.AssessBuild(2, text, 1), -1);
  EXPECT_EQ(m.KWSBuild(2, text), -1);
}

// The parameter exports check the type first, then the decoder index, then
// the id and value.
TEST(MirabelLibrary, AssessmentAndKeywordSpottingParameters) {
  Mirabel m;
  ASSERT_TRUE(m.ok()) << dlerror();
  char one[] = "1", empty[] = "", bad_info[] = "{oops";
  // Rows with several bad fields fix the order of the checks. Decoder 1024 with type 2 gives
  // -1000, so the type wins; decoder 1024 with id 22 and a null value gives -100, so the index
  // wins. Index 1023 is the last one accepted, and no models need to be loaded.
  const struct Case {
    int decoder, id;
    char* value;
    int type;
    int result;
  } kCases[] = {
      {0, 7, one, 1, 0},        {1023, 7, one, 0, 0},     {1024, 7, one, 1, -100},
      {-1, 7, one, 0, -100},    {1024, 7, one, 2, -1000}, {0, 22, one, 1, -1},
      {0, 4, empty, 1, -1},     {0, 4, nullptr, 0, -1},   {0, 21, bad_info, 1, -1},
      {1024, 22, nullptr, 1, -100},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.decoder) + " " + std::to_string(c.id));
    EXPECT_EQ(m.AssessSetParam(c.decoder, c.id, c.value, c.type), c.result);
  }
  for (int id = 0; id <= 4; ++id)
    EXPECT_EQ(m.KWSSetParam(id, one), 0) << id;
  EXPECT_EQ(m.KWSSetParam(5, one), -1);
  EXPECT_EQ(m.KWSSetParam(0, empty), -1);
  EXPECT_EQ(m.Free(), 0);
}

// A recording of toy words between silences.
std::vector<int16_t> ToySentence(const std::vector<const char*>& phones, double tail = 0.8) {
  // Phones last 0.15 s each, so "a", "m" with the default tail gives 0.6 + 0.3 + 0.8 = 1.7 s. The
  // closing silence lets the end of speech be found before the samples run out.
  std::vector<packtool::ToySegment> segments = {{"sil", 0.6, 0}};
  for (const char* p : phones)
    segments.push_back({p, 0.15, 4000});
  segments.push_back({"sil", tail, 0});
  return packtool::ToyRecording(segments, 40.0, 11);
}

// Feeds the recording in pieces of varied size, the last one last, until a
// status other than -3; the result buffer holds the last text.
int Recognise(Mirabel& m, std::vector<int16_t> samples, std::string* result) {
  // The sizes are used in turn, cut to what is left. A recording of 27200 samples goes out as
  // 3000, 8000 and 16200, the third being marked as last.
  const int pieces[] = {3000, 8000, 20000, 1200};
  static char buffer[10000];
  int status = -3;
  size_t at = 0;
  for (int i = 0; at < samples.size() && status == -3; ++i) {
    const size_t n = std::min<size_t>(pieces[i % 4], samples.size() - at);
    status = m.RecogDecode(samples.data() + at, static_cast<int>(n), at + n == samples.size(),
                           buffer);
    at += n;
  }
  *result = buffer;
  // A result of -3 here means that the samples ran out, or that there were none, before a final
  // status came.
  return status;
}

class MirabelRecognition : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can rely on loaded models.
  // They still have to call RecogReset before decoding.
  void SetUp() override {
    ASSERT_TRUE(m_.ok()) << dlerror();
    std::string error;
    ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
    mirabel_test::StdoutCapture quiet;
    // This export takes the path of the whole pack, unlike Initial, which is given four sections.
    // The cast is needed only because the parameter is not const.
    ASSERT_EQ(m_.RecogInitial(const_cast<char*>(mirabel_test::ToyPackPath().c_str())), 0);
  }
  void TearDown() override {
    mirabel_test::StdoutCapture quiet;
    // The models are released while the library is still open; the handle is closed later, when
    // the fixture and its member are destroyed.
    m_.Free();
    m_.SetLogLevel(0);
  }
  Mirabel m_;
};

TEST_F(MirabelRecognition, SynthesisedSentencesGiveTheirWords) {
  const struct {
    std::vector<const char*> phones;
    const char* words;
  } cases[] = {
      {{"a", "m"}, "am "},
      {{"m", "o"}, "mo "},
      {{"a", "m", "m", "o"}, "am mo "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    mirabel_test::StdoutCapture quiet;
    ASSERT_EQ(m_.RecogReset(), 0);
    std::string result;
    const int status = Recognise(m_, ToySentence(c.phones), &result);
    EXPECT_TRUE(status == 2 || status == 3) << status;
    // The prefix stops right before the number, so its length is also the offset at which atof
    // reads the duration. Each word is followed by a space, even the last.
    const std::string expected = std::string("\"nbest\":[\"") + c.words + "\"],\"speech_duration\":";
    EXPECT_EQ(result.substr(0, expected.size()), expected) << result;
    const double seconds = std::atof(result.c_str() + expected.size());
    EXPECT_GT(seconds, 0.3);
    EXPECT_LT(seconds, 2.5);
    // A further call after the final result.
    short more[160] = {};
    char buffer[10000];
    EXPECT_EQ(m_.RecogDecode(more, 160, true, buffer), -2);
  }
}

TEST_F(MirabelRecognition, SameRecordingSameText) {
  const std::vector<int16_t> samples = ToySentence({"o", "u"});
  std::string first, second;
  mirabel_test::StdoutCapture quiet;
  ASSERT_EQ(m_.RecogReset(), 0);
  Recognise(m_, samples, &first);
  // The first run may have reached its final result, after which a further decode gives -2, so the
  // second run needs a fresh start.
  ASSERT_EQ(m_.RecogReset(), 0);
  Recognise(m_, samples, &second);
  // The whole result is compared, so the speech duration has to agree as well as the words.
  EXPECT_EQ(first, second);
  EXPECT_NE(first.find("\"nbest\":[\"ou \"]"), std::string::npos) << first;
}

TEST_F(MirabelRecognition, EdgeCasesOfTheExports) {
  mirabel_test::StdoutCapture quiet;
  ASSERT_EQ(m_.RecogReset(), 0);
  char buffer[10000] = "untouched";
  // No samples: the partial text, which has no words yet.
  EXPECT_EQ(m_.RecogDecode(nullptr, 0, false, buffer), -3);
  EXPECT_STREQ(buffer, "\"nbest\":[\"\"],\"speech_duration\":0.00");
  EXPECT_EQ(m_.RecogDecode(nullptr, 5, false, buffer), -1);
  EXPECT_EQ(m_.RecogDecode(nullptr, 0, false, nullptr), -1);
  char text[] = "1";
  EXPECT_EQ(m_.RecogSetParam(7, text), -1);
  EXPECT_EQ(m_.RecogSetParam(0, text), 0);
  EXPECT_EQ(m_.RecogSetParam(1, text), 0);
  // Ids: -100 outside the tables.
  EXPECT_EQ(m_.InitialDecoder(2, 0, 3000, 30000), -100);
  EXPECT_EQ(m_.InitialDecoder(1, 2, 3000, 30000), -100);
  EXPECT_EQ(m_.ResetDecoder(-1), -100);
  EXPECT_EQ(m_.SetCurrNetTreeID(0, 200, 0), -100);
  EXPECT_EQ(m_.SetCurrNetTreeID(0, -1, 0), -100);
  // Decoder 1 exists once it is bound.
  EXPECT_EQ(m_.ResetDecoder(1), -1);
  EXPECT_EQ(m_.InitialDecoder(1, -1, 500, 2999.9), 0);
  EXPECT_EQ(m_.ResetDecoder(1), 0);
  EXPECT_EQ(m_.SetCurrNetTreeID(1, 1, 1), 0);
  // Silence only: -4 with the buffer untouched, and again until a reset.
  ASSERT_EQ(m_.RecogReset(), 0);
  std::vector<int16_t> silence = packtool::ToyRecording({{"sil", 2.0, 0}}, 40.0, 5);
  // The first call of this test wrote a partial result into the buffer, so the marker has to be
  // put back before it can prove anything.
  std::strcpy(buffer, "untouched");
  EXPECT_EQ(m_.RecogDecode(silence.data(), static_cast<int>(silence.size()), true, buffer), -4);
  EXPECT_EQ(m_.RecogDecode(silence.data(), 160, true, buffer), -4);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(MirabelRecognition, LongSpeechEndsAtTheLengthLimit) {
  mirabel_test::StdoutCapture quiet;
  char five[] = "5";
  // The parameter is set before the reset. With it at 5, the eight seconds of tones below must end
  // with status 1, where short sentences end with 2 or 3.
  ASSERT_EQ(m_.RecogSetParam(0, five), 0);
  ASSERT_EQ(m_.RecogReset(), 0);
  // Eight seconds of continuous tones.
  std::vector<packtool::ToySegment> segments = {{"sil", 0.5, 0}};
  const char* phones[] = {"a", "m", "o", "u"};
  // 32 segments of 0.25 s make the eight seconds. No silence is placed between or after them, so a
  // pause can't be what ends the speech.
  for (int i = 0; i < 32; ++i)
    segments.push_back({phones[i % 4], 0.25, 4000});
  std::vector<int16_t> samples = packtool::ToyRecording(segments, 40.0, 3);
  std::string result;
  EXPECT_EQ(Recognise(m_, samples, &result), 1) << result;
}

TEST_F(MirabelRecognition, AdultModelAndBalancedCounts) {
  std::string printed;
  {
    mirabel_test::StdoutCapture out;
    char one[] = "1";
    ASSERT_EQ(m_.RecogSetParam(2, one), 0);
    ASSERT_EQ(m_.RecogReset(), 0);
    std::string result;
    Recognise(m_, ToySentence({"a", "m"}), &result);
    // Freeing and loading again makes the counts below span two rounds of load and decode, so a
    // block left over from the first round would unbalance them.
    ASSERT_EQ(m_.RecogFree(), 0);
    ASSERT_EQ(m_.RecogInitial(const_cast<char*>(mirabel_test::ToyPackPath().c_str())), 0);
    ASSERT_EQ(m_.RecogReset(), 0);
    Recognise(m_, ToySentence({"a", "m"}), &result);
    // Logging is switched on just around Free, whose report holds the counts that are parsed
    // below.
    m_.SetLogLevel(1);
    EXPECT_EQ(m_.Free(), 0);
    m_.SetLogLevel(0);
    printed = out.Finish();
  }
  EXPECT_NE(printed.find(mirabel_test::ToyPackPath() + ":f_3_shurufa_adult\n"), std::string::npos)
      << printed;
  int allocs = -1, two_level = -1, frees = -2, two_level_frees = -2;
  const size_t at = printed.find("VOVU: The Alloc count:");
  ASSERT_NE(at, std::string::npos) << printed;
  ASSERT_EQ(std::sscanf(printed.c_str() + at,
                        "VOVU: The Alloc count:  %d %d 0 0\nVOVU: The Free  count:  %d %d 0 0",
                        &allocs, &two_level, &frees, &two_level_frees),
            4);
  EXPECT_GT(allocs, 0);
  EXPECT_EQ(allocs, frees);
  EXPECT_EQ(two_level, two_level_frees);
  // The flag outlives the free; back to the children's model.
  char zero[] = "0";
  mirabel_test::StdoutCapture quiet;
  // Parameters are refused while nothing is loaded, so the models must come back before the flag
  // can be cleared for whatever runs next in this process.
  ASSERT_EQ(m_.RecogInitial(const_cast<char*>(mirabel_test::ToyPackPath().c_str())), 0);
  EXPECT_EQ(m_.RecogSetParam(2, zero), 0);
}

TEST(MirabelLibrary, DecoderExportsBeforeLoadingAnswerMinusOne) {
  Mirabel m;
  ASSERT_TRUE(m.ok()) << dlerror();
  char buffer[64] = "untouched";
  char text[] = "1";
  short samples[160] = {};
  EXPECT_EQ(m.InitialDecoder(0, -1, 3000, 30000), -1);
  EXPECT_EQ(m.ResetDecoder(0), -1);
  EXPECT_EQ(m.SetCurrNetTreeID(0, 0, 0), -1);
  EXPECT_EQ(m.RecogReset(), -1);
  EXPECT_EQ(m.RecogDecode(samples, 160, true, buffer), -1);
  EXPECT_EQ(m.RecogSetParam(0, text), -1);
  // Here the index is checked before the loaded state, so decoder 5 gives -100 with no models
  // present. AssessBuild works the other way round and gives -1 for decoder 5000.
  EXPECT_EQ(m.InitialDecoder(5, -1, 3000, 30000), -100);
  EXPECT_STREQ(buffer, "untouched");
}

// A new process (not a fork of this one) prints nothing while the log level
// stays 0.
TEST(MirabelLibrary, FreshProcessIsQuiet) {
  // This test plays both roles: the parent starts its own program again with the variable set, and
  // the child takes this branch and returns, so it starts no further process.
  if (std::getenv("MIRABEL_QUIET_CHILD")) {
    Mirabel m;
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.InitialVAD(0, 60.0f, 30.0f, 0.8f), 0);
    EXPECT_EQ(m.GetVadSt(0), -1);
    EXPECT_EQ(m.ReadLM(Section("f_a_shurufa").c_str(), "$ngram_LM_LOOP_CORE", false), 0);
    EXPECT_EQ(m.Free(), 0);
    // The parent looks for this line, because silence from a child that did not get this far would
    // prove nothing.
    std::printf("child done\n");
    return;
  }
  std::string error;
  ASSERT_FALSE(mirabel_test::ToyPackPath(&error).empty()) << error;
  char self[4096];
  // readlink does not terminate the text, so one byte is kept free for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // Drops the file name: a pack at /tmp/x/toy gives /tmp/x, which is handed to the child through
  // its environment.
  const std::string dir =
      mirabel_test::ToyPackPath().substr(0, mirabel_test::ToyPackPath().rfind('/'));
  // The filter limits the child to this one test, and joining stderr to stdout means that a log
  // line on either stream is caught.
  const std::string cmd = "MIRABEL_QUIET_CHILD=1 MIRABEL_TOY_DIR='" + dir + "' '" +
                          std::string(self) +
                          "' --gtest_filter=MirabelLibrary.FreshProcessIsQuiet 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char line[1024];
  while (std::fgets(line, sizeof line, p))
    out += line;
  // A zero status shows that the child's own expectations passed too, since gtest exits with a
  // non-zero status on failure.
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("child done"), std::string::npos) << out;
  EXPECT_EQ(out.find("VOVU"), std::string::npos) << out;
}

}  // namespace
