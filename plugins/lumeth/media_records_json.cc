/*
 * Copies the SDK's statistics records field by field into JSON objects. The RTC player's object
 * nests two stream objects, one for audio and one for video, whose rates are passed on unchanged.
 * The live player and push objects add values the caller supplies, such as the id and the urls,
 * and turn some very small rates into zero.
 */
#include "plugins/lumeth/media_records_json.h"

#include <cstring>

namespace lumeth {
namespace {

// Rates at or below this are noise the SDK reports for an idle stream.
constexpr double kRateFloor = 0.001;

// A NaN fails the comparison and so becomes 0 as well; 0.0005 gives 0, and 24.5 stays 24.5.
double ClampedRate(float value) {
  return value > kRateFloor ? static_cast<double>(value) : 0.0;
}

}  // namespace

Json::Value StreamStatisticsToJson(const VantorMediaSdk::StreamStatistics& record) {
  Json::Value json(Json::objectValue);
  json["renderFrameRate"] = static_cast<double>(record.renderFrameRate);
  json["transBitRate"] = static_cast<double>(record.transBitRate);
  json["codecBitRate"] = static_cast<double>(record.codecBitRate);
  json["codecFrameRate"] = static_cast<double>(record.codecFrameRate);
  // Json::UInt keeps values above 2147483647 positive: an ssrc of 3000000000 would not fit a
  // signed 32-bit int.
  json["jitter"] = Json::UInt(record.jitter);
  json["pktLostCount"] = Json::UInt(record.pktLostCount);
  json["pktLostRate"] = Json::UInt(record.pktLostRate);
  json["ssrc"] = Json::UInt(record.ssrc);
  Json::Value audio(Json::objectValue);
  audio["channel"] = record.audioChannels;
  audio["samplerate"] = record.audioSampleRate;
  audio["volume"] = record.audioVolume;
  audio["realTimeVolume"] = static_cast<int>(record.realTimeVolume);
  json["as"] = audio;
  Json::Value video(Json::objectValue);
  video["width"] = record.videoWidth;
  video["height"] = record.videoHeight;
  json["vs"] = video;
  return json;
}

Json::Value RtcPlayerStatisticsToJson(const VantorMediaSdk::RtcPlayerStatistics& record) {
  Json::Value json(Json::objectValue);
  // The SDK's text need not end inside the record: never read past it.
  const size_t length = strnlen(record.relayServer, sizeof(record.relayServer));
  // Copying by length works with or without a NUL in the record: a text that fills the array is
  // taken whole. The sizeof above gives the right bound only while relayServer is an array member
  // and not a pointer.
  json["relaySvr"] = std::string(record.relayServer, length);
  json["a"] = StreamStatisticsToJson(record.audio);
  json["v"] = StreamStatisticsToJson(record.video);
  return json;
}

Json::Value LivePlayerStatisticsToJson(const VantorMediaSdk::LivePlayerStatistics& record,
                                       const std::string& url,
                                       int lineid,
                                       int id) {
  Json::Value json(Json::objectValue);
  json["volume"] = static_cast<int>(record.volume);
  json["samplerate"] = record.samplerate;
  json["channel"] = record.channel;
  json["audioRenderFrameRate"] = ClampedRate(record.audioRenderFrameRate);
  json["audioRate"] = ClampedRate(record.audioRate);
  json["audioCodeRate"] = ClampedRate(record.audioCodeRate);
  json["audioCodeFrameRate"] = ClampedRate(record.audioCodeFrameRate);
  json["videoRenderFrameRate"] = ClampedRate(record.videoRenderFrameRate);
  json["videoRate"] = ClampedRate(record.videoRate);
  json["videoCodeRate"] = ClampedRate(record.videoCodeRate);
  json["videoCodeFrameRate"] = ClampedRate(record.videoCodeFrameRate);
  json["quality"] = record.quality;
  json["pktLostRate"] = Json::UInt(record.pktLostRate);
  json["width"] = record.width;
  json["height"] = record.height;
  json["cpuTotalUsage"] = static_cast<double>(record.cpuTotalUsage);
  json["cpuAppUsage"] = static_cast<double>(record.cpuAppUsage);
  json["errorcode"] = 7001;
  // The caller passes these three, which tie the figures to one player and its source.
  json["url"] = url;
  json["lineid"] = lineid;
  json["id"] = id;
  return json;
}

Json::Value PushStatisticsToJson(const VantorMediaSdk::PushStatistics& record,
                                 const Json::Value& urls,
                                 int id) {
  Json::Value json(Json::objectValue);
  // The key here is "volum", while the live player's object uses "volume"; a page that reads both
  // objects needs both spellings.
  json["volum"] = static_cast<int>(record.volume);
  json["urls"] = urls;
  json["id"] = id;
  // Clamped once and sent under two keys, so speed and videonetworksendrate cannot differ. The
  // other rates here are not clamped: an audionetworksendrate of 0.0005 stays, while the same
  // video rate becomes 0.
  const double speed = ClampedRate(record.videonetworksendrate);
  json["speed"] = speed;
  json["videonetworksendrate"] = speed;
  const int state = record.networkState;
  // A state of 1 stays 1, while 3 and -2 both become -1.
  json["networkstate"] = state >= 0 && state <= 2 ? state : -1;
  json["samplerate"] = record.samplerate;
  json["videoencframes"] = static_cast<double>(record.videoencframes);
  json["videoencoderate"] = static_cast<double>(record.videoencoderate);
  json["videoInputframes"] = static_cast<double>(record.videoInputframes);
  json["audioencframes"] = static_cast<double>(record.audioencframes);
  json["audioencoderate"] = static_cast<double>(record.audioencoderate);
  json["audioInputframes"] = static_cast<double>(record.audioInputframes);
  json["audionetworksendrate"] = static_cast<double>(record.audionetworksendrate);
  json["width"] = record.width;
  json["height"] = record.height;
  json["cpuTotalUsage"] = static_cast<double>(record.cpuTotalUsage);
  json["cpuAppUsage"] = static_cast<double>(record.cpuAppUsage);
  return json;
}

}  // namespace lumeth
