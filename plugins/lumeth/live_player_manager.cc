#include "plugins/lumeth/live_player_manager.h"

#include <utility>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/media_config.h"
#include "plugins/lumeth/media_ids.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/media_wrap.h"
#include "plugins/lumeth/page_params.h"
#include "plugins/lumeth/snapshot_files.h"
#include "plugins/scaffold/method_answer.h"

namespace lumeth {
namespace {

using Callback = LivePlayerManager::Callback;

constexpr char kPrefix[] = "[LivePlayerManager::";

void Log(int level, const std::string& text) {
  MediaStreamEngine::GetInstance().Log(level, text);
}

void Fail(Callback* callback, int code, const std::string& text, int level = 3) {
  if (level >= 0)
    Log(level, text);
  scaffold::AnswerFailure(callback, code, text);
}

std::string ParamError(const std::string& operation) {
  return kPrefix + operation + "] param error";
}

std::string NotFound(const std::string& operation) {
  return kPrefix + operation + "] player not found";
}

using Params = PageParams;

std::string Quoted(const std::string& value) {
  return "\"" + scaffold::EscapeJsonText(value) + "\"";
}

}  // namespace

std::string BuildReportConfig() {
  const MediaConfig& config = MediaConfig::Instance();
  return "{" + Quoted("appId") + ": " + Quoted(config.appId()) + ", " + Quoted("sampleRate") +
         ": " + Quoted(std::to_string(config.sampleRate())) + ", " + Quoted("channelNum") + ": " +
         Quoted(std::to_string(config.channelNum())) + ", " + Quoted("confId") + ": " +
         Quoted(config.confId()) + ", " + Quoted("userId") + ": " + Quoted(config.userId()) + ", " +
         Quoted("userName") + ": " + Quoted(config.userName()) + "," + Quoted("logPath") + ": " +
         Quoted(config.logPath()) + "," + Quoted("delayShiftTime") + ": " +
         Quoted(std::to_string(config.delayShiftTime())) + "," + Quoted("rtcReportServerUrl") +
         ": " + Quoted(config.reportSrvUrl()) + "}";
}

LivePlayerManager::LivePlayerManager() {
  Log(0, "[LivePlayerManager::LivePlayerManager]");
  MediaWrap::GetInstance().initialize(BuildReportConfig());
}

LivePlayerManager::~LivePlayerManager() {
  DestroyAll();
  Log(0, "[LivePlayerManager::~LivePlayerManager]");
}

LivePlayerManager::Operation LivePlayerManager::OperationFor(const std::string& page_method) {
  using M = LivePlayerManager;
  static const std::map<std::string, Operation> operations = {
      {"CreateLivePlayer", static_cast<Operation>(&M::CreatePlayer)},
      {"DestroyLivePlayer", &M::DestroyPlayer},
      {"SetLivePlayerRenderId", &M::SetPlayerRenderId},
      {"SetLivePlayerUrl", &M::SetPlayerUrl},
      {"LivePlayerStart", &M::PlayerStart},
      {"LivePlayerStop", &M::PlayerStop},
      {"SetLivePlayerPos", &M::SetPlayerPos},
      {"SetLivePlayerVisible", &M::SetPlayerVisible},
      {"SetLivePlayerMute", &M::SetPlayerMute},
      {"IsLivePlayerMute", &M::IsPlayerMute},
      {"SetLivePlayerVolume", &M::SetPlayerVolume},
      {"SetLivePlayerBufferTime", &M::SetPlayerBufferTime},
      {"SetLivePlayerPresentTime", &M::SetPlayerPresentTime},
      {"SetLivePlayerFillMode", &M::SetPlayerFillMode},
      {"SetLivePlayerClearWindowWhenStop", &M::SetPlayerClearWindowWhenStop},
      {"SetLivePlayerMediaCallBack", &M::SetPlayerMediaCallBack},
      {"SetLivePlayerCallback", &M::SetPlayerCallback},
      {"GetLivePlayerVideoSize", &M::GetPlayerVideoSize},
      {"LivePlayerSnapShot", &M::PlayerSnapShot},
      {"SetLiveXBScale", &M::SetXBScale},
      {"SetLivePlayViewMirror", &M::SetPlayViewMirror},
  };
  auto it = operations.find(page_method);
  return it == operations.end() ? nullptr : it->second;
}

std::shared_ptr<LivePlayerWrap> LivePlayerManager::Find(int id) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = players_.find(id);
  return it == players_.end() ? nullptr : it->second;
}

