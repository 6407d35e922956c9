// The C exports of libMirabel.so. Channel ids are checked here: an id outside
// the channel array, or any id before the array exists, is answered with
// kMirabelBadId and touches nothing; so is a VAD value whose integer form would
// be undefined (NaN, or beyond int's range).
#include "include/mirabel.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/counted_alloc.h"
#include "base/engine_log.h"
#include "base/resource_section.h"
#include "base/text_utils.h"
#include "engine_state.h"
#include "vad/vad_channel.h"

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
  return std::atoi(date.c_str());
}

int EngineVersion() {
  char fields[3][mirabel::kSplitFieldSize] = {};
  if (mirabel::SplitString(kEngineVersion, ".", fields, 3) != 3)
    return 0;
  return std::atoi(fields[0]) * 10000 + std::atoi(fields[1]) * 100 + std::atoi(fields[2]);
}

bool LoadRecognition(mirabel::EngineState& state,
                     const char* prondict,
                     const char* user,
                     const char* acoustic_model,
                     const char* hmm_map) {
  mirabel::RecognitionPart& r = state.recognition;
  if (!prondict || !user || !acoustic_model || !hmm_map || !r.dict.Read(prondict) ||
      !r.user.Read(user) || !r.map.Read(acoustic_model, hmm_map, r.dict.phones(), 0))
    return false;
  r.net.SetModels(&r.map, &r.dict.phones(), &r.dict, &r.user);
  if (!state.vad_channels) {
    state.vad_channels.reset(new (std::nothrow) mirabel::VADChannel[state.decoder_count]);
    if (!state.vad_channels)
      return false;
  }
  return true;
}

mirabel::VADChannel* Channel(int channel) {
  mirabel::EngineState& state = mirabel::EngineState::Get();
  if (!state.vad_channels || channel < 0 || channel >= state.decoder_count)
    return nullptr;
  return &state.vad_channels[channel];
}

// Whether (int)value is defined: NaN or a value beyond int's range would become INT_MIN and
// end speech at once.
bool FitsInt(float value) {
  return std::isfinite(value) && value > -2147483648.0f && value < 2147483648.0f;
}

// The frame count a duration in seconds becomes, (int)(seconds x 8000 / 128), is defined.
bool FitsFrames(float seconds) {
  return std::isfinite(seconds) && FitsInt(seconds * 8000.0f / 128.0f);
}

int SampleUnits(int value) {
  return value < 0 ? -1 : value * 16000 / 100;
}

}  // namespace

MIRABEL_EXPORT int SetLogLevel(int level) {
  mirabel::SetEngineLogLevel(level);
  return 0;
}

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

MIRABEL_EXPORT int VADDetect(int channel, short* samples, int count, bool last) {
  mirabel::VADChannel* c = Channel(channel);
  if (!c)
    return kBadChannel;
  return c->Detect(samples, count, last);
}

MIRABEL_EXPORT int GetVadSt(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->start()) : kBadChannel;
}

MIRABEL_EXPORT int GetVadEd(int channel) {
  mirabel::VADChannel* c = Channel(channel);
  return c ? SampleUnits(c->end()) : kBadChannel;
}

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
  state.recognition.initialised = true;
  mirabel::LogInfo("initial success");
  return 0;
}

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
  const mirabel::AllocStats stats = mirabel::GetAllocStats();
  mirabel::LogInfoLine(mirabel::AllocCountLine(stats));
  mirabel::LogInfoLine(mirabel::FreeCountLine(stats));
  mirabel::LogInfoLine(mirabel::AllocBytesLine(stats));
  mirabel::ResetAllocStats();
  return 0;
}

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
  const int index = (lm_path && slot_name) ? net.ReadLM(lm_path, slot_name) : -1;
  if (attach && index >= 0)
    net.AttachLM(index);
  mirabel::LogInfo("end readLM");
  return index < 0 ? -1 : 0;
}

MIRABEL_EXPORT int RecogFree() {
  mirabel::EngineState::Get().FreeRecognition();
  return 0;
}

// Assessment and keyword spotting are not built yet: the exports check what
// they can and refuse the rest.
namespace {

constexpr int kBadAssessType = kMirabelBadAssessType;

bool GoodAssessType(int type) {
  return type == 0 || type == 1;
}

}  // namespace

MIRABEL_EXPORT int AssessSetParam(int, int, char*, int type) {
  return GoodAssessType(type) ? -1 : kBadAssessType;
}

MIRABEL_EXPORT int AssessInitial(const char*, const char*, const char*, const char*, int type) {
  return GoodAssessType(type) ? -1 : kBadAssessType;
}

MIRABEL_EXPORT int AssessBuild(int, char*, int type) {
  return GoodAssessType(type) ? -1 : kBadAssessType;
}

MIRABEL_EXPORT int AssessDecode(int, short*, int, bool, char*, int type) {
  return GoodAssessType(type) ? -1 : kBadAssessType;
}

// Frees the type-0 instance only.
MIRABEL_EXPORT int AssessFree() {
  mirabel::EngineState::Get().FreeAssessInstance(0);
  return 0;
}

MIRABEL_EXPORT int KWSSetParam(int, char*) {
  return -1;
}

MIRABEL_EXPORT int KWSInitial(const char*, const char*, const char*, const char*) {
  return -1;
}

MIRABEL_EXPORT int KWSBuild(int, char*) {
  return -1;
}

MIRABEL_EXPORT int KWSDecode(int, short*, int, bool, char*) {
  return -1;
}

MIRABEL_EXPORT int KWSFree() {
  mirabel::EngineState::Get().FreeKeywordSpotting();
  return 0;
}
