#include "plugins/lumeth/rtc_player_manager.h"

#include <utility>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/rtc_player_wrap.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

namespace sdk = VantorMediaSdk;
using Callback = RtcPlayerManager::Callback;

constexpr char kPrefix[] = "[RtcPlayerManager::";

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

void LogParams(const char* operation, const std::string& params) {
  Log(0, kPrefix + std::string(operation) + "] params: " + params);
}

void Refuse(Callback* callback) {
  scaffold::AnswerFailure(callback, 3, "");
}

void RetTrue(Callback* callback) {
  Json::Value answer(Json::objectValue);
  answer["ret"] = true;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void BoolAnswer(Callback* callback, bool value) {
  if (value)
    RetTrue(callback);
  else
    Refuse(callback);
}

void ParamsFailure(Callback* callback, const std::string& params) {
  scaffold::AnswerFailure(callback, 2, params);
}

// An integer member read without a type test: 0 when missing or of
// another type.
int LooseInt(const PageParams& p, const char* key) {
  const Json::Value& value = p.value();
  if (!value.isObject() || !value.isMember(key) || !value[key].isInt())
    return 0;
  return value[key].asInt();
}

// A text member read without a type test: "" when missing or of another
// type.
std::string LooseText(const PageParams& p, const char* key) {
  const Json::Value& value = p.value();
  if (!value.isObject() || !value.isMember(key) || !value[key].isString())
    return "";
  return value[key].asString();
}

}  // namespace

RtcPlayerManager::RtcPlayerManager() {
  Log(0, "[RtcPlayerManager::RtcPlayerManager]");
}

RtcPlayerManager::~RtcPlayerManager() {
  UnInit();
  Log(0, "[RtcPlayerManager::~RtcPlayerManager]");
}

RtcPlayerManager::Operation RtcPlayerManager::OperationFor(const std::string& page_method) {
  using M = RtcPlayerManager;
  static const std::map<std::string, Operation> operations = {
      {"SetPlayRenderID", &M::SetPlayRenderID},
      {"CreateRtcPlayer", static_cast<Operation>(&M::CreateRtcPlayer)},
      {"SetMute", &M::SetMute},
      {"IsMute", &M::IsMute},
      {"SetPos", &M::SetPos},
      {"SetFillMode", &M::SetFillMode},
      {"SetVisible", &M::SetVisible},
      {"SetPlayerStreamId", &M::SetStreamId},
      {"ControlPullAudioOnly", &M::ControlPullAudioOnly},
      {"Play", &M::Play},
      {"Stop", &M::Stop},
      {"GetPlayerStaticInfo", &M::GetPlayerStaticInfo},
      {"GetPlayerRealTimeVolumeLevel", &M::GetPlayerRealTimeVolumeLevel},
      {"PlayDestroy", &M::PlayDestroy},
      {"SetVolume", &M::SetVolume},
      {"SetClearWindowWhenStop", &M::SetClearWindowWhenStop},
      {"PlayerSnapShot", &M::SnapShot},
      {"SetRtcXBScale", &M::SetXBScale},
      {"SetRTCPlayViewMirror", &M::SetPlayViewMirror},
  };
  auto it = operations.find(page_method);
  return it == operations.end() ? nullptr : it->second;
}

std::shared_ptr<RtcPlayerWrap> RtcPlayerManager::Find(int id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = infoMap_.find(id);
  return it == infoMap_.end() ? nullptr : it->second;
}

size_t RtcPlayerManager::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return infoMap_.size();
}

