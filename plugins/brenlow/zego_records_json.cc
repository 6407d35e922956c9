/*
 * Converts the SDK's C records into JsonCpp values and one page-supplied mix-stream input back
 * into an SDK record. The smaller helpers feed the larger: text fields pass through FieldText, URL
 * arrays through UrlListToJson, and a mix-stream result nests the JSON of its stream info. None of
 * the functions keeps state, so what they read belongs to the caller and need only last for the
 * call. Null pointers become an empty JSON string instead of an error.
 */
#include "plugins/brenlow/zego_records_json.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/base/base64.h"
#include "platform/base/utf16.h"
#include "platform/os/folders.h"

namespace brenlow {
namespace {

// UrlListToJson reads no further than this, so it must not exceed the length of any URL array
// passed to it.
constexpr unsigned kUrlCapacity = 10;
constexpr int kMissingStreamCapacity = 12;

// JsonCpp's isInt also accepts a real with no fraction that fits: 5.0 passes, while 5.5,
// 3000000000 and the text "5" do not.
bool IsInt32(const Json::Value& value) {
  return value.isInt();
}

}  // namespace

std::string FieldText(const char* field, size_t size) {
  if (!field)
    return "";
  // The search stops at |size|, so a full field without a NUL is not overrun: four bytes holding
  // "ab", NUL, "x" give "ab", and "abcd" gives all four.
  const void* end = std::memchr(field, '\0', size);
  return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

Json::Value UrlListToJson(const char* const* urls, unsigned int count) {
  // A null array gives an empty string, while a real array with a count of 0 gives an empty list.
  if (!urls)
    return Json::Value("");
  Json::Value list(Json::arrayValue);
  // A null entry becomes "" instead of being dropped, which keeps the later URLs at their own
  // index.
  for (unsigned i = 0; i < std::min(count, kUrlCapacity); ++i)
    list.append(urls[i] ? urls[i] : "");
  return list;
}

Json::Value StreamInfoToJson(const ZEGO::AV::ZegoStreamInfo& info) {
  Json::Value json(Json::objectValue);
  json["szStreamID"] = FieldText(info.szStreamID);
  json["szMixStreamID"] = FieldText(info.szMixStreamID);
  json["arrRtmpURLs"] = UrlListToJson(info.arrRtmpURLs, info.uiRtmpURLCount);
  // The count goes out as the record states it, unclamped, so it can exceed the list: 12 gives ten
  // URLs and a count of 12.
  json["uiRtmpURLCount"] = info.uiRtmpURLCount;
  json["arrFlvRULs"] = UrlListToJson(info.arrFlvRULs, info.uiFlvURLCount);
  json["uiFlvURLCount"] = info.uiFlvURLCount;
  json["arrHlsURLs"] = UrlListToJson(info.arrHlsURLs, info.uiHlsURLCount);
  json["uiHlsURLCount"] = info.uiHlsURLCount;
  return json;
}

Json::Value DeviceInfoToJson(const ZEGO::AV::DeviceInfo* device) {
  if (!device)
    return Json::Value("");
  Json::Value json(Json::objectValue);
  json["szDeviceId"] = FieldText(device->szDeviceId);
  json["szDeviceName"] = FieldText(device->szDeviceName);
  return json;
}

Json::Value PublishQualityToJson(const ZEGO::AV::ZegoPublishQuality& quality) {
  Json::Value json(Json::objectValue);
  json["fps"] = quality.fps;
  json["kbps"] = quality.kbps;
  json["afps"] = quality.afps;
  json["akbps"] = quality.akbps;
  json["rtt"] = quality.rtt;
  json["pktLostRate"] = quality.pktLostRate;
  json["quality"] = quality.quality;
  return json;
}

Json::Value PlayQualityToJson(const ZEGO::AV::ZegoPlayQuality& quality) {
  Json::Value json(Json::objectValue);
  json["fps"] = quality.fps;
  json["vdecFps"] = quality.vdecFps;
  json["vrndFps"] = quality.vrndFps;
  json["kbps"] = quality.kbps;
  json["afps"] = quality.afps;
  json["adecFps"] = quality.adecFps;
  json["arndFps"] = quality.arndFps;
  json["akbps"] = quality.akbps;
  json["audioBreakRate"] = quality.audioBreakRate;
  json["rtt"] = quality.rtt;
  json["pktLostRate"] = quality.pktLostRate;
  json["quality"] = quality.quality;
  json["width"] = quality.width;
  json["height"] = quality.height;
  json["avTimestampDiff"] = quality.avTimestampDiff;
  return json;
}

Json::Value MixStreamResultToJson(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result) {
  Json::Value json(Json::objectValue);
  json["uiErrorCode"] = result.uiErrorCode;
  json["nNonExistsStreamCount"] = result.nNonExistsStreamCount;
  // Zero or a negative count yields null below, not an empty list. A count of 15 yields twelve
  // IDs, though the count member still says 15.
  if (result.nNonExistsStreamCount > 0) {
    Json::Value list(Json::arrayValue);
    const int count = std::min(result.nNonExistsStreamCount, kMissingStreamCapacity);
    for (int i = 0; i < count; ++i) {
      const char* id = result.ppNonExistsStreamIDList[i];
      list.append(id ? id : "");
    }
    json["ppNonExistsStreamIDList"] = list;
  } else {
    json["ppNonExistsStreamIDList"] = Json::Value();
  }
  json["ZegoStreamInfo"] = StreamInfoToJson(result.oStreamInfo);
  return json;
}

void MergeMembers(const Json::Value& extras, Json::Value* event) {
  // getMemberNames fails on a value that is neither an object nor null, so texts, numbers and
  // arrays are turned away first. |event| itself must be an object or null for the assignments to
  // work.
  if (!extras.isObject())
    return;
  for (const auto& name : extras.getMemberNames())
    (*event)[name] = extras[name];
}

Json::Value SoundLevelListToJson(const ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* list,
                                 unsigned int count,
                                 const std::map<std::string, Json::Value>& play_stream_params) {
  // An empty result is an empty string, not an empty array. |count| has no clamp here, so |list|
  // must hold at least that many records.
  if (!list || count == 0)
    return Json::Value("");
  Json::Value json(Json::arrayValue);
  for (unsigned i = 0; i < count; ++i) {
    Json::Value entry(Json::objectValue);
    const std::string stream = FieldText(list[i].szStreamID);
    entry["szStreamID"] = stream;
    entry["soundLevel"] = static_cast<double>(list[i].soundLevel);
    // The extras are looked up by the stream ID as cut by FieldText. They are merged last, so an
    // extra named soundLevel replaces the measured level; a stream without extras keeps just its
    // two members.
    auto extras = play_stream_params.find(stream);
    if (extras != play_stream_params.end())
      MergeMembers(extras->second, &entry);
    json.append(entry);
  }
  return json;
}

Json::Value RelayCdnStatesToJson(const ZEGO::AV::ZegoStreamRelayCDNInfo* list,
                                 unsigned int count) {
  if (!list || count == 0)
    return Json::Value("");
  Json::Value json(Json::arrayValue);
  for (unsigned i = 0; i < count; ++i) {
    Json::Value entry(Json::objectValue);
    entry["rtmpURL"] = FieldText(list[i].rtmpURL);
    entry["state"] = list[i].state;
    entry["detail"] = list[i].detail;
    entry["stateTime"] = list[i].stateTime;
    json.append(entry);
  }
  return json;
}

bool ParseMixStreamInput(const Json::Value& value, ZEGO::MIXSTREAM::ZegoMixStreamInput* input) {
  *input = ZEGO::MIXSTREAM::ZegoMixStreamInput();
  // isObject has to come first, because indexing a text or number by key fails in JsonCpp. A
  // missing key reads as null and is refused by the type checks.
  if (!value.isObject() || !value["szStreamID"].isString() || !value["layout"].isObject())
    return false;
  const Json::Value& layout = value["layout"];
  // The sides are checked before anything is stored, so the asInt calls further down cannot meet a
  // value they would reject.
  for (const char* key : {"top", "left", "bottom", "right"}) {
    if (!IsInt32(layout[key]))
      return false;
  }
  const std::string stream = value["szStreamID"].asString();
  // The field keeps a NUL after the ID.
  if (stream.size() >= sizeof(input->szStreamID))
    return false;
  // Optional members convert like jsoncpp's asInt, but only from kinds that
  // convert without throwing or losing range.
  int optional[2] = {0, 0};
  const char* optional_keys[2] = {"uSoundLevelID", "nContentControl"};
  for (int i = 0; i < 2; ++i) {
    const Json::Value& member = value[optional_keys[i]];
    // A missing member reads as null and gives 0, as does false; true gives 1.
    if (member.isNull() || member.isBool()) {
      optional[i] = member.isBool() && member.asBool() ? 1 : 0;
    } else if (member.isNumeric() && member.asDouble() >= INT_MIN && member.asDouble() <= INT_MAX) {
      // The range is tested on the double first, since casting one that does not fit an int is
      // undefined. The cast drops the fraction: 2.9 becomes 2, and 3000000000 is refused.
      optional[i] = static_cast<int>(member.asDouble());
    } else {
      return false;
    }
  }
  // From here nothing can fail, so |input| is either filled completely or left at its initial
  // values. The extra byte copies the NUL, for which the length check left room.
  std::memcpy(input->szStreamID, stream.c_str(), stream.size() + 1);
  input->layout.top = layout["top"].asInt();
  input->layout.left = layout["left"].asInt();
  input->layout.bottom = layout["bottom"].asInt();
  input->layout.right = layout["right"].asInt();
  input->uSoundLevelID = optional[0];
  input->nContentControl = optional[1];
  return true;
}

std::string Base64Decode(const std::string& text) {
  return platform::base::Base64DecodeUntilInvalid(text);
}

std::string WideToUtf8(const std::u16string& text) {
  return text.empty() ? std::string() : platform::base::Utf16ToUtf8(text);
}

std::string GetLocalAppDataFolder() {
  std::string folder = platform::os::GetLocalAppDataFolder();
  // Stopping at one character keeps the root folder "/" intact, while "/home/u//" becomes
  // "/home/u".
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

}  // namespace brenlow
