// The C exports of libMirabel.so. Ids are checked here: a decoder, channel or
// tree id outside its table is answered with kMirabelBadId, and a decoder
// export before the recognition part is loaded with -1; neither touches
// anything. So is a VAD value whose integer form would be undefined (NaN, or
// beyond int's range).
#include "include/mirabel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/resource_section.h"
#include "base/text_utils.h"
#include "decoder/recognition_text.h"
#include "engine_state.h"
#include "vad/vad_channel.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define MIRABEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kBadChannel = kMirabelBadId;
constexpr char kEngineVersion[] = "3.1.0";

// The data date of a section as a number: its leading digits, -1 when the
// section or its header cannot be read or the date is unset.
int DataDate(const char* path) {
  std::string date;
  if (mirabel::ReadResourceDate(path, &date) != 0 || date == "undef")
    return -1;
  // Text without leading digits gives 0, which is distinct from the -1 above.
  return std::atoi(date.c_str());
}

// Packs the three fields into one number, two decimal digits each for the last two: "3.1.0" gives
// 3 x 10000 + 1 x 100 + 0 = 30100. The second and third field must stay below 100 for versions to
// compare in order. A string that does not split into three fields gives 0.
int EngineVersion() {
  char fields[3][mirabel::kSplitFieldSize] = {};
  if (mirabel::SplitString(kEngineVersion, ".", fields, 3) != 3)
    return 0;
  return std::atoi(fields[0]) * 10000 + std::atoi(fields[1]) * 100 + std::atoi(fields[2]);
}

// Leaves whatever it has already read in place when it returns false; Initial then clears it with
// FreeRecognition.
bool LoadRecognition(mirabel::EngineState& state,
                     const char* prondict,
                     const char* user,
                     const char* acoustic_model,
                     const char* hmm_map) {
  mirabel::RecognitionPart& r = state.recognition;
  if (!prondict || !user || !acoustic_model || !hmm_map)
    return false;
  // Checked before any of the four is read, so a mismatch leaves the recognition part untouched.
  if (!mirabel::DigestsMatch({prondict, user, acoustic_model, hmm_map}))
    return false;
  // The dictionary comes first because the map is read against its phones. USER::Read also returns
  // true when the lexicon cannot be opened, so that alone does not stop the load here.
  if (!r.dict.Read(prondict) ||
      !r.user.Read(user) || !r.map.Read(acoustic_model, hmm_map, r.dict.phones(), 0))
    return false;
  r.net.SetModels(&r.map, &r.dict.phones(), &r.dict, &r.user);
  // InitialVAD may have created the channels earlier. They are kept, as replacing them would lose
  // the durations set there and leave pointers to the old ones dangling.
  if (!state.vad_channels) {
    state.vad_channels.reset(new (std::nothrow) mirabel::VADChannel[state.decoder_count]);
    if (!state.vad_channels)
      return false;
  }
  // The nothrow form turns a failed array allocation into a null pointer, so that it can be
  // reported as a failed load.
  state.decoders.reset(new (std::nothrow) mirabel::Decoder[state.decoder_count]);
  return state.decoders != nullptr;
}

// Null both for an id out of range and while no channels exist, so the exports answer the two
// cases with the same code. Channels are created as one array of decoder_count, hence the shared
// bound.
mirabel::VADChannel* Channel(int channel) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (!state.vad_channels || channel < 0 || channel >= state.decoder_count)
    return nullptr;
  return &state.vad_channels[channel];
}

bool GoodDecoderId(int decoder) {
  return decoder >= 0 && decoder < mirabel::EngineState::Get().decoder_count;
}

// The decoder when the recognition part is loaded, else null.
mirabel::Decoder* LoadedDecoder(int decoder) {
  // The id is not checked here: callers test it with GoodDecoderId first or pass the constant 0.
  // The initialised flag matters because the decoder array is created before Initial has declared
  // the load complete.
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (!state.recognition.initialised || !state.decoders)
    return nullptr;
  return &state.decoders[decoder];
}

// Whether (int)value is defined: NaN or a value beyond int's range would become INT_MIN and
// end speech at once.
bool FitsInt(float value) {
  // 2147483648 is exactly 2 to the 31st, one more than int can hold, so the upper bound is
  // exclusive. The largest float below it is 2147483520, which passes. NaN and the infinities fail
  // isfinite.
  return std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f;
}

