// The live players' page methods, each with the operation that serves it,
// and the operations on one player. Creation, destruction and the renderid
// live in live_player_manager.cc; the steps every per-player operation
// shares are LivePlayerManager::PlayerCall (live_player_call.h).
#include <map>
#include <string>

#include <json/json.h>

#include "platform/base/shown_text.h"
#include "plugins/lumeth/live_player_call.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {

using namespace live_player;

LivePlayerManager::Operation LivePlayerManager::OperationFor(const std::string& page_method) {
  using M = LivePlayerManager;
  // Built on the first call and only read afterwards, so threads can look names up together. The
  // cast picks the two-parameter CreatePlayer, which passes 0, so a page cannot choose a preset
  // id.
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

// The url and line id are kept in the wrap even if the SDK refuses the url, so later events name
// the refused one. The page gets 0 when the SDK took it and 1 when it did not or there is no SDK
// object.
void LivePlayerManager::SetPlayerUrl(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerUrl", params, callback);
  std::string url;
  int lineid = 0;
  // Results of the reads are not tested one by one: the reader remembers a failure and Open
  // answers it, so the initial values above never reach the player.
  call.params().String("url", &url);
  call.params().Int("lineid", &lineid);
  if (!call.ParamErrorText("[MediaStreamEngine::OnCallMethod_SetPlayerUrl] param error", 0)
           .Open(*this))
    return;
  call.Code(call.wrap()->SetUrl(url, lineid) ? 0 : 1);
}

void LivePlayerManager::PlayerStart(const std::string& params, Callback* callback) {
  PlayerCall call("PlayerStart", params, callback);
  if (!call.Open(*this))
    return;
  // StartPlay returns nothing, so the success below means only that the request was carried out.
  // Trouble during playback reaches the page later, as OnLivePlayError events.
  call.wrap()->StartPlay();
  call.Ok();
}

void LivePlayerManager::PlayerStop(const std::string& params, Callback* callback) {
  PlayerCall call("PlayerStop", params, callback);
  if (!call.Open(*this))
    return;
  // Succeeds whether or not the player was playing, and also when its SDK object is gone.
  call.wrap()->Stop();
  call.Ok();
}

void LivePlayerManager::SetPlayerPos(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerPos", params, callback);
  int x = 0, y = 0, width = 0, height = 0;
  // All four reads must succeed: a request with a bad height moves nothing, even if x, y and width
  // were good.
  call.params().Coordinate("x", &x);
  call.params().Coordinate("y", &y);
  call.params().Size("width", &width);
  call.params().Size("height", &height);
  if (!call.Open(*this))
    return;
  // No window is active for the pages here: the SDK keeps the place only.
  VantorMediaSdk::ILivePlayer* player = call.player();
  // A code of 1 covers both a missing SDK object and a refusal by the SDK; the page cannot tell
  // them apart.
  call.Code(player && player->SetPos(nullptr, x, y, width, height) ? 0 : 1);
}

void LivePlayerManager::SetPlayerVisible(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerVisible", params, callback);
  bool visible = false;
  call.params().Bool("visible", &visible);
  if (!call.Open(*this))
    return;
  VantorMediaSdk::ILivePlayer* player = call.player();
  // The SDK's own result decides the code here, unlike the mute and volume setters, which answer
  // success regardless.
  call.Code(player && player->SetVisible(visible) ? 0 : 1);
}

void LivePlayerManager::SetPlayerMute(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerMute", params, callback);
  bool mute = false;
  call.params().Bool("mute", &mute);
  if (!call.Open(*this))
    return;
  // With no SDK object the mute is dropped and the page still gets a success; IsPlayerMute is the
  // way to learn the actual state.
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetMute(mute);
  call.Ok();
}

void LivePlayerManager::IsPlayerMute(const std::string& params, Callback* callback) {
  PlayerCall call("IsPlayerMute", params, callback);
  if (!call.Open(*this))
    return;
  VantorMediaSdk::ILivePlayer* player = call.player();
  Json::Value answer(Json::objectValue);
  // The && makes this a bool, so the page gets true or false and not a number. A player without
  // its SDK object counts as not muted.
  answer["mute"] = player && player->IsMute();
  call.Json(answer);
}

void LivePlayerManager::SetPlayerVolume(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerVolume", params, callback, "] params ");
  int percent = 0;
  call.params().Int("percent", &percent);
  if (!call.Open(*this))
    return;
  // SetVolume's outcome is not looked at: success means that the parameters were read and the id
  // was known.
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetVolume(percent);
  call.Ok();
}

void LivePlayerManager::SetPlayerBufferTime(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerBufferTime", params, callback);
  int milliseconds = 0;
  // The bounds go to the reader, and whatever it refuses is answered by Open before the player is
  // looked up or locked. A value that passes replaces the 3000 that CreateLivePlayer gives each
  // new player.
  call.params().IntIn("milliseconds", 0, kMaxBufferMs, &milliseconds);
  if (!call.Open(*this))
    return;
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetBufferTime(milliseconds);
  call.Ok();
}

void LivePlayerManager::SetPlayerPresentTime(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerPresentTime", params, callback);
  int milliseconds = 0;
  // Uses the same upper bound as the buffer time, so changing kMaxBufferMs moves the limit of both
  // operations.
  call.params().IntIn("milliseconds", 0, kMaxBufferMs, &milliseconds);
  if (!call.Open(*this))
    return;
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetPresentTime(milliseconds);
  call.Ok();
}

void LivePlayerManager::SetPlayerFillMode(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerFillMode", params, callback);
  int mode = 0;
  // The number goes to the SDK untranslated, so pages must use the SDK's own fill mode values;
  // compare SetPlayerMediaCallBack, which maps its types.
  call.params().Int("fillMode", &mode);
  if (!call.Open(*this))
    return;
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetFillMode(mode);
  call.Ok();
}