void RtcPlayerManager::CreateRtcPlayer(const std::string& params,
                                       Callback* callback,
                                       int preset_id) {
  LogParams("CreateRtcPlayer", params);
  PageParams p(params);
  std::string renderid;
  if (!(p.ok() && p.value().isMember("pos") && p.String("renderid", &renderid)) ||
      renderid.empty()) {
    Log(0, "[RtcPlayerManager::onCreateRtcPlayer],param error:parram:");
    return Refuse(callback);
  }
  // The window's place: four integers make a window, as before; a place
  // beyond what a screen can be is a parameter error.
  const Json::Value& pos = p.value()["pos"];
  const bool has_place = pos.isObject() && pos["x"].isInt() && pos["y"].isInt() &&
                         pos["width"].isInt() && pos["height"].isInt();
  PageParams place(has_place ? Json::FastWriter().write(pos) : std::string("{}"));
  int x = 0, y = 0, width = 0, height = 0;
  if (has_place && !(place.Coordinate("x", &x) && place.Coordinate("y", &y) &&
                     place.Size("width", &width) && place.Size("height", &height))) {
    Log(0, "[RtcPlayerManager::onCreateRtcPlayer],param error:parram:");
    return Refuse(callback);
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  const int class_type = LooseInt(p, "classType");
  auto answer_for = [](int id) {
    Json::Value answer(Json::objectValue);
    answer["ret"] = 0;
    answer["id"] = id;
    return StyledJson(answer);
  };
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : infoMap_) {
      const std::string existing = entry.second->renderid();
      if (existing == renderid) {
        Log(0, "[RtcPlayerManager::onCreateRtcPlayer],RenderID the same input: " + renderid +
                   " source: " + existing);
        return scaffold::AnswerSuccess(callback, answer_for(entry.first));
      }
    }
  }
  int id;
  if (preset_id != 0) {
    id = preset_id;
    RaiseMediaObjectId(preset_id);
  } else {
    id = NextMediaObjectId();
  }
  auto wrap = std::make_shared<RtcPlayerWrap>();
  Log(0, "[RtcPlayerWrap::CreateRtcPlayer] params: " + params);
  if (has_place) {
    wrap->CreateRtcPlayer(x, y, width, height);
  }
  wrap->set_class_type(class_type);
  wrap->set_id(id);
  wrap->SetRenderId(renderid);
  std::shared_ptr<RtcPlayerWrap> replaced;
  std::string raced;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& entry : infoMap_) {
      if (entry.second->renderid() == renderid)
        raced = answer_for(entry.first);
    }
    if (closed_)
      raced = "closed";
    if (raced.empty()) {
      auto it = infoMap_.find(id);
      if (it != infoMap_.end())
        replaced = std::move(it->second);
      infoMap_[id] = wrap;
    }
  }
  if (!raced.empty()) {
    // Another call made this renderid's player meanwhile.
    {
      std::lock_guard<std::mutex> op_lock(wrap->op_lock());
      wrap->Destroy();
    }
    if (raced == "closed")
      return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    return scaffold::AnswerSuccess(callback, raced);
  }
  if (replaced) {
    std::lock_guard<std::mutex> op_lock(replaced->op_lock());
    replaced->Stop();
    replaced->Destroy();
  }
  MediaIdRegistry::Instance().Add(id, "player");
  const std::string text = answer_for(id);
  Log(0, "[RtcPlayerManager::onCreateRtcPlayer] ret_params_str: " + text);
  scaffold::AnswerSuccess(callback, text);
}

// One operation on a player found by "id". |reads| reads its members into the
// declared locals; |body| acts on |wrap| under its operation lock and
// answers. A missing player gets the refusal.
#define LUMETH_RTC_PLAYER_OP(name, log_params, declarations, reads, body)      \
  void RtcPlayerManager::name(const std::string& params, Callback* callback) { \
    if (log_params)                                                           \
      LogParams(#name, params);                                               \
    PageParams p(params);                                                     \
    int id = 0;                                                               \
    declarations;                                                             \
    if (!(p.Int("id", &id) reads))                                            \
      return ParamsFailure(callback, params);                                 \
    std::shared_ptr<RtcPlayerWrap> wrap = Find(id);                           \
    if (!wrap)                                                                \
      return Refuse(callback);                                                \
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());                     \
    sdk::IRtcPlayer* player = wrap->player();                                 \
    (void)player;                                                             \
    body;                                                                     \
  }

#define NONE

LUMETH_RTC_PLAYER_OP(SetMute, true, bool muted = false, &&p.Bool("muted", &muted), {
  if (!player)
    return Refuse(callback);
  Log(0, "[RtcPlayerWrap::SetMute] player_->SetMute(json_params[muted].asBool())");
  player->SetMute(muted);
  RetTrue(callback);
})

LUMETH_RTC_PLAYER_OP(IsMute, false, NONE, NONE, {
  if (!player)
    return Refuse(callback);
  Log(0, "[RtcPlayerWrap::IsMute] player_->IsMute()");
  BoolAnswer(callback, player->IsMute());
})