size_t LivePlayerManager::size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return players_.size();
}

void LivePlayerManager::CreatePlayer(const std::string& params, Callback* callback, int preset_id) {
  const std::string op = "CreatePlayer";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int x = 0, y = 0, width = 0, height = 0;
  std::string renderid;
  if (!(p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &width) &&
        p.Size("height", &height) && p.String("renderid", &renderid))) {
    return Fail(callback, 2, ParamError(op));
  }
  // Held until its objects are in the table or destroyed: the SDK may not go
  // meanwhile.
  const SdkCreation creation;
  if (!creation.entered())
    return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
  auto existing = [&](std::string* answer) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renderids_.find(renderid);
    if (it == renderids_.end())
      return false;
    *answer = it->second;
    return true;
  };
  std::string answer;
  if (existing(&answer)) {
    Log(0, kPrefix + op + "] renderid exist: " + answer);
    return scaffold::AnswerSuccess(callback, answer);
  }
  auto wrap = std::make_shared<LivePlayerWrap>();
  if (!wrap->CreateLivePlayer(x, y, width, height))
    return Fail(callback, -1, kPrefix + op + "]  create player error");
  int id = preset_id;
  if (preset_id != 0)
    RaiseMediaObjectId(preset_id);
  else
    id = NextMediaObjectId();
  wrap->set_id(id);
  Json::Value object(Json::objectValue);
  object["id"] = id;
  answer = StyledJson(object);
  wrap->SetRenderId(renderid);
  std::shared_ptr<LivePlayerWrap> replaced;
  std::string raced;
  bool closed = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = renderids_.find(renderid);
    if (closed_) {
      // Shut down meanwhile: the SDK is about to go, and nothing would
      // destroy this player before it.
      closed = true;
    } else if (it != renderids_.end()) {
      // Another call made this renderid's player meanwhile: one player per
      // renderid, and both calls give its answer.
      raced = it->second;
    } else {
      auto& slot = players_[id];
      replaced = std::move(slot);
      slot = wrap;
      renderids_[renderid] = answer;
    }
  }
  if (closed || !raced.empty()) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->Destroy();
    if (closed)
      return scaffold::AnswerFailure(callback, scaffold::kNoEngine, "");
    Log(0, kPrefix + op + "] renderid exist: " + raced);
    return scaffold::AnswerSuccess(callback, raced);
  }
  if (replaced) {
    std::lock_guard<std::mutex> op_lock(replaced->op_lock());
    replaced->Stop();
    replaced->Destroy();
  }
  Log(0, kPrefix + op + "] ret_params_str: " + answer);
  scaffold::AnswerSuccess(callback, answer);
}

void LivePlayerManager::DestroyPlayer(const std::string& params, Callback* callback) {
  const std::string op = "DestroyPlayer";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LivePlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = players_.find(id);
    if (it != players_.end()) {
      wrap = std::move(it->second);
      players_.erase(it);
      renderids_.erase(wrap->renderid());
    }
  }
  if (!wrap)
    return Fail(callback, 2, kPrefix + op + "] id not found");
  {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->Stop();
    wrap->Destroy();
  }
  wrap.reset();
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::SetPlayerRenderId(const std::string& params, Callback* callback) {
  const std::string op = "SetPlayerRenderId";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int id = 0;
  std::string renderid;
  if (!(p.Int("id", &id) && p.String("renderid", &renderid)))
    return Fail(callback, 2, ParamError(op));
  std::shared_ptr<LivePlayerWrap> wrap;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = players_.find(id);
    if (it != players_.end()) {
      wrap = it->second;
      auto old = renderids_.find(wrap->renderid());
      if (old != renderids_.end()) {
        std::string answer = std::move(old->second);
        renderids_.erase(old);
        renderids_[renderid] = std::move(answer);
      }
      wrap->SetRenderId(renderid);
    }
  }
  if (!wrap)
    return Fail(callback, 2, NotFound(op));
  scaffold::AnswerSuccess(callback, "");
}

