/*
 * Derives the store key suffix of a page call from its params, and supplies fixed data around the
 * store: method lists, error texts and the base of a log record. RecoveryKeySuffix and HasUsableId
 * parse the same params separately and must agree on the id types: a present id that HasUsableId
 * accepts is one that gives a suffix. No state is kept between calls.
 */
#include "plugins/lumeth/recovery_records.h"

#include "plugins/lumeth/base_helpers.h"
#include "plugins/lumeth/media_stream_engine.h"

namespace lumeth {

// An id, when present, decides alone: renderid is read only without one, even if the id is
// unusable. So {"id":7,"renderid":"a"} gives "_7".
std::string RecoveryKeySuffix(const std::string& params) {
  Json::Value object;
  if (!ParseJson(params, &object) || !object.isObject())
    return "";
  if (object.isMember("id")) {
    const Json::Value& id = object["id"];
    // Tested before isNumeric because jsoncpp counts 3.0 as integral: 3 and 3.0 both give "_3",
    // while 1.5 goes on to give "_1.5".
    if (id.isIntegral())
      return "_" + std::to_string(id.asLargestInt());
    if (id.isNumeric())
      return "_" + Json::valueToString(id.asDouble());
    if (id.isString())
      return "_" + id.asString();
    // The extension object refuses such a call before it is recorded.
    return "";
  }
  if (object.isMember("renderid")) {
    // The styled text of the value, cut to what stands between its first two
    // double quotes: a text gives its characters.
    const std::string styled = StyledJson(object["renderid"]);
    const size_t open = styled.find('"');
    // Without a first quote npos is passed on, as npos + 1 would wrap to 0 and restart the search.
    const size_t close = open == std::string::npos ? open : styled.find('"', open + 1);
    if (open == std::string::npos || close == std::string::npos)
      return "_" + styled;
    return "_" + styled.substr(open + 1, close - open - 1);
  }
  return "";
}

bool HasUsableId(const std::string& params) {
  Json::Value object;
  // Unreadable params and a missing id pass here; only an id of a wrong type, such as null or an
  // array, gives false.
  if (!ParseJson(params, &object) || !object.isObject() || !object.isMember("id"))
    return true;
  const Json::Value& id = object["id"];
  return id.isNumeric() || id.isString();
}

BackupFilters InitBackupFilters() {
  BackupFilters filters;
  filters.live_capture_names = {
      "CreateLiveCapture",         "SetLiveCapturePreviewMute", "SetLiveCaptureRenderId",
      "SetLiveCapturePushUrls",    "LiveCapturePreviewStart",   "SetLiveCaptureSpeakerDevice",
      "SetLiveCaptureAudioExtSource", "SetLiveCaptureCameraParam", "SetLiveCaptureEncodeParam",
      "SetLiveCaptureVideoDevice", "SetLiveCaptureRecordPath",  "LiveCaptureAddWaterMark",
      "SetLiveCaptureRecordName",  "SetLiveCapturePushMute",    "SetLiveCaptureRecordType",
      "LiveCaptureRecordStart",    "LiveCapturePushStart",      "LiveLoadCollectionEntry",
      "RtcLoadCollectionEntry",    "SetAppId"};
  filters.live_player_names = {"CreateLivePlayer", "SetLivePlayerRenderId", "SetLiveXBScale",
                               "SetLivePlayerUrl", "LivePlayerStart"};
  filters.query_names = {"GetSpeakerDevice",           "GetCameraDevice",
                         "GetMicrophoneDevice",        "GetLiveCaptureSpeakerDevice",
                         "GetLiveCaptureVideoDevice",  "GetLiveCaptureAudioDevice",
                         "IsStreamAudioMuted",         "IsStreamVideoMuted",
                         "SendLiveCaptureMediaSideInfo", "GetLiveSdkVersion",
                         "LiveCaptureShowNormal"};
  return filters;
}

std::string RecoveryErrorMessage(int code) {
  switch (code) {
    case 1:
      return "没有崩溃恢复的数据，请查看框架相关日志";
    case 2:
      return "没有live相关操作，rtmp数据会有异常";
    case 3:
      return "live恢复时，id异常";
    case 4:
      return "live插件恢复时没有rtc相关操作，如果zego没有恢复记录，则为异常";
    // Code 5, kReplayEndedProcess, ends here too and has no text.
    default:
      return "";
  }
}

Json::Value BuildLiveLogRecord(const std::string& device_id) {
  Json::Value record(Json::objectValue);
  record["bl"] = 1;
  record["bt"] = 1;
  record["ft"] = 100;
  record["st"] = 6;
  record["lid"] = 1;
  record["tid"] = "-";
  record["uid"] = "-";
  record["pid"] = "-";
  record["guid"] = device_id;
  // The cast picks jsoncpp's 64-bit integer, since a count of milliseconds can outgrow 32 bits.
  record["stime"] = Json::Int64(GetLocalTimeMs());
  record["log_ver"] = 1;
  Json::Value content(Json::objectValue);
  content["role"] = "-";
  content["room_id"] = "-";
  content["live_sdk_type"] = "live";
  content["live_sdk_version"] = "-";
  content["media_sdk_version"] = "-";
  content["streamid"] = "-";
  // Copied into record, so content must be complete before this line.
  record["lc"] = content;
  return record;
}

}  // namespace lumeth
