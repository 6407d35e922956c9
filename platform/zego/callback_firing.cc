/*
 * Turns a callback name and a JSON object of arguments into a call on the object registered in a
 * slot. FireCallback looks the name up in Table and posts a task. On the callback thread that task
 * creates an Arena, and the table entry fills it with the texts, records and buffers the arguments
 * point to, then calls out through OnLive or On. The Arena dies when the entry returns, so a
 * pointer handed to a callback is good only while that callback runs. The two entries for plugging
 * and unplugging devices act on SimulatedMedia instead.
 */
#include "platform/zego/callback_firing.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/zego/simulated_media.h"
#include "platform/zego/simulated_zego.h"

namespace platform {
namespace zego {
namespace {

using namespace ZEGO;  // NOLINT: the SDK's own names read best unqualified here.

// Owns everything the arguments of one callback point to, for as long as
// the callback is queued and running.
struct Arena {
  // A deque never moves its elements when it grows at the end, so a c_str() taken earlier stays
  // valid while later arguments add more texts. In a vector, a short string kept inside the
  // std::string object would move and leave the pointer dangling.
  std::deque<std::string> texts;
  // A deque for the same reason: StreamInfo() hands out a reference to the last element.
  std::deque<AV::ZegoStreamInfo> stream_infos;
  // The callbacks take devices, relays and levels as plain arrays, so these three must be
  // contiguous. Growing a vector can move its elements, so a pointer into one is taken only after
  // its last element is in.
  std::vector<AV::DeviceInfo> devices;
  std::vector<AV::ZegoStreamRelayCDNInfo> relays;
  std::vector<SOUNDLEVEL::ZegoSoundLevelInfo> levels;
  AV::EventInfo event_info;
  MIXSTREAM::ZegoMixStreamResult mix_result;
  std::vector<unsigned char> bytes;

