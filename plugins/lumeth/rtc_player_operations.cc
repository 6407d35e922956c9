// The RTC players' page methods, each with the operation that serves it, and
// the operations on one player. Creation and destruction live in
// rtc_player_manager.cc; the steps every per-player operation shares are
// RtcPlayerManager::PlayerCall (rtc_player_call.h).
#include <map>
#include <string>

#include <json/json.h>

#include "plugins/lumeth/live_player_wrap.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/rtc_player_call.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {
using namespace rtc_player;
namespace sdk = VantorMediaSdk;

// Maps a page method name to the member function that serves it; the caller invokes the result on
// a manager with the call's parameters. Some page names differ from the method's own:
// "SetPlayerStreamId" gives SetStreamId, "PlayerSnapShot" gives SnapShot, "SetRtcXBScale" gives
// SetXBScale and "SetRTCPlayViewMirror" gives SetPlayViewMirror.
RtcPlayerManager::Operation RtcPlayerManager::OperationFor(const std::string& page_method) {
  using M = RtcPlayerManager;
  // Built once, on the first call, which the language makes thread-safe for a function static;
  // later calls only read it, so host threads need no lock here. The cast in the CreateRtcPlayer
  // entry picks the overload without |preset_id|, so a page call always creates with 0.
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
  // Names match exactly, case included, so a caller must test for null before it uses the result.
  auto it = operations.find(page_method);
  return it == operations.end() ? nullptr : it->second;
}

// Needs only the wrap, hence Open and not OpenPlayer: the id is a text the wrap keeps under its
// own lock. The video path reads it again for each picture, so a new id takes effect with the next
// one.
void RtcPlayerManager::SetPlayRenderID(const std::string& params, Callback* callback) {
  PlayerCall call("SetPlayRenderID", params, callback);
  call.LogParams();
  std::string renderid;
  call.params().String("renderid", &renderid);
  if (!call.Open(*this))
    return;
  call.wrap()->SetRenderId(renderid);
  call.RetTrue();
}

void RtcPlayerManager::SetMute(const std::string& params, Callback* callback) {
  PlayerCall call("SetMute", params, callback);
  call.LogParams();
  bool muted = false;
  // Parameters are read into locals before the player is opened, so nothing reaches the SDK until
  // OpenPlayer has succeeded.
  call.params().Bool("muted", &muted);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::SetMute] player_->SetMute(json_params[muted].asBool())");
  call.player()->SetMute(muted);
  call.RetTrue();
}

void RtcPlayerManager::IsMute(const std::string& params, Callback* callback) {
  PlayerCall call("IsMute", params, callback);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::IsMute] player_->IsMute()");
  // The answer is the mute state itself, so false here means "not muted" and not a failed call.
  call.BoolAnswer(call.player()->IsMute());
}

void RtcPlayerManager::SetPos(const std::string& params, Callback* callback) {
  PlayerCall call("SetPos", params, callback);
  call.LogParams();
  int x = 0, y = 0, width = 0, height = 0;
  // Positions and sizes go through different readers of the parameters: keep x and y on
  // Coordinate, width and height on Size.
  call.params().Coordinate("x", &x);
  call.params().Coordinate("y", &y);
  call.params().Size("width", &width);
  call.params().Size("height", &height);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::SetPos] player_->SetPos");
  // No window is active for a plug-in here: window 0.
  call.BoolAnswer(call.player()->SetPos(nullptr, x, y, width, height));
}

void RtcPlayerManager::SetFillMode(const std::string& params, Callback* callback) {
  PlayerCall call("SetFillMode", params, callback);
  call.LogParams();
  int mode = 0;
  call.params().Int("fillMode", &mode);
  if (!call.OpenPlayer(*this))
    return;
  Log(0,
      "[RtcPlayerWrap::SetFillMode] "
      "player_->SetFillMode(VantorMediaSdk::RenderFillMode(json_params[fillMode].asInt()))");
  // The page sends the number of the SDK's enum value and it is cast unchanged, so the pages'
  // numbers must stay equal to those of RenderFillMode.
  call.player()->SetFillMode(static_cast<sdk::RenderFillMode>(mode));
  call.RetTrue();
}