// The frame count a duration in seconds becomes, (int)(seconds x 8000 / 128), is defined.
bool FitsFrames(float seconds) {
  // 60 seconds make 60 x 8000 / 128 = 3750 frames. A finite but huge duration can overflow to
  // infinity in the product, which FitsInt then refuses.
  return std::isfinite(seconds) && FitsInt(seconds * 8000.0f / 128.0f);
}

// Multiplies by 160, so 25 becomes 4000; any negative value, meaning no position, comes out as -1.
// The multiplication by 16000 comes first and must fit int, which holds up to 134217.
int SampleUnits(int value) {
  return value < 0 ? -1 : value * 16000 / 100;
}

}  // namespace

MIRABEL_EXPORT int SetLogLevel(int level) {
  mirabel::SetEngineLogLevel(level);
  return 0;
}

// Works without the recognition part: the first valid call creates the channels for all ids, and a
// later Initial keeps them. The arguments are checked before that, so a refused call allocates
// nothing.
MIRABEL_EXPORT int InitialVAD(int channel, float max_speech, float max_span, float end_silence) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (channel < 0 || channel >= state.decoder_count)
    return kBadChannel;
  if (!FitsFrames(max_speech) || !FitsFrames(max_span) || !FitsFrames(end_silence))
    return kBadChannel;
  if (!state.vad_channels) {
    state.vad_channels.reset(new (std::nothrow) mirabel::VADChannel[state.decoder_count]);
    if (!state.vad_channels)
      return kBadChannel;
  }
  state.vad_channels[channel].SetDurations(max_speech, max_span, end_silence);
  return 0;
}

// Needs existing channels, from InitialVAD or Initial; unlike InitialVAD it does not create them.
MIRABEL_EXPORT int SetVADParam(int channel, int param_id, float value) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  // Ids 0-3 take (int)value, ids 4-6 the frame count of value seconds.
  if (!FitsInt(value) || ((param_id >= 4 && param_id <= 6) && !FitsFrames(value)))
    return kBadChannel;
  c->SetParam(param_id, value);
  return 0;
}

MIRABEL_EXPORT int ResetVAD(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  c->Reset();
  return 0;
}

// Beyond the channel check, the result is the detector's own code, which RecogDecode interprets.
MIRABEL_EXPORT int VADDetect(int channel, short* samples, int count, bool last) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  return c->Detect(samples, count, last);
}

// Gives -1 while the channel has no start position; RecogDecode relies on the negative value to
// recognise a last slice without speech.
MIRABEL_EXPORT int GetVadSt(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->start()) : kBadChannel;
}

MIRABEL_EXPORT int GetVadEd(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->end()) : kBadChannel;
}

// Loads the recognition part once. A second call while it is loaded returns -1 and leaves the
// loaded data alone; a failed load is freed completely, so the call can be repeated.
MIRABEL_EXPORT int Initial(const char* prondict,
                           const char* user_lexicon,
                           const char* acoustic_model,
                           const char* hmm_map) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  mirabel::LogInfo("recognition kemo engine version is:", EngineVersion(),
                   " data date:", prondict ? DataDate(prondict) : -1);
  if (state.recognition.initialised) {
    mirabel::LogInfo("already initialed");
    return -1;
  }
  if (!LoadRecognition(state, prondict, user_lexicon, acoustic_model, hmm_map)) {
    state.FreeRecognition();
    mirabel::LogInfo("initial failed");
    return -1;
  }
  // Set last, since LoadedDecoder takes this flag as the sign that every part is in place.
  state.recognition.initialised = true;
  mirabel::LogInfo("initial success");
  return 0;
}

// Releases recognition, both assessment instances and keyword spotting, and only then the global
// pool.
MIRABEL_EXPORT int Free() {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  mirabel::LogInfo("begin Free -recognition");
  state.FreeRecognition();
  state.FreeAssessInstance(1);
  state.FreeAssessInstance(0);
  mirabel::LogInfo("begin Free -kws");
  state.FreeKeywordSpotting();
  mirabel::LogInfo("begin Free -assess");
  mirabel::LogInfo("begin Free -memPool");
  state.global_pool.FreeAll();
  mirabel::LogInfo("end Free success");
  // Taken after everything above is released, so a gap between the allocation and free counts
  // points to memory still held. The reset afterwards lets the next load start counting from zero.
  const mirabel::AllocStats stats = mirabel::GetAllocStats();
  mirabel::LogInfoLine(mirabel::AllocCountLine(stats));
  mirabel::LogInfoLine(mirabel::FreeCountLine(stats));
  mirabel::LogInfoLine(mirabel::AllocBytesLine(stats));
  mirabel::ResetAllocStats();
  return 0;
}

