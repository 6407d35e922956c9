// Events of the device-state, audio-record, live-event, side-information,
// sound-level, network-type and audio-observer callbacks, the break tracker
// and the relay of observed audio to the external audio device.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "plugins/brenlow/zego_media_stream_engine.h"
#include "plugins/brenlow/zego_records_json.h"

namespace ems {
namespace {

// The frame type of observed audio handed to the external audio device.
constexpr int kObservedAudioFrameType = 4097;
// The publish channel that takes observed audio.
constexpr int kObservedAudioChannel = 1;
// The 4-byte media-info type in front of every side-information buffer.
constexpr int kSideInfoHeader = 4;
// The pointers an AVKit event information record holds.
constexpr unsigned int kEventInfoPairs = 10;

// Building a std::string from a null pointer is undefined behaviour, so C strings from the SDK go
// through here and null becomes an empty text.
std::string Str(const char* text) {
  return text ? text : "";
}

// Each byte as the character of the same code point (U+0000 to U+00FF) in
// UTF-8, so that character i of the page's text is byte i: raw audio is
// rarely valid UTF-8, and the JSON writer would replace what is not.
std::string BytesAsCodePoints(const unsigned char* data, int length) {
  std::string text;
  // Tested before the cast below: a negative length turned into size_t would ask reserve for an
  // enormous block.
  if (!data || length <= 0)
    return text;
  // Two output bytes for each input byte is the upper bound, so the loop never reallocates.
  text.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    const unsigned char byte = data[i];
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      // Bytes from 0x80 up take two UTF-8 bytes. 0xE9 has the top bits 3 and the low six bits
      // 0x29, which gives 0xC3 0xA9, the encoding of U+00E9. The lead byte can only be 0xC2 or
      // 0xC3.
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

}  // namespace

// Device state.

void ZegoMediaStreamEngine::OnAudioDeviceStateChanged(int deviceType,
                                                      ZEGO::AV::DeviceInfo* deviceInfo,
                                                      int state) {
  Json::Value v;
  v["deviceType"] = deviceType;
  // A null record becomes an empty string, so the key is present in the event in both cases and
  // the page has to tell a string from an object.
  v["deviceInfo"] = deviceInfo ? brenlow::DeviceInfoToJson(deviceInfo) : Json::Value("");
  v["state"] = state;
  std::string log = "zego::OnAudioDeviceStateChanged:deviceType=" + std::to_string(deviceType) +
                    "state=" + std::to_string(state);
  // The log reuses the JSON built above, and leaves the device out when there is none.
  if (deviceInfo)
    log += "deviceInfo=" + v["deviceInfo"].toStyledString();
  // The third argument is the stream ID of events that belong to a stream, as in OnAVKitEvent; a
  // device has none, hence null.
  NotifyEvent("OnAudioDeviceStateChanged", v, nullptr, log);
}

void ZegoMediaStreamEngine::OnVideoDeviceStateChanged(ZEGO::AV::DeviceInfo* deviceInfo, int state) {
  Json::Value v;
  // The same null rule as for audio devices; there is no device type to report here.
  v["deviceInfo"] = deviceInfo ? brenlow::DeviceInfoToJson(deviceInfo) : Json::Value("");
  v["state"] = state;
  std::string log = "zego::OnVideoDeviceStateChanged:state=" + std::to_string(state);
  if (deviceInfo)
    log += "deviceInfo=" + v["deviceInfo"].toStyledString();
  NotifyEvent("OnVideoDeviceStateChanged", v, nullptr, log);
}

void ZegoMediaStreamEngine::OnAudioVolumeChanged(int deviceType,
                                                 const char* deviceId,
                                                 int volumeType,
                                                 unsigned int volume,
                                                 bool bMuted) {
  Json::Value v;
  v["deviceType"] = deviceType;
  v["deviceId"] = Str(deviceId);
  v["volumeType"] = volumeType;
  v["volume"] = volume;
  v["bMuted"] = bMuted;
  NotifyEvent("OnAudioVolumeChanged", v, nullptr, "");
}

void ZegoMediaStreamEngine::OnDeviceError(const char* deviceName, int errorCode) {
  // Converted once because both the JSON and the log line need it, and joining a null pointer to a
  // string would be undefined.
  const std::string name = Str(deviceName);
  Json::Value v;
  v["deviceName"] = name;
  v["errorCode"] = errorCode;
  NotifyEvent("OnDeviceError", v, nullptr,
              "zego::OnDeviceError:deviceName=" + name + " errorCode=" + std::to_string(errorCode));
}

// Audio records.

void ZegoMediaStreamEngine::OnAudioRecordCallback(const unsigned char* pData,
                                                  int data_len,
                                                  int sample_rate,
                                                  int num_channels,
                                                  int bit_depth,
                                                  unsigned int type) {
  Json::Value v;
  // The text holds one character per audio byte, so "data_len" equals its length in characters,
  // not its length in UTF-8 bytes. With a null buffer the text is empty while the length is still
  // reported as received.
  v["pData"] = BytesAsCodePoints(pData, data_len);
  v["data_len"] = data_len;
  v["sample_rate"] = sample_rate;
  v["num_channels"] = num_channels;
  v["bit_depth"] = bit_depth;
  v["type"] = type;
  NotifyEvent("OnAudioRecordCallback", v, nullptr, "");
}

// Live events and the break tracker.

void ZegoMediaStreamEngine::OnAVKitEvent(int event, ZEGO::AV::EventInfo* pInfo) {
  Json::Value v;
  v["event"] = event;
  const std::string event_log = "zego::OnAVKitEvent:event = " + std::to_string(event);
  // Without a record there is no stream to attribute the event to, so the page is told and the
  // break tracker is not run.
  if (!pInfo) {
    v["pInfo"] = "";
    NotifyEvent("OnAVKitEvent", v, nullptr, event_log);
    return;
  }
  std::string stream_id;
  Json::Value info;  // null without a stream ID
  // The record holds ten pairs, whatever count it claims.
  const unsigned int count = std::min(pInfo->uiInfoCount, kEventInfoPairs);
  // Both pointers of a pair are checked before strcmp, which must not be given null. The loop
  // stops at the first usable "StreamID" pair; other keys are not passed to the page.
  for (unsigned int i = 0; i < count; ++i) {
    const char* key = pInfo->arrKeys[i];
    const char* value = pInfo->arrValues[i];
    if (!key || !value || std::strcmp(key, "StreamID") != 0)
      continue;
    stream_id = value;
    info["key"] = "StreamID";
    info["value"] = stream_id;
    break;
  }
  v["pInfo"] = info;
  // The page is notified before the tracker runs, so an OnKaDunEvent comes after the OnAVKitEvent
  // that ended the break.
  NotifyEvent("OnAVKitEvent", v, &stream_id, event_log + ", pInfo= " + info.toStyledString());
  // The ID may still be empty here. Events without one then share the empty key in the tracker's
  // maps.
  HandleKaDunEvent(event, stream_id);
}

void ZegoMediaStreamEngine::HandleKaDunEvent(int event, const std::string& stream_id) {
  // Read before taking the lock, so time spent waiting for the mutex does not lengthen a break.
  const int64_t now = clock_->NowMs();
  int ended = 0;
  int64_t start = 0;
  {
    // The lock covers the two maps only. Its block ends before NotifyEvent, so the event is not
    // sent while kadun_mutex_ is held.
    std::lock_guard<std::mutex> lock(kadun_mutex_);
    // Two independent sets of numbers: 7 starts, 8 ends and 13 discards in one map; 9 starts, 10
    // ends and 14 discards in the other. A stream can have one open break in each.
    switch (event) {
      case 7:
        // A second start for the same stream overwrites the first, so the duration runs from the
        // latest one.
        kadun_starts_7_[stream_id] = now;
        return;
      case 9:
        kadun_starts_9_[stream_id] = now;
        return;
      case 13:
        // Discards the open break without an event; erasing an unknown stream does nothing.
        kadun_starts_7_.erase(stream_id);
        return;
      case 14:
        kadun_starts_9_.erase(stream_id);
        return;
      case 8:
      case 10: {
        auto& starts = event == 8 ? kadun_starts_7_ : kadun_starts_9_;
        auto found = starts.find(stream_id);
        // An end with no recorded start, or a second end in a row, has no duration to report and
        // is ignored.
        if (found == starts.end())
          return;
        // The start time must be copied out before erase, which invalidates the iterator.
        start = found->second;
        starts.erase(found);
        ended = event;
        break;
      }
      default:
        return;
    }
  }
  // On the low 32 bits, as a signed number.
  const int32_t duration =
      static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(start));
  // The unsigned subtraction survives a wrap of the low 32 bits: start 4294967290 and now
  // 4294967300 have the low words 4294967290 and 4, and the difference is 10. Reaching this point
  // means that "ended" is 8 or 10.
  Json::Value v;
  v["event"] = ended;
  v["kaDunTime"] = duration;
  v["streamId"] = stream_id;
  NotifyEvent("OnKaDunEvent", v, nullptr, "");
}

// Side information.

void ZegoMediaStreamEngine::onRecvMediaSideInfo(const char* pszStreamID,
                                                const unsigned char* pBuf,
                                                int dataLen) {
  if (!pBuf)
    return;
  // The bytes come from a remote peer: a buffer without its header is dropped.
  if (dataLen < kSideInfoHeader) {
    LogUnlocked("zego::onRecvMediaSideInfo: buffer shorter than its header, dropped", 0);
    return;
  }
  const std::string stream = Str(pszStreamID);
  Json::Value v;
  v["pszStreamID"] = stream;
  // With dataLen 10 the text is the 6 bytes from offset 4 on; with dataLen 4 it is empty. Giving
  // the length explicitly keeps zero bytes inside the payload, and the check above keeps the cast
  // from seeing a negative number.
  v["pBuf"] = std::string(reinterpret_cast<const char*>(pBuf) + kSideInfoHeader,
                          static_cast<size_t>(dataLen - kSideInfoHeader));
  // The length reported is that of the payload, without the header, to match "pBuf".
  v["dataLen"] = dataLen - kSideInfoHeader;
  v["uuid"] = "";
  NotifyEvent("onRecvMediaSideInfo", v, &stream, "zego::onRecvMediaSideInfo:stream_id=" + stream);
}

// Sound levels.

void ZegoMediaStreamEngine::OnSoundLevelUpdate(
    ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* pSoundLevelList,
    unsigned int soundLevelCount) {
  Json::Value v;
  v["soundLevelCount"] = soundLevelCount;
  // The lock belongs to the context, so without a context play_stream_params_ is not read and the
  // list becomes an empty string. The lock is released before the page is notified.
  if (context_) {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    v["pSoundLevelList"] =
        brenlow::SoundLevelListToJson(pSoundLevelList, soundLevelCount, play_stream_params_);
  } else {
    v["pSoundLevelList"] = "";
  }
  // Only an empty update carries log text, which keeps regular level updates from filling the log.
  NotifyEvent("OnSoundLevelUpdate", v, nullptr,
              soundLevelCount == 0 ? "zego::OnSoundLevelUpdate: soundLevelCount=0" : "");
}

void ZegoMediaStreamEngine::OnCaptureSoundLevelUpdate(
    ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* pCaptureSoundLevel) {
  Json::Value v;
  if (pCaptureSoundLevel && context_) {
    std::lock_guard<std::recursive_mutex> lock(context_->lock());
    // The single capture record is passed as a list of length 1, so the same converter serves both
    // sound-level events.
    v["pCaptureSoundLevel"] =
        brenlow::SoundLevelListToJson(pCaptureSoundLevel, 1, play_stream_params_);
  } else {
    v["pCaptureSoundLevel"] = "";
  }
  NotifyEvent("OnCaptureSoundLevelUpdate", v, nullptr,
              pCaptureSoundLevel ? "" : "zego::OnCaptureSoundLevelUpdate: pCaptureSoundLevel=null");
}

// Network type and the audio observer.

void ZegoMediaStreamEngine::OnNetTypeChange(int zegoNetType) {
  Json::Value v;
  v["zegoNetType"] = zegoNetType;
  NotifyEvent("OnNetTypeChange", v, nullptr,
              "zego::OnNetTypeChange:zegoNetType=" + std::to_string(zegoNetType));
}

void ZegoMediaStreamEngine::OnAudioObserverError(int errorCode) {
  Json::Value v;
  v["errorCode"] = errorCode;
  NotifyEvent("OnAudioObserverError", v, nullptr, "");
}

void ZegoMediaStreamEngine::ForwardObservedAudio(const unsigned char* data,
                                                 int length,
                                                 int sample_rate,
                                                 int channels,
                                                 int bit_depth) {
  // This is the size of one sample across all channels: 2 channels of 16 bits give 4 bytes, 1
  // channel of 4 bits gives 0 and is rejected below.
  const int bytes_per_sample = (channels * bit_depth) / 8;
  // Below one byte per sample the sample count is undefined: the buffer goes.
  if (bytes_per_sample <= 0 || !data || length < 0)
    return;
  // From here to the destroy call there is no early return once the frame exists; a new exit in
  // between would leak it.
  zego_audio_frame* frame = zego_audio_frame_create();
  if (!frame)
    return;
  zego_audio_frame_set_frame_type(frame, kObservedAudioFrameType);
  zego_audio_frame_set_frame_config(frame, channels, sample_rate);
  // The count is per channel: 3840 bytes at 4 bytes each give 960 samples. Integer division drops
  // an incomplete sample at the end.
  zego_audio_frame_set_frame_data(frame, length / bytes_per_sample, data);
  zego_external_audio_device_on_record_audio_frame(kObservedAudioChannel, frame);
  zego_audio_frame_destroy(frame);
}

void ZegoMediaStreamEngine::OnCaptureAudioData(const unsigned char* pData,
                                               int dataLen,
                                               int sampleRate,
                                               int numChannels,
                                               int bitDepth) {
  // The three forwarding handlers compare the same atomic with 1, 2 and 4, so a given value
  // selects at most one source. Relaxed order suffices because only the number itself is read; no
  // other data is published through it.
  if (aux_audio_type_.load(std::memory_order_relaxed) == 1)
    ForwardObservedAudio(pData, dataLen, sampleRate, numChannels, bitDepth);
}

void ZegoMediaStreamEngine::OnPlaybackAudioData(const unsigned char* pData,
                                                int dataLen,
                                                int sampleRate,
                                                int numChannels,
                                                int bitDepth) {
  // Playback is forwarded for the value 2 only; for other values the buffer is ignored.
  if (aux_audio_type_.load(std::memory_order_relaxed) == 2)
    ForwardObservedAudio(pData, dataLen, sampleRate, numChannels, bitDepth);
}

// Mixed audio is observed but never forwarded.
void ZegoMediaStreamEngine::OnMixAudioData(const unsigned char*, int, int, int, int) {}

void ZegoMediaStreamEngine::OnAuxAudioData(const unsigned char* pData,
                                           int dataLen,
                                           int sampleRate,
                                           int numChannels,
                                           int bitDepth) {
  // The value for auxiliary audio is 4; 3 matches none of the handlers here.
  if (aux_audio_type_.load(std::memory_order_relaxed) == 4)
    ForwardObservedAudio(pData, dataLen, sampleRate, numChannels, bitDepth);
}

}  // namespace ems
