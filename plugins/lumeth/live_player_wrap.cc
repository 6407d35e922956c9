/*
 * Stands between one SDK live player and the pages: requests go down to the SDK object, and its
 * callbacks come back as JSON events or as frames for the host. CreateLivePlayer registers the
 * wrap as receiver, StartPlay and Stop switch the playing_ flag that gates error, status and
 * statistics events, and Destroy gives the SDK object up. Separate locks guard the url with its
 * line id, the status filter, and the renderid with the frame path. Callbacks take these and not
 * the operation lock.
 */
#include "plugins/lumeth/live_player_wrap.h"

#include "plugins/lumeth/host_frames.h"
#include "plugins/lumeth/media_records_json.h"
#include "plugins/lumeth/media_stream_engine.h"
#include "plugins/lumeth/snapshot_files.h"

namespace lumeth {
namespace {

void Log(const std::string& text) {
  MediaStreamEngine::GetInstance().Log(0, text);
}

void Notify(const std::string& name, const Json::Value& data) {
  MediaStreamEngine::GetInstance().NotifyEvent(name, StyledJson(data));
}

}  // namespace

LivePlayerWrap::LivePlayerWrap() = default;

LivePlayerWrap::~LivePlayerWrap() {
  Log("[LivePlayerWrap::~LivePlayerWrap]:begin");
  // False after a failed creation or an earlier Destroy, so the SDK object is not destroyed twice.
  if (created_)
    Destroy();
  Log("[LivePlayerWrap::~LivePlayerWrap]:end");
}

bool LivePlayerWrap::CreateLivePlayer(int x, int y, int width, int height) {
  VantorMediaSdk::ILivePlayer* player =
      VantorMediaSdk::CreateLivePlayer(nullptr, x, y, width, height);
  if (!player)
    return false;
  player->SetCallback(this);
  player->SetMediaCallBack(this, VantorMediaSdk::MediaVideoRender, nullptr);
  player->SetFrameReceiver(this, 0);
  {
    // The receivers are already registered, so a frame may arrive before this point; OnMediaData
    // finds created_ false and drops it.
    std::lock_guard<std::mutex> lock(frame_lock_);
    player_ = player;
    created_ = true;
  }
  player->SetBufferTime(3000);
  return true;
}

void LivePlayerWrap::StartPlay() {
  {
    // Released before onPlayStatus below, which takes the same non-recursive lock.
    std::lock_guard<std::mutex> lock(status_lock_);
    status_.started = false;
  }
  // Must be set before the 1999 status, which onPlayStatus would otherwise drop as coming from a
  // stopped player.
  playing_ = true;
  onPlayStatus(1999, 0);
  Log("[LivePlayerWrap::StartPlay] player_->Play()");
  if (player_)
    player_->Play();
  Log("[LivePlayerWrap::StartPlay] end");
}

void LivePlayerWrap::Stop() {
  // Cleared before the SDK is told, so errors and statuses raised while stopping are dropped,
  // apart from status 2001.
  playing_ = false;
  Log("[LivePlayerWrap::Stop] player_->Stop()");
  if (player_)
    player_->Stop();
}

bool LivePlayerWrap::SetUrl(const std::string& url, int lineid) {
  {
    // Stored before the SDK call, so events that it causes carry the new url. The lock is not held
    // across the call because callbacks take it in AddSource.
    std::lock_guard<std::mutex> lock(source_lock_);
    url_ = url;
    lineid_ = lineid;
  }
  Log("[LivePlayerWrap::SetUrl] url " + url);
  return player_ && player_->SetUrl(url.c_str());
}

void LivePlayerWrap::Destroy() {
  if (player_) {
    player_->SetMediaCallBack(nullptr, VantorMediaSdk::MediaVideoRender, nullptr);
    VantorMediaSdk::ILivePlayer* player = nullptr;
    {
      std::lock_guard<std::mutex> lock(frame_lock_);
      // From here renderid() is empty, so an owner that needs the renderid as a key must read it
      // before Destroy.
      renderid_.clear();
      player = player_;
      player_ = nullptr;
      created_ = false;
    }
    // Outside the frame lock: Destroy waits for a frame callback in flight,
    // which takes that lock.
    player->Destroy();
  }
  Log("[LivePlayerWrap::Destroy] Destroy");
}

int LivePlayerWrap::SnapShot(const std::string& file_name) {
  Log("[LivePlayerWrap::SnapShot]");
  if (!player_)
    return -1;
  // The id that the SDK gives comes back in OnSnapShotData, where Deliver pairs the bytes with
  // this request.
  return snapshots_.Request([this] { return player_->SnapShot(70); },
                            [&] { return GetDefaultSnapShotPath("LivePlayerWrap") + file_name; });
}

void LivePlayerWrap::SetXBScale(bool on, int width, int height) {
  scale_.Set(on, width, height);
}

void LivePlayerWrap::SetRenderId(const std::string& renderid) {
  std::lock_guard<std::mutex> lock(frame_lock_);
  renderid_ = renderid;
}

std::string LivePlayerWrap::renderid() {
  std::lock_guard<std::mutex> lock(frame_lock_);
  return renderid_;
}

// Reads the url and line id in one hold, so an event never mixes two SetUrl calls. The caller
// names the key because events differ: "lineid" in some, "lineId" in others.
void LivePlayerWrap::AddSource(Json::Value* event, const char* lineid_key) {
  std::lock_guard<std::mutex> lock(source_lock_);
  (*event)["url"] = url_;
  (*event)[lineid_key] = lineid_;
  (*event)["id"] = id_.load();
}

void LivePlayerWrap::onPlayError(int error) {
  if (!created_ || !playing_) {
    Log("[LivePlayerWrap::OnPlayError] false");
    return;
  }
  Log("[LivePlayerWrap::onPlayError] PlayError: " + std::to_string(error));
  Json::Value event(Json::objectValue);
  event["errorcode"] = error;
  AddSource(&event, "lineid");
  Notify("OnLivePlayError", event);
}

void LivePlayerWrap::onPlayStatus(int status, int) {
  int reported;
  {
    std::lock_guard<std::mutex> lock(status_lock_);
    status_.created = created_;
    status_.playing = playing_;
    // After Stop only 2001 still reaches the filter; after Destroy not even that. The -2 marks a
    // status dropped here, while other negative results come from the filter and are logged but
    // not sent.
    if (!status_.created || (!status_.playing && status != 2001)) {
      reported = -2;
    } else {
      reported = FilterLivePlayStatus(&status_, status);
    }
  }
  if (reported == -2) {
    Log("[LivePlayerWrap::onPlayStatus] false");
    return;
  }
  Log("[LivePlayerWrap::onPlayStatus] start PlayStatus: " + std::to_string(status));
  if (reported < 0)
    return;
  Log("[LivePlayerWrap::onPlayStatus] end PlayStatus: " + std::to_string(reported));
  Json::Value event(Json::objectValue);
  // The filter's number is sent, which may differ from the status that the SDK gave.
  event["errorcode"] = reported;
  AddSource(&event, "lineid");
  Notify("OnLivePlayStatus", event);
}

void LivePlayerWrap::OnPlayerStaticInfo(const VantorMediaSdk::LivePlayerStatistics* statistics) {
  if (!statistics || !created_ || !playing_) {
    Log("[LivePlayerWrap::OnPlayerStaticInfo] false");
    return;
  }
  std::string url;
  int lineid;
  {
    // Copied out so that the JSON is built and sent without the lock.
    std::lock_guard<std::mutex> lock(source_lock_);
    url = url_;
    lineid = lineid_;
  }
  Notify("LiveCycleDataReport", LivePlayerStatisticsToJson(*statistics, url, lineid, id_));
}

void LivePlayerWrap::OnPlayerVolume(int volume) {
  Json::Value event(Json::objectValue);
  event["volume"] = volume;
  event["errorcode"] = 7000;
  AddSource(&event, "lineid");
  Notify("LiveCycleDataReport", event);
}

void LivePlayerWrap::OnRecvMediaSideInfo(const char* data, int length) {
  // The length is tested before the cast, since -1 would become a huge size. Null or empty data
  // still sends an event, with empty text.
  const std::string text =
      data && length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
  Log("[LivePlayerWrap::OnRecvMediaSideInfo] data " + text + " length " + std::to_string(length) +
      " real length " + std::to_string(text.size()));
  Log("sei_info " + text);
  Json::Value event(Json::objectValue);
  event["text"] = text;
  event["errorcode"] = 7002;
  AddSource(&event, "lineId");
  Notify("OnRecvMediaSideInfo", event);
}

void LivePlayerWrap::OnMediaData(VantorMediaSdk::MediaFrame frame, int) {
  if (frame.mediaType != VantorMediaSdk::MediaVideoRender ||
      frame.format != VantorMediaSdk::MEDIA_FORMAT_I420) {
    return;
  }
  // Held through SendToHost, so Destroy cannot clear the renderid while a frame is being sent
  // under it.
  std::lock_guard<std::mutex> lock(frame_lock_);
  if (!created_)
    return;
  scale_.SendToHost(renderid_, frame, mirror_ ? kMirrorRotation : 0);
}

void LivePlayerWrap::OnSnapShotData(const char* data, int length, int snapshot_id, int) {
  const std::string text = TextOfBytes(data, length);
  Log("data " + text + " length " + std::to_string(length) + " real length " +
      std::to_string(text.size()));
  Json::Value event(Json::objectValue);
  event["text"] = text;
  event["errorcode"] = 7005;
  AddSource(&event, "lineId");
  event["snapShotId"] = snapshot_id;
  Notify("LiveSnapShotInfo", event);
  // Gets the original bytes, not the text made for the event.
  snapshots_.Deliver(snapshot_id, data, length);
}

}  // namespace lumeth