LUMETH_RTC_PLAYER_OP(SetPos, true, int x = 0; int y = 0; int w = 0;
                     int h = 0,
                     &&p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &w) &&
                         p.Size("height", &h),
                     {
                       if (!player)
                         return Refuse(callback);
                       Log(0, "[RtcPlayerWrap::SetPos] player_->SetPos");
                       // No window is active for a plug-in here: window 0.
                       BoolAnswer(callback, player->SetPos(nullptr, x, y, w, h));
                     })

LUMETH_RTC_PLAYER_OP(SetFillMode, true, int mode = 0, &&p.Int("fillMode", &mode), {
  if (!player)
    return Refuse(callback);
  Log(0,
      "[RtcPlayerWrap::SetFillMode] "
      "player_->SetFillMode(VantorMediaSdk::RenderFillMode(json_params[fillMode].asInt()))");
  player->SetFillMode(static_cast<sdk::RenderFillMode>(mode));
  RetTrue(callback);
})

LUMETH_RTC_PLAYER_OP(SetVisible, true, bool visible = false, &&p.Bool("visible", &visible), {
  if (!player)
    return Refuse(callback);
  Log(0, "[RtcPlayerWrap::SetVisible] player_->SetVisible");
  BoolAnswer(callback, player->SetVisible(visible));
})

LUMETH_RTC_PLAYER_OP(SetPlayRenderID, true, std::string renderid,
                     &&p.String("renderid", &renderid), {
                       wrap->SetRenderId(renderid);
                       RetTrue(callback);
                     })

LUMETH_RTC_PLAYER_OP(Play, true, std::string stream_id, &&p.String("streamId", &stream_id), {
  if (!player)
    return Refuse(callback);
  BoolAnswer(callback, wrap->Play(stream_id));
})

LUMETH_RTC_PLAYER_OP(Stop, false, NONE, NONE, {
  if (!player)
    return Refuse(callback);
  wrap->Stop();
  RetTrue(callback);
})