void RtcPlayerManager::SetVisible(const std::string& params, Callback* callback) {
  PlayerCall call("SetVisible", params, callback);
  call.LogParams();
  bool visible = false;
  call.params().Bool("visible", &visible);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::SetVisible] player_->SetVisible");
  // SetVisible and SetPos pass on the SDK's own result, while setters such as SetMute answer true
  // once the call was made.
  call.BoolAnswer(call.player()->SetVisible(visible));
}

void RtcPlayerManager::SetVolume(const std::string& params, Callback* callback) {
  PlayerCall call("SetVolume", params, callback);
  call.LogParams();
  int percent = 0;
  call.params().Int("percent", &percent);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::SetVolume] percent: " + std::to_string(percent));
  call.player()->SetVolume(percent);
  call.RetTrue();
}

void RtcPlayerManager::SetClearWindowWhenStop(const std::string& params, Callback* callback) {
  PlayerCall call("SetClearWindowWhenStop", params, callback);
  bool clear = false;
  // The page's field for this flag is named "v"; renaming it here would break the pages.
  call.params().Bool("v", &clear);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::SetClearWindowWhenStop]");
  call.player()->SetClearWindowWhenStop(clear);
  call.RetTrue();
}

void RtcPlayerManager::SetStreamId(const std::string& params, Callback* callback) {
  PlayerCall call("SetStreamId", params, callback);
  call.LogParams();
  std::string stream_id;
  call.params().String("streamid", &stream_id);
  if (!call.OpenPlayer(*this))
    return;
  const PageParams& p = call.params();
  // The line and conference ids are read loosely, apart from the checked "streamid". The call goes
  // through the wrap and not straight to the SDK player, because the wrap keeps the line id for
  // its events and picks the SDK overload by whether the conference id is empty.
  call.BoolAnswer(call.wrap()->SetStreamId(stream_id, p.LooseInt("lineid"), p.LooseText("confId")));
}

void RtcPlayerManager::ControlPullAudioOnly(const std::string& params, Callback* callback) {
  PlayerCall call("ControlPullAudioOnly", params, callback);
  call.LogParams();
  bool audio_only = false;
  call.params().Bool("audioOnly", &audio_only);
  if (!call.OpenPlayer(*this))
    return;
  Log(0, "[RtcPlayerWrap::ControlPullAudioOnly]");
  call.player()->ControlPullAudioOnly(audio_only);
  call.RetTrue();
}

void RtcPlayerManager::Play(const std::string& params, Callback* callback) {
  PlayerCall call("Play", params, callback);
  call.LogParams();
  std::string stream_id;
  call.params().String("streamId", &stream_id);
  if (!call.OpenPlayer(*this))
    return;
  // The wrap's Play is needed, not the SDK player's: it resets the status filter and the frame
  // monitor and reports status 1999 before the SDK starts.
  call.BoolAnswer(call.wrap()->Play(stream_id));
}

void RtcPlayerManager::Stop(const std::string& params, Callback* callback) {
  PlayerCall call("Stop", params, callback);
  if (!call.OpenPlayer(*this))
    return;
  // Goes through the wrap so that its playing flag and status filter are reset along with the SDK
  // player.
  call.wrap()->Stop();
  call.RetTrue();
}

void RtcPlayerManager::GetPlayerStaticInfo(const std::string& params, Callback* callback) {
  PlayerCall call("GetPlayerStaticInfo", params, callback);
  if (!call.RefuseParamErrors().OpenPlayer(*this))
    return;
  // Zeroed first, because the record is turned into JSON whatever the SDK returns: the page gets
  // "st" even when "ret" is false.
  sdk::RtcPlayerStatistics record{};
  const bool ok = call.player()->GetPlayerStaticInfo(&record);
  const Json::Value statistics = RtcPlayerStatisticsToJson(record);
  Log(0, "[RtcPlayerWrap::GetPlayerStaticInfo] player_->GetPlayerStaticInfo: " +
             StyledJson(statistics));
  Json::Value answer(Json::objectValue);
  answer["ret"] = ok;
  answer["st"] = statistics;
  call.Json(answer);
}

