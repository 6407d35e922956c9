#include "platform/voice_lib/voice_scorer.h"

#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>

#include "include/mirabel.h"
#include "lexicon/assess.h"
#include "platform/base/json.h"
#include "platform/base/no_destructor.h"

namespace platform {
namespace voice_lib {
namespace {

// One loaded pack; evaluations on it take turns on its one decoder.
struct LoadedPack {
  std::mutex mutex;
  mirabel::Assess assess;
  int loaded = -1;  // the engine's load result; 0 when ready
};

std::shared_ptr<LoadedPack> PackFor(const std::string& pack) {
  static std::mutex mutex;
  // Kept for the life of the process: the engine's own process-wide state may be gone before
  // a static of ours would be destroyed.
  static platform::base::NoDestructor<std::map<std::string, std::shared_ptr<LoadedPack>>> packs;
  std::lock_guard<std::mutex> lock(mutex);
  std::shared_ptr<LoadedPack>& entry = (*packs)[pack];
  if (!entry)
    entry = std::make_shared<LoadedPack>();
  return entry;
}

// Under the pack's lock: loads it once (a failed load is tried again next time).
int Load(LoadedPack* loaded, const std::string& pack) {
  if (loaded->loaded == 0)
    return 0;
  mirabel::Assess& a = loaded->assess;
  a.SetParam(0, 0, "1");                   // one decoder
  a.SetParam(0, 1, "1");                   // English
  a.SetParam(0, 6, (pack + ":f_1_assess").c_str());
  a.SetParam(0, 7, "7");
  a.SetParam(0, 15, "1");
  loaded->loaded = a.Initial((pack + ":f_5_assess").c_str(), (pack + ":f_6_assess").c_str(),
                             (pack + ":f_3_assess").c_str(), (pack + ":f_4_assess").c_str());
  return loaded->loaded;
}

std::string ErrorText(const std::string& what, int code) {
  Json::Value root(Json::objectValue);
  root["error"] = what;
  root["errId"] = code;
  return platform::base::WriteCompactJson(root);
}

}  // namespace

std::string ScoreRecording(const std::string& pack,
                           const std::string& text,
                           const std::vector<int16_t>& audio,
                           const std::atomic<bool>* stop,
                           bool* stopped) {
  std::shared_ptr<LoadedPack> loaded = PackFor(pack);
  std::lock_guard<std::mutex> lock(loaded->mutex);
  if (const int r = Load(loaded.get(), pack))
    return ErrorText("the model pack could not be loaded", r);
  const int built = loaded->assess.Build(0, text.c_str(), true);
  if (built < 0)
    return ErrorText("the text could not be evaluated", built);
  Json::Value root(Json::objectValue);
  root["result"]["overall"] = 0;
  if (!audio.empty()) {
    std::vector<char> buffer(kMirabelResultSize, 0);
    const int status = loaded->assess.Decode(0, audio.data(), static_cast<int>(audio.size()),
                                             true, buffer.data(), stop);
    if (status == kMirabelCancelled) {
      if (stopped)
        *stopped = true;
      return ErrorText("the evaluation was stopped", status);
    }
    root["result"]["status"] = status;
    Json::Value engine;
    if (status >= 0 && platform::base::ParseJsonObject("{" + std::string(buffer.data()) + "}",
                                                       &engine)) {
      if (engine["total_score"].isInt())
        root["result"]["overall"] = engine["total_score"].asInt();
      root["result"]["details"] = engine;
    }
  }
  return platform::base::WriteCompactJson(root);
}

}  // namespace voice_lib
}  // namespace platform