void RtcPlayerManager::GetPlayerStaticInfo(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Refuse(callback);
  std::shared_ptr<RtcPlayerWrap> wrap = Find(id);
  if (!wrap)
    return Refuse(callback);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  sdk::IRtcPlayer* player = wrap->player();
  if (!player)
    return Refuse(callback);
  sdk::RtcPlayerStatistics record{};
  const bool ok = player->GetPlayerStaticInfo(&record);
  const Json::Value statistics = RtcPlayerStatisticsToJson(record);
  Log(0, "[RtcPlayerWrap::GetPlayerStaticInfo] player_->GetPlayerStaticInfo: " +
             StyledJson(statistics));
  Json::Value answer(Json::objectValue);
  answer["ret"] = ok;
  answer["st"] = statistics;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void RtcPlayerManager::GetPlayerRealTimeVolumeLevel(const std::string& params,
                                                    Callback* callback) {
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Refuse(callback);
  std::shared_ptr<RtcPlayerWrap> wrap = Find(id);
  if (!wrap)
    return Refuse(callback);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  sdk::IRtcPlayer* player = wrap->player();
  if (!player)
    return Refuse(callback);
  const int level = player->GetRealTimeVolumeLevel();
  Log(0, "[RtcPlayerWrap::GetRealTimeVolumeLevel] player_->GetRealTimeVolumeLevel: " +
             std::to_string(level));
  Json::Value answer(Json::objectValue);
  answer["ret"] = level;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void RtcPlayerManager::PlayDestroy(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return ParamsFailure(callback, params);
  std::shared_ptr<RtcPlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = infoMap_.find(id);
    if (it == infoMap_.end())
      return Refuse(callback);
    wrap = std::move(it->second);
    infoMap_.erase(it);
  }
  MediaIdRegistry::Instance().Remove(id);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  const bool had_player = wrap->player() != nullptr;
  if (had_player)
    wrap->Stop();
  BoolAnswer(callback, had_player);
  wrap->Destroy();
}

LUMETH_RTC_PLAYER_OP(SetVolume, true, int percent = 0, &&p.Int("percent", &percent), {
  if (!player)
    return Refuse(callback);
  Log(0, "[RtcPlayerWrap::SetVolume] percent: " + std::to_string(percent));
  player->SetVolume(percent);
  RetTrue(callback);
})

LUMETH_RTC_PLAYER_OP(SetClearWindowWhenStop, false, bool clear = false, &&p.Bool("v", &clear), {
  if (!player)
    return Refuse(callback);
  Log(0, "[RtcPlayerWrap::SetClearWindowWhenStop]");
  player->SetClearWindowWhenStop(clear);
  RetTrue(callback);
})

void RtcPlayerManager::SetStreamId(const std::string& params, Callback* callback) {
  LogParams("SetStreamId", params);
  PageParams p(params);
  int id = 0;
  std::string stream_id;
  if (!(p.Int("id", &id) && p.String("streamid", &stream_id)))
    return ParamsFailure(callback, params);
  std::shared_ptr<RtcPlayerWrap> wrap = Find(id);
  if (!wrap)
    return Refuse(callback);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  if (!wrap->player())
    return Refuse(callback);
  BoolAnswer(callback,
             wrap->SetStreamId(stream_id, LooseInt(p, "lineid"), LooseText(p, "confId")));
}

LUMETH_RTC_PLAYER_OP(ControlPullAudioOnly, true, bool audio_only = false,
                     &&p.Bool("audioOnly", &audio_only), {
                       if (!player)
                         return Refuse(callback);
                       Log(0, "[RtcPlayerWrap::ControlPullAudioOnly]");
                       player->ControlPullAudioOnly(audio_only);
                       RetTrue(callback);
                     })

void RtcPlayerManager::SnapShot(const std::string& params, Callback* callback) {
  LogParams("SnapShot", params);
  PageParams p(params);
  int id = 0, quality = 0;
  std::string file_name;
  // The name comes from the page: it must stay inside the snapshot folder.
  if (!(p.Int("id", &id) && p.Int("quality", &quality) && p.String("file_name", &file_name)) ||
      !IsSingleNameComponent(file_name)) {
    return Refuse(callback);
  }
  std::shared_ptr<RtcPlayerWrap> wrap = Find(id);
  if (!wrap)
    return Refuse(callback);
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  if (!wrap->player())
    return Refuse(callback);
  // A refused snapshot (negative id) is a failure; id 0 is a valid one.
  BoolAnswer(callback, wrap->SnapShot(quality, file_name) >= 0);
}

void RtcPlayerManager::SetXBScale(const std::string& params, Callback* callback) {
  LogParams("SetXBScale", params);
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  bool on = false;
  if (!(p.Int("id", &id) && p.Bool("is_need_xb_scale", &on) && p.Int("width", &width) &&
        p.Int("height", &height)) ||
      width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
    const std::string text = "[RtcPlayerManager::SetXBScale] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  if (std::shared_ptr<RtcPlayerWrap> wrap = Find(id)) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetXBScale(on, width, height);
  }
  scaffold::AnswerSuccess(callback, "");
}

void RtcPlayerManager::SetPlayViewMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool mirror = false;
  if (!(p.Int("id", &id) && p.Bool("isMirror", &mirror))) {
    Log(3, "[RtcPlayerManager::SetPlayViewMirror] param error");
    return ParamsFailure(callback, params);
  }
  if (std::shared_ptr<RtcPlayerWrap> wrap = Find(id))
    wrap->SetMirror(mirror);
  scaffold::AnswerSuccess(callback, "");
}

#undef NONE
#undef LUMETH_RTC_PLAYER_OP

void RtcPlayerManager::UnInit() {
  std::vector<std::shared_ptr<RtcPlayerWrap>> wraps;
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    for (auto& entry : infoMap_)
      wraps.push_back(std::move(entry.second));
    Log(0, "RtcPlayerManager::uninit:[infoMap_.clear()] begin");
    infoMap_.clear();
    Log(0, "RtcPlayerManager::uninit:[infoMap_.clear()] end");
  }
  for (const auto& wrap : wraps) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    Log(0, "RtcPlayerManager::uninit:[Stop] begin");
    wrap->Stop();
    Log(0, "RtcPlayerManager::uninit:[destory] begin");
    wrap->Destroy();
    Log(0, "RtcPlayerManager::uninit:[StopPreview] end,[StopPush] end, [destory] end");
  }
}

}  // namespace lumeth