// A failed build frees the whole recognition part, not just the net, so the caller has to start
// again from Initial.
MIRABEL_EXPORT int BuildNet(int tree_id, const char* grammar_path) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  mirabel::LogInfo("begin BuildNet");
  if (state.recognition.net.BuildNet(tree_id, grammar_path) == -1) {
    state.FreeRecognition();
    mirabel::LogInfo("end BuildNet,failed");
    return -1;
  }
  mirabel::LogInfo("end BuildNet,success");
  return 0;
}

MIRABEL_EXPORT int ReadLM(const char* lm_path, const char* slot_name, bool attach) {
  mirabel::NET& net = mirabel::EngineState::Get().recognition.net;
  mirabel::LogInfo("begin ReadLM");
  // A missing path or slot name counts as a failed read. The result tells only whether the model
  // was read; RecogInitial, which also needs to know that attaching worked, calls the net
  // directly.
  const int index = (lm_path && slot_name) ? net.ReadLM(lm_path, slot_name) : -1;
  if (attach && index >= 0)
    net.AttachLM(index);
  mirabel::LogInfo("end readLM");
  return index < 0 ? -1 : 0;
}

// Connects a decoder to the loaded models and, unless vad_channel is -1, to a voice detection
// channel. The ids are checked before the loaded state, so a bad id is reported as such even
// before Initial.
MIRABEL_EXPORT int InitialDecoder(int decoder, int vad_channel, int a, double b) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (!GoodDecoderId(decoder) || vad_channel < -1 || vad_channel >= state.decoder_count)
    return kMirabelBadId;
  mirabel::Decoder* d = LoadedDecoder(decoder);
  if (!d)
    return -1;
  const mirabel::VadValues* vad = nullptr;
  if (vad_channel >= 0) {
    mirabel::VADChannel* channel = Channel(vad_channel);
    if (!channel)
      return kMirabelBadId;
    // The state owns the adapter and the decoder receives a plain pointer, so the adapter must
    // live as long as the decoder uses it. Setting up the same decoder again replaces its adapter,
    // and SetUp then hands over the new pointer.
    state.decoder_vad[decoder].reset(new (std::nothrow) mirabel::ChannelVadValues(channel));
    if (!(vad = state.decoder_vad[decoder].get()))
      return -1;
  }
  mirabel::RecognitionPart& r = state.recognition;
  // b arrives as a double and is cut to int, so its fraction is lost.
  return d->SetUp(vad, &r.map, &r.net, a, static_cast<int>(b)) ? 0 : -1;
}

MIRABEL_EXPORT int ResetDecoder(int decoder) {
  if (!GoodDecoderId(decoder))
    return kMirabelBadId;
  // Loaded is not enough: the decoder must have been through InitialDecoder as well, otherwise the
  // answer is -1.
  mirabel::Decoder* d = LoadedDecoder(decoder);
  if (!d || !d->set_up())
    return -1;
  return d->Reset() ? 0 : -1;
}

MIRABEL_EXPORT int SetCurrNetTreeID(int decoder, int tree_id, int add) {
  // tree_id is checked against the fixed number of trees, not against the trees that were built.
  if (!GoodDecoderId(decoder) || tree_id < 0 || tree_id >= mirabel::kNetTreeCount)
    return kMirabelBadId;
  mirabel::Decoder* d = LoadedDecoder(decoder);
  if (!d || !d->set_up())
    return -1;
  d->search().SelectTree(tree_id, add);
  return 0;
}

namespace {

// The most samples RecogDecode hands to the detector and the decoder in one go.
constexpr int kSliceSamples = 8000;

// Goes through the full Free, so a failed RecogInitial also releases the assessment instances,
// keyword spotting and the global pool. It returns -1 for use as the caller's own result.
int FailRecognitionSetUp() {
  Free();
  return -1;
}

// The decoder text of the current state: the first text once decoded, else
// the search's partial text, "1.00 sil" when there is none.
const char* CurrentText(mirabel::Decoder* d, int s) {
  if (s > 0 && d->text()[0])
    return d->text();
  // The fallback is stored in the decoder through SetText, so both paths return a pointer into the
  // decoder and not into the search's partial text.
  const char* partial = d->search().partial_text();
  d->SetText(partial && partial[0] ? partial : "1.00 sil");
  return d->text();
}

}  // namespace

