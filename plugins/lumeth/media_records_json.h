// The media SDK's statistics records as the JSON the pages receive. Floats are
// widened to doubles; unsigned fields stay unsigned.
#ifndef PLUGINS_LUMETH_MEDIA_RECORDS_JSON_H_
#define PLUGINS_LUMETH_MEDIA_RECORDS_JSON_H_

#include <string>

#include <json/json.h>

#include "platform/media_sdk/media_sdk_records.h"

namespace lumeth {

// One received stream: the eight transport members and the nested "as" and
// "vs" objects.
Json::Value StreamStatisticsToJson(const VantorMediaSdk::StreamStatistics& record);

// relaySvr (up to its NUL, within the record), a and v.
Json::Value RtcPlayerStatisticsToJson(const VantorMediaSdk::RtcPlayerStatistics& record);

// The LiveCycleDataReport fields of a live player's statistics, with the
// player's errorcode 7001, url, lineid and id. Rates not above 0.001 become 0.
Json::Value LivePlayerStatisticsToJson(const VantorMediaSdk::LivePlayerStatistics& record,
                                       const std::string& url,
                                       int lineid,
                                       int id);

// The LivePushSpeedDataReport fields of a capturer's push statistics, with
// its urls (a JSON array) and id. networkstate is -1 outside 0, 1 and 2.
Json::Value PushStatisticsToJson(const VantorMediaSdk::PushStatistics& record,
                                 const Json::Value& urls,
                                 int id);

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_RECORDS_JSON_H_