void RtcPlayerManager::GetPlayerRealTimeVolumeLevel(const std::string& params, Callback* callback) {
  PlayerCall call("GetPlayerRealTimeVolumeLevel", params, callback);
  if (!call.RefuseParamErrors().OpenPlayer(*this))
    return;
  const int level = call.player()->GetRealTimeVolumeLevel();
  Log(0, "[RtcPlayerWrap::GetRealTimeVolumeLevel] player_->GetRealTimeVolumeLevel: " +
             std::to_string(level));
  Json::Value answer(Json::objectValue);
  // Here "ret" carries the volume level, a number, where GetPlayerStaticInfo puts a success flag.
  answer["ret"] = level;
  call.Json(answer);
}

void RtcPlayerManager::SnapShot(const std::string& params, Callback* callback) {
  PlayerCall call("SnapShot", params, callback);
  call.LogParams();
  int quality = 0;
  std::string file_name;
  // A missing name and one that is not a single path component are refused alike. RefuseParams
  // does not leave the method; the return comes at the OpenPlayer test below, before any snapshot
  // is asked for.
  call.params().Int("quality", &quality);
  // The name comes from the page: it must stay inside the snapshot folder.
  if (!call.params().String("file_name", &file_name) || !IsSingleNameComponent(file_name))
    call.RefuseParams();
  if (!call.RefuseParamErrors().OpenPlayer(*this))
    return;
  // A refused snapshot (negative id) is a failure; id 0 is a valid one.
  call.BoolAnswer(call.wrap()->SnapShot(quality, file_name) >= 0);
}

// An id no player has is a success that does nothing.
void RtcPlayerManager::SetXBScale(const std::string& params, Callback* callback) {
  LogParams("SetXBScale", params);
  // Does its own parsing and lookup instead of using PlayerCall, as an unknown id must end in
  // success here.
  PageParams p(params);
  int id = 0, width = 0, height = 0;
  bool on = false;
  // The && chain stops at the first field that cannot be read. The size is checked even when the
  // scale is being switched off, so the page must send a valid one then too. Each side is limited
  // first and the product after; the product is computed as long long, since two large int sides
  // could overflow an int.
  if (!(p.Int("id", &id) && p.Bool("is_need_xb_scale", &on) && p.Int("width", &width) &&
        p.Int("height", &height)) ||
      width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide ||
      static_cast<long long>(width) * height > kMaxScaledPixels) {
    const std::string text = "[RtcPlayerManager::SetXBScale] param error";
    Log(3, text);
    return scaffold::AnswerFailure(callback, 2, text);
  }
  // Find hands out a shared pointer, so the wrap stays alive here even if another thread takes it
  // out of the table meanwhile. The operation lock keeps this change from running in the middle of
  // a Destroy, and is released before the page is answered.
  if (std::shared_ptr<RtcPlayerWrap> wrap = Find(id)) {
    std::lock_guard<std::mutex> op_lock(wrap->op_lock());
    wrap->SetXBScale(on, width, height);
  }
  scaffold::AnswerSuccess(callback, "");
}

// The page's mirror only, with no operation lock; an id no player has is a
// success that does nothing.
void RtcPlayerManager::SetPlayViewMirror(const std::string& params, Callback* callback) {
  PageParams p(params);
  int id = 0;
  bool mirror = false;
  if (!(p.Int("id", &id) && p.Bool("isMirror", &mirror))) {
    Log(3, "[RtcPlayerManager::SetPlayViewMirror] param error");
    return ParamsFailure(callback, params);
  }
  // The flag is atomic and the video path reads it once per picture, so the change shows from the
  // next picture on.
  if (std::shared_ptr<RtcPlayerWrap> wrap = Find(id))
    wrap->SetMirror(mirror);
  scaffold::AnswerSuccess(callback, "");
}

}  // namespace lumeth