// Sets up decoder 0 and channel 0 from one pack file, whose sections are addressed as path, colon
// and section name. The steps depend on each other: Initial loads the models and creates the
// channels, the language model is attached before the net is built, and InitialDecoder needs the
// channel to exist. If a step after the null check fails, everything is torn down again.
MIRABEL_EXPORT int RecogInitial(char* pack) {
  if (!pack)
    return -1;
  mirabel::EngineState& state = mirabel::EngineState::Get();
  const std::string p = pack;
  const std::string grammar = p + ":f_1_shurufa";
  // The adult setting picks the model section at load time only; RecogSetParam can change the flag
  // later but does not load the other model.
  const std::string acoustic = p + (state.recognition.adult ? ":f_3_shurufa_adult" : ":f_3_shurufa");
  const std::string map = p + ":f_4_shurufa";
  const std::string dict = p + ":f_5_shurufa";
  const std::string user = p + ":f_6_shurufa";
  const std::string lm = p + ":f_a_shurufa";
  std::printf("%s\n", acoustic.c_str());
  std::fflush(stdout);
  if (Initial(dict.c_str(), user.c_str(), acoustic.c_str(), map.c_str()) < 0)
    return FailRecognitionSetUp();
  mirabel::NET& net = state.recognition.net;
  mirabel::LogInfo("begin ReadLM");
  const int index = net.ReadLM(lm.c_str(), "$ngram_LM_LOOP_CORE");
  const bool attached = index >= 0 && net.AttachLM(index);
  mirabel::LogInfo("end readLM");
  if (!attached) {
    std::printf("ReadLM Fail\n");
    std::fflush(stdout);
    return FailRecognitionSetUp();
  }
  if (BuildNet(-1, grammar.c_str()) < 0)
    return FailRecognitionSetUp();
  if (InitialDecoder(0, 0, 3000, 30000) != 0)
    return FailRecognitionSetUp();
  // Follows InitialDecoder without harm, as the channels already exist and this only sets their
  // durations: 3750 frames for 60 seconds and 312 for 5, the half frame being cut.
  if (InitialVAD(0, 60.0f, 60.0f, 5.0f) != 0)
    return FailRecognitionSetUp();
  return 0;
}

// Puts decoder 0 back on tree 0 and resets it together with its voice detection channel, so that
// neither carries over state from the previous utterance.
MIRABEL_EXPORT int RecogReset() {
  mirabel::Decoder* d = LoadedDecoder(0);
  if (!d || !d->set_up())
    return -1;
  d->search().SelectTree(0, 0);
  d->Reset();
  ResetVAD(0);
  return 0;
}