// The operations that take an id and a few typed values (read into x, y,
// width, height, value or flag), find the player and call it under its
// operation lock.
#define LUMETH_PLAYER_OP(NAME, LOG_TAIL, READ, ACT)                                    \
  void LivePlayerManager::NAME(const std::string& params, Callback* callback) {       \
    const std::string op = #NAME;                                                     \
    Log(0, kPrefix + op + LOG_TAIL + params);                                         \
    Params p(params);                                                                 \
    int id = 0, x = 0, y = 0, width = 0, height = 0, value = 0;                       \
    bool flag = false;                                                                \
    if (!(p.Int("id", &id) READ))                                                     \
      return Fail(callback, 2, ParamError(op));                                       \
    std::shared_ptr<LivePlayerWrap> wrap = Find(id);                                  \
    if (!wrap)                                                                        \
      return Fail(callback, 2, NotFound(op));                                         \
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());                             \
    VantorMediaSdk::ILivePlayer* player = wrap->player();                             \
    (void)player, (void)x, (void)y, (void)width, (void)height, (void)value, (void)flag;  \
    ACT                                                                               \
  }

LUMETH_PLAYER_OP(PlayerStart, "] params: ", , {
  wrap->StartPlay();
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(PlayerStop, "] params: ", , {
  wrap->Stop();
  scaffold::AnswerSuccess(callback, "");
})

void LivePlayerManager::SetPlayerUrl(const std::string& params, Callback* callback) {
  const std::string op = "SetPlayerUrl";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int id = 0, lineid = 0;
  std::string url;
  if (!(p.Int("id", &id) && p.String("url", &url) && p.Int("lineid", &lineid)))
    return Fail(callback, 2, "[MediaStreamEngine::OnCallMethod_SetPlayerUrl] param error", 0);
  std::shared_ptr<LivePlayerWrap> wrap = Find(id);
  if (!wrap)
    return Fail(callback, 2, NotFound(op));
  std::lock_guard<std::mutex> op_lock(wrap->op_lock());
  scaffold::AnswerFailure(callback, wrap->SetUrl(url, lineid) ? 0 : 1, "");
}

LUMETH_PLAYER_OP(SetPlayerPos,
                 "] params: ",
                 &&p.Coordinate("x", &x) && p.Coordinate("y", &y) && p.Size("width", &width) &&
                     p.Size("height", &height),
                 {
                   // No window is active for the pages here: the SDK keeps
                   // the place only.
                   const bool ok = player && player->SetPos(nullptr, x, y, width, height);
                   scaffold::AnswerFailure(callback, ok ? 0 : 1, "");
                 })

LUMETH_PLAYER_OP(SetPlayerVisible, "] params: ", &&p.Bool("visible", &flag), {
  const bool ok = player && player->SetVisible(flag);
  scaffold::AnswerFailure(callback, ok ? 0 : 1, "");
})

LUMETH_PLAYER_OP(SetPlayerMute, "] params: ", &&p.Bool("mute", &flag), {
  if (player)
    player->SetMute(flag);
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(IsPlayerMute, "] params: ", , {
  Json::Value answer(Json::objectValue);
  answer["mute"] = player && player->IsMute();
  scaffold::AnswerSuccess(callback, StyledJson(answer));
})

LUMETH_PLAYER_OP(SetPlayerVolume, "] params ", &&p.Int("percent", &value), {
  if (player)
    player->SetVolume(value);
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(SetPlayerBufferTime,
                 "] params: ",
                 &&p.IntIn("milliseconds", 0, kMaxBufferMs, &value),
                 {
                   if (player)
                     player->SetBufferTime(value);
                   scaffold::AnswerSuccess(callback, "");
                 })

LUMETH_PLAYER_OP(SetPlayerPresentTime,
                 "] params: ",
                 &&p.IntIn("milliseconds", 0, kMaxBufferMs, &value),
                 {
                   if (player)
                     player->SetPresentTime(value);
                   scaffold::AnswerSuccess(callback, "");
                 })

LUMETH_PLAYER_OP(SetPlayerFillMode, "] params: ", &&p.Int("fillMode", &value), {
  if (player)
    player->SetFillMode(value);
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(SetPlayerClearWindowWhenStop, "] params ", &&p.Bool("v", &flag), {
  if (player)
    player->SetClearWindowWhenStop(flag);
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(SetPlayerMediaCallBack, "] params ", &&p.Int("MediaType", &value), {
  int sdk_type = 0;
  switch (value) {
    case 1:
    case 2:
    case 3:
      sdk_type = value;
      break;
    case 4:
    case 6:
      sdk_type = VantorMediaSdk::MediaVideoCaptureProcessed;
      break;
    default:
      break;
  }
  if (player && sdk_type != 0)
    player->SetMediaCallBack(wrap.get(), static_cast<VantorMediaSdk::MediaType>(sdk_type), nullptr);
  scaffold::AnswerSuccess(callback, "");
})

LUMETH_PLAYER_OP(SetPlayerCallback, "] params", , {
  if (player)
    player->SetCallback(wrap.get());
  scaffold::AnswerSuccess(callback, "");
})

#undef LUMETH_PLAYER_OP

void LivePlayerManager::GetPlayerVideoSize(const std::string& params, Callback* callback) {
  Log(0, std::string(kPrefix) + "GetplayerVideoSize] params:" + params);
  Params p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, std::string(kPrefix) + "GetPlayervideoSize] param error");
  std::shared_ptr<LivePlayerWrap> wrap = Find(id);
  if (!wrap)
    return Fail(callback, 2, NotFound("GetPlayerVideoSize"), 0);
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    Log(0, "[LivePlayerWrap::GetVideoSize]");
    if (VantorMediaSdk::ILivePlayer* player = wrap->player())
      player->GetVideoSize(&width, &height);
  }
  Json::Value answer(Json::objectValue);
  answer["width"] = width;
  answer["height"] = height;
  scaffold::AnswerSuccess(callback, StyledJson(answer));
}

void LivePlayerManager::PlayerSnapShot(const std::string& params, Callback* callback) {
  const std::string op = "PlayerSnapShot";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int id = 0;
  std::string file_name;
  // The name must stay inside the picture folder.
  if (!(p.Int("id", &id) && p.Text("file_name", &file_name)) ||
      !IsSingleNameComponent(file_name)) {
    return Fail(callback, 2, ParamError(op));
  }
  std::shared_ptr<LivePlayerWrap> wrap = Find(id);
  if (!wrap)
    return Fail(callback, 2, NotFound(op));
  int snapshot_id;
  {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    snapshot_id = wrap->SnapShot(file_name);
  }
  if (snapshot_id == -1)
    return Fail(callback, 2, kPrefix + op + "] media SDK took snapshot failed!", -1);
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::SetXBScale(const std::string& params, Callback* callback) {
  const std::string op = "SetXBScale";
  Log(0, kPrefix + op + "] params: " + params);
  Params p(params);
  int id = 0, width = 0, height = 0;
  bool on = false;
  if (!(p.Int("id", &id) && p.Bool("is_need_xb_scale", &on) && p.Int("width", &width) &&
        p.Int("height", &height)) ||
      width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
    return Fail(callback, 2, ParamError(op));
  }
  if (std::shared_ptr<LivePlayerWrap> wrap = Find(id)) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetXBScale(on, width, height);
  }
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::SetPlayViewMirror(const std::string& params, Callback* callback) {
  Params p(params);
  int id = 0;
  bool mirror = false;
  if (!(p.Bool("isMirror", &mirror) && p.Int("id", &id))) {
    Log(3, std::string(kPrefix) + "SetPlayViewMirror] param error");
    return scaffold::AnswerFailure(callback, 2, params);
  }
  if (std::shared_ptr<LivePlayerWrap> wrap = Find(id))
    wrap->SetMirror(mirror);
  scaffold::AnswerSuccess(callback, "");
}

void LivePlayerManager::DestroyAll() {
  std::map<int, std::shared_ptr<LivePlayerWrap>> players;
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    players.swap(players_);
    renderids_.clear();
  }
  for (auto& entry : players) {
    std::lock_guard<std::mutex> op_lock(entry.second->op_lock());
    entry.second->Stop();
    entry.second->Destroy();
  }
}

}  // namespace lumeth
