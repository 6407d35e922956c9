// The toy "tone language": a handful of phones, each a pure tone in its own
// mel band, plus "sil" and "sp"; a hand-set DNN whose states of the sounding
// phone win; lexicons, an FSN2 model and a grammar over two-phone words; and
// recordings of phone sequences.
#ifndef SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_PACK_H_
#define SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_PACK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/packtool/acoustic_writer.h"
#include "tools/packtool/map_writer.h"
#include "tools/packtool/tone_synth.h"

namespace packtool {

constexpr int kToyChannels = 40;
constexpr int kToyFeatureDim = 3 * kToyChannels;
constexpr int kToySplice = 11;
constexpr int kToyStatesPerPhone = 3;
constexpr char kToyPackName[] = "toy.pack";
constexpr char kToyDate[] = "20261214";

struct ToyPhone {
  std::string name;
  int id;       // 1-based id in the phone list
  int channel;  // 1-based mel channel the tone sits in (0 for sil, sp)
  double frequency;
};

// "sil", "sp", then the tone phones, in phone-list order.
const std::vector<ToyPhone>& ToyPhones();
const ToyPhone* FindToyPhone(const std::string& name);
// The phone list of the dictionaries: the toy phones, then the word-boundary
// placeholder "*".
std::vector<std::string> ToyPhoneListNames();
// One phone whose states split by the left context: after kToySplitLeft the
// phone kToySplitPhone uses extra states whose network outputs copy its
// plain ones, so the two models differ by state id and score alike.
constexpr char kToySplitPhone[] = "a";
constexpr char kToySplitLeft[] = "m";
int ToyStateCount();
// The first state of a phone (its states are first .. first + 2).
int ToyFirstState(int phone_id);
// The first of the split phone's extra states.
int ToySplitFirstState();
// The state id of (left, centre, right, state) in both maps of the toy pack.
int ToyPdf(int left, int centre, int right, int state);

// One segment of a recording: a phone name (or "sil" for silence), a
// duration and a peak amplitude.
struct ToySegment {
  std::string phone;
  double seconds;
  double amplitude;
};
std::vector<int16_t> ToyRecording(const std::vector<ToySegment>& segments,
                                  double noise_amplitude,
                                  uint32_t seed);

// The section sources and the pack itself.
AcousticSource ToyAcousticSource(int kind);
BinaryMapSource ToyBinaryMap();
KaldiMapSource ToyKaldiMap();
struct ToyPackFiles {
  std::string pack;
  std::vector<std::string> recordings;
};
// With assessment_lexicons the assessment sections f_1 and f_6 hold the
// filler grammars and user lexicons of toy_assess.h, so that the pack alone
// serves readings of its assessment words.
bool WriteToyPack(const std::string& folder,
                  ToyPackFiles* files,
                  std::string* error,
                  bool assessment_lexicons = false);
// The toy phones under the names of a real phone set, in the toy phone
// order, so that the toy pack's acoustic models and maps serve a dictionary
// over them: English vowels and consonants ("AA", "B"), or Chinese finals
// with their tone and initials ("a_T1", "b"). "sil", "sp" and "*" keep their
// names.
std::vector<std::string> ToyNamedPhoneList(bool english);
// The real-set name of a toy phone, or the name itself when it has none.
std::string ToyNamedPhone(const std::string& toy_name, bool english);
// The toy dictionary with every phone under its real-set name.
bool BuildToyNamedDictSection(bool english, std::string* out, std::string* error);
// The names of the sections the toy pack holds.
std::vector<std::string> ToySectionNames();

}  // namespace packtool

#endif  // SPEECH_ENGINE_TOOLS_PACKTOOL_TOY_PACK_H_