// Passes the samples in slices through the detector and then the decoder, until a slice yields a
// decoding step, and writes the formatted text to result, which must hold kMirabelResultSize
// bytes. Negative returns mean no new decoding: -2 when the decoder has finished, -3 when it is
// not ready or nothing was fed, -4 when the detector stops the call; other negative codes come
// from Feed.
MIRABEL_EXPORT int RecogDecode(short* samples, int count, bool last, char* result) {
  mirabel::Decoder* d = LoadedDecoder(0);
  if (!d || !d->set_up() || !result || (count > 0 && !samples))
    return -1;
  int s = -3;
  int vad = 0;
  for (int at = 0; count >= 1 && at < count;) {
    const int n = std::min(kSliceSamples, count - at);
    // Only the final slice may carry the end mark: 20000 samples go as 8000, 8000 and 4000, and
    // the third alone is last.
    const bool slice_last = last && count - at <= kSliceSamples;
    vad = VADDetect(0, samples + at, n, slice_last);
    // Returns before result is written, so the caller's buffer keeps its old content in this case.
    if (vad == -4 || (slice_last && GetVadSt(0) < 0))
      return -4;
    s = d->Feed(samples + at, n, slice_last);
    // Feed gives 0 when decoding may go on; any other code stays in s and is judged after the loop
    // step.
    if (s == 0) {
      if (d->finished()) {
        s = -2;
      } else if (!d->ready()) {
        s = -3;
      } else {
        const int texts = d->DecodeStep();
        // Reduces the number of texts to 1 for some and 0 for none, while a failed step counts as
        // not ready. CurrentText needs the difference: only 1 selects the decoded text.
        s = texts < 0 ? -3 : std::min(texts, 1);
        if (texts > 0 && d->first_text()) {
          mirabel::LogInfoLine(d->first_text());
          mirabel::CopyText(result, kMirabelResultSize, d->text());
        }
        if (texts >= 0)
          mirabel::LogInfo("JustOK");
      }
    }
    // Zero ends the loop too, so one call makes at most one successful decoding step, and samples
    // behind that slice are not looked at in this call.
    if (s >= 0)
      break;
    at += n;
  }
  char text[kMirabelResultSize];
  mirabel::CopyText(text, sizeof text, CurrentText(d, s));
  // One buffer per thread, kept off the stack; its content is overwritten by the next call on the
  // same thread.
  static thread_local char words[kMirabelResultSize];
  const bool has_words = mirabel::RecognitionWords(text, words, sizeof words);
  // Runs for negative s as well, so a partial text reaches the caller along with the -2 or -3. The
  // time is the fed frames divided by 100: 250 frames give 2.5.
  mirabel::FormatRecognitionResult(has_words ? words : nullptr, d->audio().frames_fed() / 100.0,
                                   result, kMirabelResultSize);
  if (s < 0)
    return s;
  // The order sets the priority: a detector code of 2 or 3 wins over last, and last wins over the
  // channel's end position. Without either, 2 tells that an end has been found and 3 that none
  // has.
  if (vad == 2 || vad == 3)
    return 1;
  if (last)
    return 3;
  return mirabel::EngineState::Get().vad_channels[0].end() >= 0 ? 2 : 3;
}

// Parameters 0 and 1 are durations for channel 0, and 2 is the adult flag. All need a decoder that
// is set up, so they cannot be given before RecogInitial.
MIRABEL_EXPORT int RecogSetParam(int param_id, char* value) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  mirabel::Decoder* d = LoadedDecoder(0);
  if (!d || !d->set_up() || !value || !state.vad_channels)
    return -1;
  mirabel::VADChannel& channel = state.vad_channels[0];
  // atof gives 0 for text that is not a number, so such a value is taken as 0 and not refused.
  const float v = static_cast<float>(std::atof(value));
  // Only the two durations are converted to frames, so the flag is not held to that range.
  if ((param_id == 0 || param_id == 1) && !FitsFrames(v))
    return -1;
  switch (param_id) {
    case 0: {
      channel.SetParam(5, v);
      return 0;
    }
    case 1: {
      // The same duration goes to the detector in seconds and to the search times 100, so 2.5
      // becomes 250; the two must be changed together.
      channel.SetParam(4, v);
      d->search().SetParam(v * 100.0f, mirabel::kStableLimit);
      return 0;
    }
    case 2:
      // Any non-zero number counts as adult. The bias takes effect on the decoder now, the choice
      // of model only at a later load.
      state.recognition.adult = std::atoi(value);
      d->audio().set_special_bias(state.recognition.adult ? 1.5f : -0.9f);
      return 0;
    default:
      return -1;
  }
}

// Narrower than Free: assessment, keyword spotting, the global pool and the allocation statistics
// are left as they are.
MIRABEL_EXPORT int RecogFree() {
  mirabel::EngineState::Get().FreeRecognition();
  return 0;
}

// Assessment and keyword spotting.
namespace {

constexpr int kBadAssessType = kMirabelBadAssessType;

// The type is used directly as an index into the assess array, so each assessment export that
// takes one asks this first.
bool GoodAssessType(int type) {
  return type == 0 || type == 1;
}

}  // namespace

MIRABEL_EXPORT int AssessSetParam(int decoder, int id, char* value, int type) {
  if (!GoodAssessType(type))
    return kBadAssessType;
  // Checked against the number of parameter records and not the loaded decoders, so this export
  // does not require AssessInitial to have run.
  if (decoder < 0 || decoder >= mirabel::kAssessParamRecords)
    return kMirabelBadId;
  return mirabel::EngineState::Get().assess[type].SetParam(decoder, id, value);
}