  // null for a JSON null, "" for a missing member.
  const char* Text(const Json::Value& value) {
    // Looking up a missing key in a const Json::Value also yields a null value, so this test
    // cannot tell "missing" from "null"; MemberText asks isMember() first for that reason. A value
    // that is neither null nor text, such as a number, becomes "".
    if (value.isNull())
      return nullptr;
    texts.push_back(value.isString() ? value.asString() : "");
    return texts.back().c_str();
  }
};

// Gives 0 for a missing member, a text or a fraction such as 3.5. A number too large for int but
// within unsigned range keeps its bits, so 4294967295 comes out as -1. The JSON passed in must be
// an object or null, because jsoncpp refuses a lookup by key in other kinds of value.
int Int(const Json::Value& args, const char* key) {
  const Json::Value& value = args[key];
  return value.isInt() ? value.asInt() : (value.isUInt() ? static_cast<int>(value.asUInt()) : 0);
}

// A negative number is not isUInt(), so it goes through Int() and wraps: -1 becomes 4294967295.
// Missing or non-numeric members end up as 0 the same way.
unsigned Uint(const Json::Value& args, const char* key) {
  const Json::Value& value = args[key];
  return value.isUInt() ? value.asUInt() : static_cast<unsigned>(Int(args, key));
}

// The isNumeric() test comes first because asDouble() fails on a text or an object instead of
// giving 0.
double Real(const Json::Value& args, const char* key) {
  return args[key].isNumeric() ? args[key].asDouble() : 0.0;
}

// Keeps three cases apart for a script: {"pszUserID": null} gives a null pointer, {} gives "", and
// {"pszUserID": "a"} gives a copy held by the arena.
const char* MemberText(Arena& arena, const Json::Value& args, const char* key) {
  return args.isMember(key) ? arena.Text(args[key]) : "";
}

// A text field: up to its size minus one with a NUL, or, asked for
// "unterminated", every byte of the field filled and no NUL.
void FillField(char* field, size_t size, const Json::Value& value, bool unterminated) {
  std::memset(field, 0, size);
  const std::string text = value.isString() ? value.asString() : "";
  if (unterminated) {
    // With a field of 5 bytes and the text "ab", this branch leaves "abxxx" and the other leaves
    // "ab" followed by three NULs. The padding is not zero, so a reader that looks for a
    // terminator finds none within the field.
    std::memset(field, 'x', size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
  } else {
    // The last byte keeps the zero written by the first memset, so a text that is cut short is
    // still terminated. This needs a size of at least 1, which sizeof of an array field gives.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
  }
}

// Stores pointers to the first ten URLs at most; array elements past the last URL are left as they
// were. A count given in the JSON wins over the one found by walking the list, so a script can
// report a count that differs from the URLs it supplies.
void FillUrls(Arena& arena,
              const Json::Value& list,
              const Json::Value& count,
              const char** urls,
              unsigned int* out_count) {
  unsigned int n = 0;
  if (list.isArray()) {
    for (const auto& url : list) {
      if (n < 10)
        urls[n] = arena.Text(url);
      ++n;
    }
  }
  *out_count = count.isUInt() ? count.asUInt() : n;
}

// One "unterminated" flag governs both text fields, and the three URL lists are each counted on
// their own. The JSON must be an object or null; StreamInfo() and the OnMixStream entry make sure
// of it before they call.
void FillStreamInfo(Arena& arena, const Json::Value& json, AV::ZegoStreamInfo* info) {
  const bool open = json["unterminated"].asBool();
  FillField(info->szStreamID, sizeof(info->szStreamID), json["szStreamID"], open);
  FillField(info->szMixStreamID, sizeof(info->szMixStreamID), json["szMixStreamID"], open);
  FillUrls(arena, json["arrRtmpURLs"], json["uiRtmpURLCount"], info->arrRtmpURLs,
           &info->uiRtmpURLCount);
  FillUrls(arena, json["arrFlvRULs"], json["uiFlvURLCount"], info->arrFlvRULs,
           &info->uiFlvURLCount);
  FillUrls(arena, json["arrHlsURLs"], json["uiHlsURLCount"], info->arrHlsURLs,
           &info->uiHlsURLCount);
}

// Swaps anything but an object for an empty one, so a missing or malformed member yields a record
// with empty texts and zero URL counts instead of a failed lookup. The temporary object lives
// until FillStreamInfo returns, and the texts it needs are copied into the arena by then.
AV::ZegoStreamInfo& StreamInfo(Arena& arena, const Json::Value& json) {
  arena.stream_infos.emplace_back();
  FillStreamInfo(arena, json.isObject() ? json : Json::Value(Json::objectValue),
                 &arena.stream_infos.back());
  return arena.stream_infos.back();
}

// Returns null unless the JSON is an array, so a script can choose between a null list and an
// empty one. Call it once per arena: a second call would append to the same vector and return a
// pointer to the first call's entries.
AV::DeviceInfo* Devices(Arena& arena, const Json::Value& list) {
  if (!list.isArray())
    return nullptr;
  for (const auto& item : list) {
    AV::DeviceInfo device;
    const bool open = item["unterminated"].asBool();
    FillField(device.szDeviceId, sizeof(device.szDeviceId), item["szDeviceId"], open);
    FillField(device.szDeviceName, sizeof(device.szDeviceName), item["szDeviceName"], open);
    arena.devices.push_back(device);
  }
  // data() of an empty vector may be null, which a callback could not tell from a null list, so an
  // empty array gets one default entry to point at.
  if (arena.devices.empty())
    arena.devices.emplace_back();
  return arena.devices.data();
}

// Accepts a null value, so a callback fired without "pq" carries zeros in all of these fields.
AV::ZegoPublishQuality PublishQuality(const Json::Value& json) {
  AV::ZegoPublishQuality q;
  q.fps = Real(json, "fps");
  q.kbps = Real(json, "kbps");
  q.afps = Real(json, "afps");
  q.akbps = Real(json, "akbps");
  q.rtt = Int(json, "rtt");
  q.pktLostRate = Int(json, "pktLostRate");
  q.quality = Int(json, "quality");
  return q;
}

AV::ZegoPlayQuality PlayQuality(const Json::Value& json) {
  AV::ZegoPlayQuality q;
  q.fps = Real(json, "fps");
  q.vdecFps = Real(json, "vdecFps");
  q.vrndFps = Real(json, "vrndFps");
  q.kbps = Real(json, "kbps");
  q.afps = Real(json, "afps");
  q.adecFps = Real(json, "adecFps");
  q.arndFps = Real(json, "arndFps");
  q.akbps = Real(json, "akbps");
  q.audioBreakRate = Real(json, "audioBreakRate");
  q.rtt = Int(json, "rtt");
  q.pktLostRate = Int(json, "pktLostRate");
  q.quality = Int(json, "quality");
  q.width = Int(json, "width");
  q.height = Int(json, "height");
  q.avTimestampDiff = Int(json, "avTimestampDiff");
  return q;
}

using Deliver = std::function<void(const Json::Value& args, Arena& arena)>;

// Runs |call| on the live callback: the second form's object when one is
// set, else the first form's.
template <typename F>
void OnLive(F&& call) {
  // Invoke returns false only when the slot is empty, so one firing reaches one object and never
  // both. The lambdas passed here take an IZegoLiveCallback*, which works for both slots because
  // the second form's pointer converts to the first's.
  auto& slots = SimulatedZego::Get().slots();
  if (!slots.Invoke<AV::IZegoLiveCallback2>(CallbackSlots::kLive2,
                                             [&](AV::IZegoLiveCallback2* cb) { call(cb); }))
    slots.Invoke<AV::IZegoLiveCallback>(CallbackSlots::kLive,
                                        [&](AV::IZegoLiveCallback* cb) { call(cb); });
}

// T must be the interface the slot was filled with: the slot keeps a void* and Invoke casts it
// straight to T, so the compiler cannot catch a mismatch. Invoke's result is ignored, so a
// callback fired at an empty slot is dropped silently.
template <typename T, typename F>
void On(CallbackSlots::Slot slot, F&& call) {
  SimulatedZego::Get().slots().Invoke<T>(slot, std::forward<F>(call));
}

// One buffer to an audio-observer data method: "pData" bytes (null when the
// member is null), "dataLen" (the byte count unless given), rate, channels and
// bit depth as given, including the zero forms no real SDK sends.
template <typename F>
void ObserverData(const Json::Value& a, Arena& m, F&& call) {
  const std::string data = a["pData"].isString() ? a["pData"].asString() : "";
  m.bytes.assign(data.begin(), data.end());
  // A missing "pData" reads as null here and gives a null buffer, unlike MemberText, which turns a
  // missing member into "".
  const unsigned char* buffer = a["pData"].isNull() ? nullptr : m.bytes.data();
  const int length = a.isMember("dataLen") ? Int(a, "dataLen") : static_cast<int>(data.size());
  On<AUDIO_OBSERVER::IZegoAudioObserverCallback>(
      CallbackSlots::kAudioObserver, [&](AUDIO_OBSERVER::IZegoAudioObserverCallback* cb) {
        // "dataLen" can shorten the reported length but not stretch it past the bytes held: for
        // four bytes, a dataLen of 2 is passed as 2 and a dataLen of 9 as 4. With a null buffer
        // there are no bytes, so the length is at most 0.
        call(cb, buffer, std::min(length, static_cast<int>(m.bytes.size())),
             Int(a, "sampleRate"), Int(a, "numChannels"), Int(a, "bitDepth"));
      });
}

// Maps each firing name to the code that delivers it. Built once, on first use, and not changed
// afterwards, so lookups need no lock. The entries capture nothing; what they need comes in
// through the JSON and the arena. Mostly the key is the method's name, and a trailing "2" picks
// another overload or the second form of the interface.
const std::map<std::string, Deliver>& Table() {
  using L = AV::IZegoLiveCallback;
  using L2 = AV::IZegoLiveCallback2;
  // An object, not a leaked pointer: the library may be unloaded.
  static const std::map<std::string, Deliver> table{
      {"OnDisconnected",
       [](const Json::Value& a, Arena& m) {
         // The texts are made inside the lambda, so nothing is copied when both live slots are
         // empty. C++ does not fix the order in which these arguments are evaluated, which does no
         // harm because adding one text leaves the others in place.
         OnLive([&](L* cb) {
           cb->OnDisconnected(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                              Uint(a, "uiErr"));
         });
       }},
      {"OnPublishStateUpdate",
       [](const Json::Value& a, Arena& m) {
         auto& info = StreamInfo(m, a["oStreamInfo"]);
         OnLive([&](L* cb) {
           cb->OnPublishStateUpdate(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                                    Int(a, "eState"), MemberText(m, a, "pszStreamID"), info);
         });
       }},
      {"OnPublishQulityUpdate",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnPublishQulityUpdate(MemberText(m, a, "pszStreamID"), Int(a, "quality"),
                                     Real(a, "videoFPS"), Real(a, "videoKBS"));
         });
       }},
      {"OnPublishQulityUpdate2",
       [](const Json::Value& a, Arena& m) {
         // Same method name as the entry above, but the overload that takes a ZegoPublishQuality.
         // Despite the "2" in its key it still goes through OnLive, so it reaches a first-form
         // object as well.
         OnLive([&](L* cb) {
           cb->OnPublishQulityUpdate(MemberText(m, a, "pszStreamID"), PublishQuality(a["pq"]));
         });
       }},
      {"OnCaptureVideoSizeChanged",
       [](const Json::Value& a, Arena&) {
         OnLive([&](L* cb) { cb->OnCaptureVideoSizeChanged(Int(a, "nWidth"), Int(a, "nHeight")); });
       }},
      {"OnPreviewSnapshot",
       [](const Json::Value& a, Arena& m) {
         // The image pointer is the arena's own address: non-null and valid during the callback,
         // but with no picture behind it. A false or missing "pImage" gives null.
         void* image = a["pImage"].asBool() ? static_cast<void*>(&m) : nullptr;
         OnLive([&](L* cb) { cb->OnPreviewSnapshot(image); });
       }},
      {"OnPlayStateUpdate",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnPlayStateUpdate(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                                 Int(a, "eState"), MemberText(m, a, "pszStreamID"));
         });
       }},
      {"OnPlayQulityUpdate",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnPlayQulityUpdate(MemberText(m, a, "pszStreamID"), PlayQuality(a["pq"]));
         });
       }},
      {"OnVideoSizeChanged",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnVideoSizeChanged(MemberText(m, a, "pStreamID"), Int(a, "nWidth"),
                                  Int(a, "nHeight"));
         });
       }},
      {"OnRecvRemoteAudioFirstFrame",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) { cb->OnRecvRemoteAudioFirstFrame(MemberText(m, a, "pszStreamID")); });
       }},
      {"OnRecvRemoteVideoFirstFrame",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) { cb->OnRecvRemoteVideoFirstFrame(MemberText(m, a, "pszStreamID")); });
       }},
      {"OnRenderRemoteVideoFirstFrame",
       [](const Json::Value& a, Arena& m) {
         OnLive(
             [&](L* cb) { cb->OnRenderRemoteVideoFirstFrame(MemberText(m, a, "pszStreamID")); });
       }},
      {"OnRenderSnapshot",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) { cb->OnRenderSnapshot(&m, Int(a, "nChannelIdx")); });
       }},
      {"OnAVEngineStart", [](const Json::Value&, Arena&) { OnLive([](L* cb) { cb->OnAVEngineStart(); }); }},
      {"OnAVEngineStop", [](const Json::Value&, Arena&) { OnLive([](L* cb) { cb->OnAVEngineStop(); }); }},
      {"OnInitSDK",
       [](const Json::Value& a, Arena&) { OnLive([&](L* cb) { cb->OnInitSDK(Int(a, "nError")); }); }},
      {"OnCaptureVideoFirstFrame",
       [](const Json::Value&, Arena&) { OnLive([](L* cb) { cb->OnCaptureVideoFirstFrame(); }); }},
      {"OnUpdatePublishTargetState",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnUpdatePublishTargetState(Int(a, "errorCode"), MemberText(m, a, "streamID"),
                                          Int(a, "seq"));
         });
       }},
      {"OnLoginChannel",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnLoginChannel(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                              Uint(a, "uiErrorCode"));
         });
       }},
      {"OnLogoutChannel",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnLogoutChannel(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                               Uint(a, "nErr"));
         });
       }},
      {"OnPlayQualityUpdate",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnPlayQualityUpdate(MemberText(m, a, "pszStreamID"), Int(a, "quality"),
                                   Real(a, "videoFPS"), Real(a, "videoKBS"));
         });
       }},
      {"OnCountsUpdate",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnCountsUpdate(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"),
                              Uint(a, "uiOnlineNums"), Uint(a, "uiOnlineCount"));
         });
       }},
      {"OnReconnected",
       [](const Json::Value& a, Arena& m) {
         OnLive([&](L* cb) {
           cb->OnReconnected(MemberText(m, a, "pszUserID"), MemberText(m, a, "pszChannelID"));
         });
       }},
      {"OnGetVideoDeviceCallback",
       [](const Json::Value& a, Arena& m) {
         AV::DeviceInfo* list = Devices(m, a["deviceList"]);
         OnLive([&](L* cb) { cb->OnGetVideoDeviceCallback(list, Uint(a, "uiDeviceCount")); });
       }},
      {"OnGetAudioDeviceCallback",
       [](const Json::Value& a, Arena& m) {
         AV::DeviceInfo* list = Devices(m, a["deviceList"]);
         OnLive([&](L* cb) {
           cb->OnGetAudioDeviceCallback(Int(a, "deviceType"), list, Uint(a, "uiDeviceCount"));
         });
       }},
      {"OnPublishStateUpdate2",
       [](const Json::Value& a, Arena& m) {
         auto& info = StreamInfo(m, a["oStreamInfo"]);
         // Goes to the second form only. With just a first-form object set this entry calls
         // nothing, unlike the entries that use OnLive.
         On<L2>(CallbackSlots::kLive2, [&](L2* cb) {
           cb->OnPublishStateUpdate(Int(a, "eState"), MemberText(m, a, "pszStreamID"),
                                    Int(a, "seq"), info, Int(a, "idx"));
         });
       }},
      {"OnPublishQualityUpdate",
       [](const Json::Value& a, Arena& m) {
         On<L2>(CallbackSlots::kLive2, [&](L2* cb) {
           cb->OnPublishQualityUpdate(MemberText(m, a, "pszStreamID"), PublishQuality(a["pq"]),
                                      Int(a, "seq"), Int(a, "idx"));
         });
       }},
      {"OnCaptureVideoSizeChanged2",
       [](const Json::Value& a, Arena&) {
         On<L2>(CallbackSlots::kLive2, [&](L2* cb) {
           cb->OnCaptureVideoSizeChanged(Int(a, "nWidth"), Int(a, "nHeight"), Int(a, "idx"));
         });
       }},
      {"OnPreviewSnapshot2",
       [](const Json::Value& a, Arena& m) {
         On<L2>(CallbackSlots::kLive2, [&](L2* cb) { cb->OnPreviewSnapshot(&m, Int(a, "idx")); });
       }},
      {"OnRelayCDNStateUpdate",
       [](const Json::Value& a, Arena& m) {
         AV::ZegoStreamRelayCDNInfo* list = nullptr;
         const unsigned count = Uint(a, "statesInfoCount");
         // The room is the largest of 1, the entries given and the count capped at 64, so a huge
         // count cannot force a huge allocation. Two entries with a count of 5 give five elements,
         // the last three default; a count of 100 gives 64. The minimum of 1 keeps the pointer
         // non-null for an empty array.
         if (a["statesInfo"].isArray()) {
           // Room for every entry the count names, so a count above the
           // entries given still reads initialised memory.
           m.relays.resize(std::max<size_t>({1, a["statesInfo"].size(), std::min(count, 64u)}));
           for (Json::ArrayIndex i = 0; i < a["statesInfo"].size(); ++i) {
             const Json::Value& e = a["statesInfo"][i];
             FillField(m.relays[i].rtmpURL, sizeof(m.relays[i].rtmpURL), e["rtmpURL"],
                       e["unterminated"].asBool());
             m.relays[i].state = Int(e, "state");
             m.relays[i].detail = Int(e, "detail");
             m.relays[i].stateTime = Uint(e, "stateTime");
           }
           list = m.relays.data();
         }
         // The count is cut to the elements that exist, so 100 is reported as 64. When
         // "statesInfo" is not an array the list is null, no elements exist and the count is 0
         // whatever the script asked for.
         On<L2>(CallbackSlots::kLive2, [&](L2* cb) {
           cb->OnRelayCDNStateUpdate(Int(a, "reserved"), MemberText(m, a, "streamID"), list,
                                     std::min(count, static_cast<unsigned>(m.relays.size())));
         });
       }},
      {"OnAudioDeviceStateChanged",
       [](const Json::Value& a, Arena& m) {
         // Devices() reads an array, so "deviceInfo" has to be a list holding the one device; a
         // bare object arrives as a null pointer.
         AV::DeviceInfo* device = Devices(m, a["deviceInfo"]);
         On<AV::IZegoDeviceStateCallback>(CallbackSlots::kDeviceState, [&](auto* cb) {
           cb->OnAudioDeviceStateChanged(Int(a, "deviceType"), device, Int(a, "state"));
         });
       }},
      {"OnVideoDeviceStateChanged",
       [](const Json::Value& a, Arena& m) {
         AV::DeviceInfo* device = Devices(m, a["deviceInfo"]);
         On<AV::IZegoDeviceStateCallback>(CallbackSlots::kDeviceState, [&](auto* cb) {
           cb->OnVideoDeviceStateChanged(device, Int(a, "state"));
         });
       }},
      {"OnAudioVolumeChanged",
       [](const Json::Value& a, Arena& m) {
         On<AV::IZegoDeviceStateCallback>(CallbackSlots::kDeviceState, [&](auto* cb) {
           cb->OnAudioVolumeChanged(Int(a, "deviceType"), MemberText(m, a, "deviceId"),
                                    Int(a, "volumeType"), Uint(a, "volume"), a["bMuted"].asBool());
         });
       }},
      {"OnDeviceError",
       [](const Json::Value& a, Arena& m) {
         On<AV::IZegoDeviceStateCallback>(CallbackSlots::kDeviceState, [&](auto* cb) {
           cb->OnDeviceError(MemberText(m, a, "deviceName"), Int(a, "errorCode"));
         });
       }},
      {"OnAudioRecordCallback",
       [](const Json::Value& a, Arena& m) {
         // The buffer is kept as a text, whose data() is non-null even when empty, so "" arrives
         // as a non-null pointer with length 0. Null or missing "pData" arrives as a null pointer
         // with length 0. The length comes from size(), so zero bytes inside the data count.
         m.texts.push_back(a["pData"].isString() ? a["pData"].asString() : "");
         const auto* data = reinterpret_cast<const unsigned char*>(m.texts.back().data());
         const int length = static_cast<int>(m.texts.back().size());
         On<AV::IZegoAudioRecordCallback>(CallbackSlots::kAudioRecord, [&](auto* cb) {
           cb->OnAudioRecordCallback(a["pData"].isNull() ? nullptr : data, length,
                                     Int(a, "sample_rate"), Int(a, "num_channels"),
                                     Int(a, "bit_depth"), Uint(a, "type"));
         });
       }},
      {"OnAVKitEvent",
       [](const Json::Value& a, Arena& m) {
         AV::EventInfo* info = nullptr;
         if (a["pInfo"].isObject()) {
           const Json::Value& keys = a["pInfo"]["keys"];
           const Json::Value& values = a["pInfo"]["values"];
           unsigned n = 0;
           // Pairs keys with values by position and stops after ten pairs. Three keys with two
           // values give three pairs, the last with a null value; values beyond the last key are
           // ignored.
           for (; keys.isArray() && n < keys.size() && n < 10; ++n) {
             m.event_info.arrKeys[n] = m.Text(keys[n]);
             m.event_info.arrValues[n] = values.isArray() && n < values.size() ? m.Text(values[n]) : nullptr;
           }
           // A count in the JSON overrides the number of pairs stored, as FillUrls does for URLs.
           m.event_info.uiInfoCount = a["pInfo"]["uiInfoCount"].isUInt()
                                          ? a["pInfo"]["uiInfoCount"].asUInt()
                                          : n;
           info = &m.event_info;
         }
         On<AV::IZegoLiveEventCallback>(CallbackSlots::kLiveEvent,
                                        [&](auto* cb) { cb->OnAVKitEvent(Int(a, "event"), info); });
       }},
      {"OnNetTypeChange",
       [](const Json::Value& a, Arena&) {
         On<AV::IZegoNetTypeCallback>(CallbackSlots::kNetType,
                                      [&](auto* cb) { cb->OnNetTypeChange(Int(a, "zegoNetType")); });
       }},
      {"OnSoundLevelUpdate",
       [](const Json::Value& a, Arena& m) {
         SOUNDLEVEL::ZegoSoundLevelInfo* list = nullptr;
         if (a["pSoundLevelList"].isArray()) {
           for (const auto& e : a["pSoundLevelList"]) {
             SOUNDLEVEL::ZegoSoundLevelInfo level;
             FillField(level.szStreamID, sizeof(level.szStreamID), e["szStreamID"],
                       e["unterminated"].asBool());
             level.soundLevel = static_cast<float>(Real(e, "soundLevel"));
             m.levels.push_back(level);
           }
           if (m.levels.empty())
             m.levels.emplace_back();
           list = m.levels.data();
         }
         // The count comes from the JSON and not from the list: two entries with a count of 5
         // report 2, and without "soundLevelCount" the callback gets 0 even though entries exist.
         // A list that is not an array is null with a count of 0.
         const unsigned count =
             std::min(Uint(a, "soundLevelCount"), static_cast<unsigned>(m.levels.size()));
         On<SOUNDLEVEL::IZegoSoundLevelCallback>(
             CallbackSlots::kSoundLevel, [&](auto* cb) { cb->OnSoundLevelUpdate(list, count); });
       }},
      {"OnCaptureSoundLevelUpdate",
       [](const Json::Value& a, Arena& m) {
         SOUNDLEVEL::ZegoSoundLevelInfo* level = nullptr;
         if (a["pCaptureSoundLevel"].isObject()) {
           m.levels.emplace_back();
           const Json::Value& e = a["pCaptureSoundLevel"];
           FillField(m.levels.back().szStreamID, sizeof(m.levels.back().szStreamID),
                     e["szStreamID"], e["unterminated"].asBool());
           m.levels.back().soundLevel = static_cast<float>(Real(e, "soundLevel"));
           // Taken after the element is filled and with no further growth of the vector to come,
           // so the pointer stays valid for the call.
           level = &m.levels.back();
         }
         On<SOUNDLEVEL::IZegoSoundLevelCallback>(
             CallbackSlots::kSoundLevel, [&](auto* cb) { cb->OnCaptureSoundLevelUpdate(level); });
       }},
      {"onRecvMediaSideInfo",
       [](const Json::Value& a, Arena& m) {
         const std::string data = a["pBuf"].isString() ? a["pBuf"].asString() : "";
         m.bytes.assign(data.begin(), data.end());
         const unsigned char* buffer = a["pBuf"].isNull() ? nullptr : m.bytes.data();
         On<MEDIASIDEINFO::IZegoMediaSideCallback>(CallbackSlots::kMediaSide, [&](auto* cb) {
           cb->onRecvMediaSideInfo(MemberText(m, a, "pszStreamID"), buffer,
                                   static_cast<int>(m.bytes.size()));
         });
       }},
      {"OnAudioObserverError",
       [](const Json::Value& a, Arena&) {
         On<AUDIO_OBSERVER::IZegoAudioObserverCallback>(
             CallbackSlots::kAudioObserver,
             [&](auto* cb) { cb->OnAudioObserverError(Int(a, "errorCode")); });
       }},
      {"OnCaptureAudioData",
       [](const Json::Value& a, Arena& m) {
         ObserverData(a, m, [](auto* cb, const unsigned char* d, int n, int r, int c, int b) {
           cb->OnCaptureAudioData(d, n, r, c, b);
         });
       }},
      {"OnPlaybackAudioData",
       [](const Json::Value& a, Arena& m) {
         ObserverData(a, m, [](auto* cb, const unsigned char* d, int n, int r, int c, int b) {
           cb->OnPlaybackAudioData(d, n, r, c, b);
         });
       }},
      {"OnMixAudioData",
       [](const Json::Value& a, Arena& m) {
         ObserverData(a, m, [](auto* cb, const unsigned char* d, int n, int r, int c, int b) {
           cb->OnMixAudioData(d, n, r, c, b);
         });
       }},
      {"OnAuxAudioData",
       [](const Json::Value& a, Arena& m) {
         ObserverData(a, m, [](auto* cb, const unsigned char* d, int n, int r, int c, int b) {
           cb->OnAuxAudioData(d, n, r, c, b);
         });
       }},
      {"PlugDevice",
       [](const Json::Value& a, Arena&) { SimulatedMedia::Get().Plug(Int(a, "kind"), a["device"]); }},
      {"UnplugDevice",
       [](const Json::Value& a, Arena&) {
         // Uses no slot, so it takes effect even with no callback object set. Being a table entry,
         // it runs on the callback thread and accepts a delay like any other firing.
         SimulatedMedia::Get().Unplug(Int(a, "kind"),
                                      a["id"].isString() ? a["id"].asString() : std::string());
       }},
      {"OnMixStream",
       [](const Json::Value& a, Arena& m) {
         const Json::Value& r = a["result"];
         // A missing "result" reads as null, and the lookups below then give an error code of 0
         // and no streams. The count of non-existing streams is taken from the JSON as given, not
         // from the length of the ID list, of which at most 12 are stored.
         m.mix_result.uiErrorCode = Uint(r, "uiErrorCode");
         m.mix_result.nNonExistsStreamCount = Int(r, "nNonExistsStreamCount");
         if (r["ppNonExistsStreamIDList"].isArray()) {
           for (Json::ArrayIndex i = 0; i < r["ppNonExistsStreamIDList"].size() && i < 12; ++i)
             m.mix_result.ppNonExistsStreamIDList[i] = m.Text(r["ppNonExistsStreamIDList"][i]);
         }
         FillStreamInfo(m, r["ZegoStreamInfo"].isObject() ? r["ZegoStreamInfo"]
                                                          : Json::Value(Json::objectValue),
                        &m.mix_result.oStreamInfo);
         On<MIXSTREAM::IZegoMixStreamCallback>(CallbackSlots::kMixStream, [&](auto* cb) {
           cb->OnMixStream(m.mix_result, MemberText(m, a, "pszMixStreamID"), Int(a, "seq"));
         });
       }},
  };
  return table;
}

}  // namespace

// Returning true means the task was accepted, not that a callback ran. The slot is read when the
// task runs, so an object set or cleared during the delay decides who is called, if anyone.
bool FireCallback(const std::string& name,
                  const Json::Value& args,
                  std::chrono::milliseconds delay) {
  auto it = Table().find(name);
  if (it == Table().end())
    return false;
  const Deliver deliver = it->second;
  // The task runs after this function may have returned, so it needs its own copy of the
  // arguments. Replacing a non-object with an empty object meets the need of the lookups by key,
  // and const makes them read missing members without inserting them.
  const Json::Value copied = args.isObject() ? args : Json::Value(Json::objectValue);
  return SimulatedZego::Get().callback_thread().Post(
      [deliver, copied] {
        // Created inside the task, so each firing has its own storage and two firings of the same
        // callback never share buffers.
        Arena arena;
        deliver(copied, arena);
      },
      delay);
}

}  // namespace zego
}  // namespace platform
