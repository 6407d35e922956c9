// Every page method of "live" called with the extremes a buggy or hostile page
// sends for its numbers: each number a handler reads, alone and all together,
// at 0, -1, the int limits, beyond them, huge doubles and number-like text,
// with the other members as a handler accepts them. Shared by the sweep test
// and the benchmark that measures the plug-in after it.
#ifndef PLUGINS_LUMETH_TESTS_PAGE_SWEEP_H_
#define PLUGINS_LUMETH_TESTS_PAGE_SWEEP_H_

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "plugins/lumeth/method_table.h"
#include "platform/base/json.h"

namespace lumeth_sweep {

// The values, as JSON texts.
inline const std::vector<std::string>& Extremes() {
  static const std::vector<std::string> extremes = {
      "0", "-1", "2147483647", "-2147483648", "2147483648", "1e300", "-1e300", "\"NaN\"",
      "\"1e999\""};
  return extremes;
}

// Every number a handler of "live" reads, by its member name.
inline const std::vector<std::string>& NumericKeys() {
  static const std::vector<std::string> keys = {
      "id",          "camera_id",   "classType",  "x",           "y",          "width",
      "height",      "fps",         "frameRate",  "bitrate",     "bps",        "second",
      "milliseconds", "percent",    "volume",     "volumn",      "quality",    "interval",
      "index",       "param_index", "param_value", "paramIndex", "paramValue", "hand_mask",
      "handMask",    "mode",        "type",       "value",       "fill_mode",  "fillMode",
      "MediaType",   "location",    "fileIds",    "size",        "shareId",    "videoType",
      "position",    "lineid",      "beautiful_rate", "white_rate", "thin_rate", "endtype",
      "userRole",    "startTime",   "scenenum",   "r",           "g",          "b",
      "sampleRate",  "channelNum"};
  return keys;
}

// The objects the methods act on.
struct Objects {
  int live_camera = 0;
  int live_screen = 0;
  int live_player = 0;
  int rtc_capture = 0;
  int rtc_player = 0;
};

// Members as the handlers accept them; |id| is the object of the method's
// family, |folder| a folder for the files a call may write.
inline Json::Value BaseParams(int id, const Objects& objects, const std::string& folder) {
  Json::Value base(Json::objectValue);
  base["id"] = id;
  base["camera_id"] = objects.live_camera;
  base["classType"] = 1;
  base["x"] = 0;
  base["y"] = 0;
  base["width"] = 64;
  base["height"] = 48;
  base["fps"] = 15;
  base["frameRate"] = 15;
  base["bitrate"] = 800;
  base["bps"] = 800000;
  base["second"] = 2;
  base["milliseconds"] = 500;
  base["percent"] = 50;
  base["volume"] = 50;
  base["volumn"] = 50;
  base["quality"] = 70;
  base["interval"] = 2000;
  base["index"] = 0;
  base["param_index"] = 0;
  base["param_value"] = 0.5;
  base["paramIndex"] = 0;
  base["paramValue"] = 0.5;
  base["hand_mask"] = 0;
  base["handMask"] = 0;
  base["mode"] = 0;
  base["type"] = 0;
  base["value"] = 0;
  base["fill_mode"] = 0;
  base["fillMode"] = 0;
  base["MediaType"] = 0;
  base["location"] = 0;
  base["fileIds"] = 0;
  base["size"] = 1;
  base["shareId"] = objects.rtc_capture;
  base["videoType"] = 0;
  base["position"] = 0;
  base["lineid"] = 0;
  base["beautiful_rate"] = 5;
  base["white_rate"] = 5;
  base["thin_rate"] = 5;
  base["userRole"] = 1;
  base["startTime"] = 0;
  base["r"] = 0;
  base["g"] = 0;
  base["b"] = 0;
  base["renderid"] = "sweep";
  base["source"] = "camera";
  base["url"] = "rtmp://127.0.0.1/sweep/1";
  base["streamId"] = "sweep-stream";
  base["streamid"] = "sweep-stream";
  base["device_id"] = "";
  base["monitor_name"] = "";
  base["monitorName"] = "";
  base["file_name"] = folder + "/sweep.jpg";
  base["fileName"] = folder + "/missing.y4m";
  base["savedPath"] = folder + "/saved";
  base["path"] = folder;
  base["name"] = "sweep";
  base["text"] = "t";
  base["title"] = "t";
  for (const char* flag : {"mute", "muted", "visible", "enable", "speaker", "pause", "audio_only",
                           "show_normal", "isMirror", "waterMark", "is_need_xb_scale",
                           "isSameWidth", "isAttach", "isResizable", "isMovable", "isFullScreen",
                           "isMaxSize", "isResizeAndMove", "assemble", "scaleAble", "bEnable",
                           "bMuteDevice", "isExternalAudioSource", "isNeedCombine"}) {
    base[flag] = false;
  }
  Json::Value pos(Json::objectValue);
  pos["x"] = 0;
  pos["y"] = 0;
  pos["width"] = 4;
  pos["height"] = 4;
  base["pos"] = pos;
  return base;
}

// The object ids a method of |family| acts on: both live capturers for their
// family, one object for the others.
inline std::vector<int> IdsFor(lumeth::MethodEntry::Family family, const Objects& objects) {
  using Family = lumeth::MethodEntry::Family;
  switch (family) {
    case Family::kLiveCapture:
      return {objects.live_camera, objects.live_screen};
    case Family::kLivePlayer:
      return {objects.live_player};
    case Family::kRtcCapture:
      return {objects.rtc_capture};
    case Family::kRtcPlayer:
      return {objects.rtc_player};
    default:
      return {objects.live_screen};
  }
}

// A call's first answer as the sweep compares them.
struct Reply {
  bool answered = false;
  bool success = false;
  int code = 0;
  std::string text;
  bool operator==(const Reply& other) const {
    return answered == other.answered && success == other.success && code == other.code &&
           text == other.text;
  }
};
using CallFunction = std::function<Reply(const std::string& method, const std::string& params)>;

// Sweeps one method: for each object it acts on, the numbers it reads (those
// whose wrong type changes its answer), then for each extreme all numbers at
// once and each number it reads alone. |call| makes each call; |after| runs
// after each call with an extreme.
inline void SweepMethod(const lumeth::MethodEntry& entry,
                        const Objects& objects,
                        const std::string& folder,
                        const CallFunction& call,
                        const std::function<void()>& after) {
  Json::FastWriter writer;
  for (int id : IdsFor(entry.family, objects)) {
    const Json::Value base = BaseParams(id, objects, folder);
    const Reply base_reply = call(entry.name, writer.write(base));
    std::vector<std::string> read;
    for (const std::string& key : NumericKeys()) {
      Json::Value wrong = base;
      wrong[key] = "wrong";
      if (!(call(entry.name, writer.write(wrong)) == base_reply))
        read.push_back(key);
    }
    for (const std::string& extreme : Extremes()) {
      Json::Value value;
      platform::base::ParseJson(extreme, &value);
      Json::Value all = base;
      for (const std::string& key : NumericKeys())
        all[key] = value;
      call(entry.name, writer.write(all));
      after();
      for (const std::string& key : read) {
        Json::Value one = base;
        one[key] = value;
        call(entry.name, writer.write(one));
        after();
      }
    }
  }
}

// How many answers a call of |method| gives: JsNotify none, StopPush one for
// the push and one for the face effects it ends, every other one.
inline size_t AnswersOf(const std::string& method) {
  return method == "JsNotify" ? 0 : method == "StopPush" ? 2 : 1;
}

}  // namespace lumeth_sweep

#endif  // PLUGINS_LUMETH_TESTS_PAGE_SWEEP_H_