MIRABEL_EXPORT int AssessInitial(const char* prondict,
                                 const char* user_lexicon,
                                 const char* acoustic_model,
                                 const char* hmm_map,
                                 int type) {
  if (!GoodAssessType(type))
    return kBadAssessType;
  const int r = mirabel::EngineState::Get().assess[type].Initial(prondict, user_lexicon,
                                                                  acoustic_model, hmm_map);
  if (r < 0) {
    // The message has no newline, so it is flushed explicitly to appear at once on a buffered
    // stream.
    std::printf("assess initial %d", r);
    std::fflush(stdout);
  }
  return r;
}

namespace {

// -1 while the instance is not loaded, kMirabelBadId for a decoder outside
// the loaded ones, else 0 and *assess set.
int LoadedAssessDecoder(int type, int decoder, mirabel::Assess** assess) {
  mirabel::Assess& a = mirabel::EngineState::Get().assess[type];
  // Asked before the id, because loaded_count() is the bound for it: without a loaded instance the
  // answer is -1 whatever the decoder id.
  if (!a.loaded())
    return -1;
  if (decoder < 0 || decoder >= a.loaded_count())
    return kMirabelBadId;
  *assess = &a;
  return 0;
}

}  // namespace

MIRABEL_EXPORT int AssessBuild(int decoder, char* text, int type) {
  if (!GoodAssessType(type))
    return kBadAssessType;
  mirabel::Assess* a = nullptr;
  // Any non-zero code is an error and goes back unchanged; only 0 means that a was set.
  if (const int r = LoadedAssessDecoder(type, decoder, &a))
    return r;
  return a->Build(decoder, text, true);
}

// result must hold kMirabelResultSize bytes.
MIRABEL_EXPORT int AssessDecode(int decoder,
                                short* samples,
                                int count,
                                bool last,
                                char* result,
                                int type) {
  if (!GoodAssessType(type))
    return kBadAssessType;
  mirabel::Assess* a = nullptr;
  if (const int r = LoadedAssessDecoder(type, decoder, &a))
    return r;
  return a->Decode(decoder, samples, count, last, result);
}

MIRABEL_EXPORT int AssessCancel(int type) {
  if (!GoodAssessType(type))
    return kBadAssessType;
  // Reaches the instance without the loaded check that building and decoding make.
  mirabel::EngineState::Get().assess[type].Cancel();
  return 0;
}

// Frees the type-0 instance only.
MIRABEL_EXPORT int AssessFree() {
  // The type-1 instance is released by Free.
  mirabel::EngineState::Get().FreeAssessInstance(0);
  return 0;
}

MIRABEL_EXPORT int KWSSetParam(int id, char* value) {
  return mirabel::EngineState::Get().kws.SetParam(id, value);
}

MIRABEL_EXPORT int KWSInitial(const char* prondict,
                              const char* user_lexicon,
                              const char* acoustic_model,
                              const char* hmm_map) {
  return mirabel::EngineState::Get().kws.Initial(prondict, user_lexicon, acoustic_model,
                                                 hmm_map);
}

namespace {

// -1 while the instance is not loaded, kMirabelBadId for a decoder outside
// the loaded ones, else 0.
int CheckKwsDecoder(int decoder) {
  // The counterpart of LoadedAssessDecoder for the single keyword spotting instance, with the same
  // order: loaded first, then the id.
  const mirabel::Kws& k = mirabel::EngineState::Get().kws;
  if (!k.loaded())
    return -1;
  return decoder < 0 || decoder >= k.loaded_count() ? kMirabelBadId : 0;
}

}  // namespace

MIRABEL_EXPORT int KWSBuild(int decoder, char* options) {
  if (const int r = CheckKwsDecoder(decoder))
    return r;
  return mirabel::EngineState::Get().kws.Build(decoder, options);
}

// result must hold kMirabelResultSize bytes.
MIRABEL_EXPORT int KWSDecode(int decoder, short* samples, int count, bool last, char* result) {
  if (const int r = CheckKwsDecoder(decoder))
    return r;
  return mirabel::EngineState::Get().kws.Decode(decoder, samples, count, last, result);
}

MIRABEL_EXPORT int KWSFree() {
  // Leaves recognition and assessment loaded; Free releases this part along with them.
  mirabel::EngineState::Get().FreeKeywordSpotting();
  return 0;
}