void LivePlayerManager::SetPlayerClearWindowWhenStop(const std::string& params,
                                                     Callback* callback) {
  PlayerCall call("SetPlayerClearWindowWhenStop", params, callback, "] params ");
  bool clear = false;
  // The page sends this flag under the key "v", so renaming the key here would turn its requests
  // into parameter errors.
  call.params().Bool("v", &clear);
  if (!call.Open(*this))
    return;
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetClearWindowWhenStop(clear);
  call.Ok();
}

// The page's media types 1 to 3 are the SDK's; 4 and 6 ask for the processed
// capture; any other sets nothing.
void LivePlayerManager::SetPlayerMediaCallBack(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerMediaCallBack", params, callback, "] params ");
  int type = 0;
  call.params().Int("MediaType", &type);
  if (!call.Open(*this))
    return;
  // Zero stands for "set nothing". Type 2 stays 2, type 6 becomes MediaVideoCaptureProcessed, and
  // type 5 leaves 0, which skips the SDK call but still answers success.
  int sdk_type = 0;
  if (type >= 1 && type <= 3)
    sdk_type = type;
  else if (type == 4 || type == 6)
    sdk_type = VantorMediaSdk::MediaVideoCaptureProcessed;
  VantorMediaSdk::ILivePlayer* player = call.player();
  if (player && sdk_type != 0) {
    player->SetMediaCallBack(call.wrap(), static_cast<VantorMediaSdk::MediaType>(sdk_type),
                             nullptr);
  }
  call.Ok();
}

void LivePlayerManager::SetPlayerCallback(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayerCallback", params, callback, "] params");
  if (!call.Open(*this))
    return;
  // CreateLivePlayer has already registered the wrap, so this sets the same receiver again; the
  // request needs nothing but the id.
  if (VantorMediaSdk::ILivePlayer* player = call.player())
    player->SetCallback(call.wrap());
  call.Ok();
}

// Outside the common steps: its log and parameter-error texts spell the name
// differently, an id no player has is logged as information, and the answer
// goes after the lock is let go.
void LivePlayerManager::GetPlayerVideoSize(const std::string& params, Callback* callback) {
  Log(0, std::string(kPrefix) + "GetplayerVideoSize] params:" + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  if (!p.Int("id", &id))
    return Fail(callback, 2, std::string(kPrefix) + "GetPlayervideoSize] param error");
  std::shared_ptr<LivePlayerWrap> wrap = Find(id);
  if (!wrap)
    return Fail(callback, 2, NotFound("GetPlayerVideoSize"), 0);
  // These zeros are the answer when there is no SDK object: the page gets a success with width 0
  // and height 0.
  int width = 0, height = 0;
  {
    // Only the SDK call needs the lock. The size is copied out, and the JSON is built and answered
    // after release, so a slow callback does not hold up other operations on this player.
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

// Success means that the SDK took the request, not that a picture exists. The picture arrives
// later in OnSnapShotData, which sends LiveSnapShotInfo and hands over the bytes. The file name is
// checked before the player is looked up because SnapShot appends it directly to the folder path.
void LivePlayerManager::PlayerSnapShot(const std::string& params, Callback* callback) {
  const std::string op = "PlayerSnapShot";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0;
  std::string file_name;
  // The name must stay inside the picture folder.
  if (!(p.Int("id", &id) && p.Text("file_name", &file_name)) || !IsSingleNameComponent(file_name)) {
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
  // SnapShot gives -1 when the player has no SDK object, among other failures. The -1 passed to
  // Fail is a log level; the page's code is 2.
  if (snapshot_id == -1)
    return Fail(callback, 2, kPrefix + op + "] media SDK took snapshot failed!", -1);
  scaffold::AnswerSuccess(callback, "");
}

// An id no player has is a success that does nothing.
void LivePlayerManager::SetXBScale(const std::string& params, Callback* callback) {
  const std::string op = "SetXBScale";
  Log(0, kPrefix + op + "] params: " + platform::base::ShownText(params));
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  bool on = false;
  // Size limits apply even when scaling is switched off, so "off" with width 0 is a parameter
  // error. The product is formed in long long because two large sides can overflow an int: 50000
  // by 50000 is 2500000000, above 2147483647.
  if (!(p.Int("id", &id) && p.Bool("is_need_xb_scale", &on) && p.Int("width", &width) &&
        p.Int("height", &height)) ||
      width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide ||
      static_cast<long long>(width) * height > kMaxScaledPixels) {
    return Fail(callback, 2, ParamError(op));
  }
  if (std::shared_ptr<LivePlayerWrap> wrap = Find(id)) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    // The setting is kept in the wrap and needs no SDK object; OnMediaData uses it for the frames
    // it sends to the host.
    wrap->SetXBScale(on, width, height);
  }
  scaffold::AnswerSuccess(callback, "");
}

// The page's mirror only, with no operation lock; a parameter error answers
// the parameters themselves.
void LivePlayerManager::SetPlayViewMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool mirror = false;
  // Either failed read ends the call before any player is touched.
  if (!(p.Bool("isMirror", &mirror) && p.Int("id", &id))) {
    Log(3, std::string(kPrefix) + "SetPlayViewMirror] param error");
    return scaffold::AnswerFailure(callback, 2, params);
  }
  // OnMediaData looks at the wrap's mirror flag for each frame, so a change needs no restart of
  // playback. An unknown id is a success that does nothing.
  if (std::shared_ptr<LivePlayerWrap> wrap = Find(id))
    wrap->SetMirror(mirror);
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace lumeth
