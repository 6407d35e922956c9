// The SDK's fixed-layout records as JSON values, the page's mix-stream input
// as an SDK record, and the small helpers engine start-up uses. Counts are
// clamped to the capacity of the arrays they describe, and text fields are
// read up to their NUL or the field's end, whichever comes first.
#ifndef PLUGINS_BRENLOW_ZEGO_RECORDS_JSON_H_
#define PLUGINS_BRENLOW_ZEGO_RECORDS_JSON_H_

#include <map>
#include <string>

#include <json/value.h>

#include "zego/zego_records.h"

namespace brenlow {

// A text field of |size| bytes that may lack its NUL.
std::string FieldText(const char* field, size_t size);
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

Json::Value UrlListToJson(const char* const* urls, unsigned int count);
Json::Value StreamInfoToJson(const ZEGO::AV::ZegoStreamInfo& info);
Json::Value DeviceInfoToJson(const ZEGO::AV::DeviceInfo* device);
Json::Value PublishQualityToJson(const ZEGO::AV::ZegoPublishQuality& quality);
Json::Value PlayQualityToJson(const ZEGO::AV::ZegoPlayQuality& quality);
Json::Value MixStreamResultToJson(const ZEGO::MIXSTREAM::ZegoMixStreamResult& result);
// The caller holds whatever guards |play_stream_params|.
Json::Value SoundLevelListToJson(const ZEGO::SOUNDLEVEL::ZegoSoundLevelInfo* list,
                                 unsigned int count,
                                 const std::map<std::string, Json::Value>& play_stream_params);
Json::Value RelayCdnStatesToJson(const ZEGO::AV::ZegoStreamRelayCDNInfo* list, unsigned int count);

// false (and |input| at its initial values) for an element that cannot be
// used, including a stream ID too long for its field.
bool ParseMixStreamInput(const Json::Value& value, ZEGO::MIXSTREAM::ZegoMixStreamInput* input);

// Decodes up to the first character outside the base64 alphabet.
std::string Base64Decode(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
// Without a trailing "/".
std::string GetLocalAppDataFolder();

// Copies each member of |extras| into |event|, replacing members of the same
// name.
void MergeMembers(const Json::Value& extras, Json::Value* event);

}  // namespace brenlow

#endif  // PLUGINS_BRENLOW_ZEGO_RECORDS_JSON_H_
