// The page methods of the player plug-in for the HLS cache and preloading:
// where the cache lives, which files are fetched ahead, and what is cached.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/base/json.h"
#include "platform/base/shown_text.h"
#include "plugins/orvath/player_controller.h"
#include "plugins/orvath/player_controller_params.h"
#include "plugins/orvath/player_folders.h"
#include "plugins/orvath/player_manager.h"

namespace {

// Used in two places that must agree: OnCallMethod_PreLoadFiles skips an entry with a longer url,
// and MakeItem caps its copy at the same number.
constexpr size_t kMaxPreloadUrlBytes = 511;
// A file's id, as the page names it in "GetFileCacheInfo": lesson file ids
// are a few dozen bytes. With the url's bound it keeps a record, and so the
// list below, within a known size (1000 records of under 1 KiB).
constexpr size_t kMaxPreloadIdBytes = 256;
// Records the preload list keeps (the newest): "PreLoadFilesResume" hands the
// whole list to the library, which takes at most 1000 items in one call, and
// a lesson's parts are a few dozen. Each call with cache mode 1 adds to the
// list, so without a bound a page that preloads on and on grows it forever.
constexpr size_t kMaxPreloadListRecords = 1000;

// The record must hold at least one hls url, since front() on an empty vector is undefined.
// OnCallMethod_PreLoadFiles keeps that rule by giving each record its url before storing it.
JWPreloadItem MakeItem(const PlayFileRecord& record) {
  // The braces zero the whole item. The copy below brings no terminator of its own, so the NUL
  // after the url comes from here.
  JWPreloadItem item{};
  const std::string& url = record.hls.front();
  std::memcpy(item.url, url.c_str(), std::min(url.size(), kMaxPreloadUrlBytes));
  item.startPos = static_cast<int64_t>(record.start_pos);
  item.duration = record.duration;
  return item;
}

}  // namespace

using orvath::IsInt32;
using orvath::OptionalInt64;
using orvath::OptionalString;
using zarn::extension::IExtensionMethodCallback;

// Refused params answer with failure code 2 here, where the other handlers of this file pass 0.
void CPlayerController::OnCallMethod_SetCacheInfo(const std::string& params,
                                                  IExtensionMethodCallback* callback) {
  Log(1,
      "CPlayerController::OnCallMethod_SetCacheInfo params:" + platform::base::ShownText(params));
  // The checks below stop at the first that fails, so members are looked up only in a parsed
  // object, and asString() and asInt() meet only values of a type and range they can convert.
  Json::Value root;
  // The name becomes a folder below aiplayercache, which "ClearCache" deletes
  // recursively: only a single plain name is accepted.
  if (!platform::base::ParseJsonObject(params, &root) || !root["cacheDir"].isString() ||
      !IsInt32(root["cacheSize"]) || !IsSafeCacheName(root["cacheDir"].asString())) {
    Log(3, "CPlayerController::OnCallMethod_SetCacheInfo params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_SetCacheInfo params error", 2);
    return;
  }
  const std::string folder = CreateCacheFolder(root["cacheDir"].asString());
  const int result = jwSetHlsCache(folder.c_str(), root["cacheSize"].asInt());
  Log(1, "SetHlsCache result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// Makes one item per record, in the same order. The controller goes along as the context that
// PreLoadCallBack casts back. Both callers have let go of list_mutex_ by now, as a call into the
// library requires.
int CPlayerController::StartPreload(const std::vector<PlayFileRecord>& records, int cache_mode) {
  std::vector<JWPreloadItem> items;
  for (const PlayFileRecord& record : records)
    items.push_back(MakeItem(record));
  // The library copies the items before it returns.
  return jwHlsPreloadStart(this, items.data(), static_cast<int>(items.size()), cache_mode,
                           &CPlayerController::PreLoadCallBack);
}

// Bad entries are treated in two ways. One that is no object, or has a malformed number, refuses
// the whole request; one with no url, or with an id or url that is too long, is skipped alone. Of
// three entries with one lacking a url, two are preloaded.
void CPlayerController::OnCallMethod_PreLoadFiles(const std::string& params,
                                                  IExtensionMethodCallback* callback) {
  Log(1,
      "CPlayerController::OnCallMethod_PreLoadFiles params:" + platform::base::ShownText(params));
  const char* kError = "CPlayerController::OnCallMethod_PreLoadFiles params error";
  Json::Value root;
  // Read as 64 bits so that a number outside the int range is refused by the check below instead
  // of being cut by the cast at the end.
  int64_t cache_mode = 1;
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileInfoList"].isArray() ||
      !OptionalInt64(root, "cacheMode", &cache_mode) || cache_mode < INT32_MIN ||
      cache_mode > INT32_MAX) {
    Log(3, kError);
    Answer(-1, callback, kError, 0);
    return;
  }
  std::vector<PlayFileRecord> records;
  for (const Json::Value& entry : root["fileInfoList"]) {
    PlayFileRecord record;
    int64_t duration = 0;
    int64_t start = 0;
    std::string url;
    // Entries are gathered in a local vector first, so returning from the middle of the loop
    // leaves preload_list_ as it was.
    if (!entry.isObject() || !OptionalInt64(entry, "duration", &duration) ||
        !OptionalInt64(entry, "startPos", &start)) {
      Log(3, kError);
      Answer(-1, callback, kError, 0);
      return;
    }
    // The id is optional: without one the file is still preloaded, but a page can't look its url
    // up by a real id later.
    if (entry["id"].isString())
      record.id = entry["id"].asString();
    if (entry["url"].isString())
      url = entry["url"].asString();
    if (url.empty())
      continue;
    if (record.id.size() > kMaxPreloadIdBytes) {
      Log(3, "CPlayerController::OnCallMethod_PreLoadFiles id too long: " +
                 std::to_string(record.id.size()) + " bytes");
      continue;
    }
    // The library's item holds 511 bytes and a NUL.
    if (url.size() > kMaxPreloadUrlBytes) {
      // The id was checked first, so what is logged here is at most 256 bytes long.
      Log(3, "CPlayerController::OnCallMethod_PreLoadFiles url too long, id:" + record.id);
      continue;
    }
    // The url goes into hls whatever its kind, because MakeItem and OnCallMethod_GetFileCacheInfo
    // read the first hls entry.
    record.hls.push_back(url);
    record.duration = duration;
    record.start_pos = static_cast<float>(start);
    records.push_back(record);
  }
  // Reached with an empty list or when each entry was skipped. It comes before the list is
  // touched, so such a request with cache mode 0 doesn't clear the earlier records.
  if (records.empty()) {
    Log(3, kError);
    Answer(-1, callback, kError, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Mode 0 replaces the list; any other value appends to it, and a file preloaded twice then has
    // two records.
    if (cache_mode == 0)
      preload_list_.clear();
    preload_list_.insert(preload_list_.end(), records.begin(), records.end());
    if (preload_list_.size() > kMaxPreloadListRecords) {
      // New records sit at the back, so the surplus is cut from the front: 990 kept and 30 new
      // make 1020, and the 20 oldest go. A single request of more than 1000 is cut to its last
      // 1000 in the same way.
      const size_t dropped = preload_list_.size() - kMaxPreloadListRecords;
      preload_list_.erase(preload_list_.begin(),
                          preload_list_.begin() + static_cast<std::ptrdiff_t>(dropped));
      Log(3, "CPlayerController::OnCallMethod_PreLoadFiles preload list full, oldest dropped:" +
                 std::to_string(dropped));
    }
  }
  // Starts only the records of this call, not the whole list. The list keeps them even when the
  // library reports a failure.
  const int result = StartPreload(records, static_cast<int>(cache_mode));
  Log(1, "CPlayerController::OnCallMethod_PreLoadFiles result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

// Leaves preload_list_ alone, which is what lets "PreLoadFilesResume" start the same files again.
void CPlayerController::OnCallMethod_PreLoadStop(const std::string&,
                                                 IExtensionMethodCallback* callback) {
  const int result = jwHlsPreloadStop();
  Log(1, "CPlayerController::OnCallMethod_PreLoadStop result:" + std::to_string(result));
  Answer(result, callback, "", 0);
}

void CPlayerController::PreLoadCallBack(void* context, int state, JWPreloadItem* item) {
  if (!context)
    return;
  auto* self = static_cast<CPlayerController*>(context);
  if (!item) {
    self->Log(3, "PreLoadCallBack preLoadState error");
    return;
  }
  Json::Value event(Json::objectValue);
  event["preLoadState"] = state;
  // strnlen stops at the end of the array, so a url that fills it without a NUL is still read
  // within bounds.
  event["preLoadurl"] = std::string(item->url, strnlen(item->url, sizeof(item->url)));
  // Integer division drops the remainder: 90500 reaches the page as 90. MakeItem hands the
  // duration over unscaled, so the two sides differ by a factor of 1000.
  event["preLoadDuration"] = static_cast<Json::Int64>(item->duration / 1000);
  event["preLoadTryCount"] = item->tryCount;
  self->NotifyEvent("OnPreLoadState", event);
  self->Log(1, "PreLoadCallBack preLoadState:" + std::to_string(state) +
                   " preLoadMsg:" + StyledJson(event));
}

void CPlayerController::OnCallMethod_ClearCache(const std::string& params,
                                                IExtensionMethodCallback* callback) {
  Json::Value root;
  if (!platform::base::ParseJsonObject(params, &root) || !root["cacheDir"].isString() ||
      !IsSafeCacheName(root["cacheDir"].asString())) {
    Log(3, "CPlayerController::OnCallMethod_ClearCache params error");
    Answer(-1, callback, "CPlayerController::OnCallMethod_ClearCache params error", 0);
    return;
  }
  // Stopping comes first so that preloading doesn't go on filling the folder while it is removed.
  // The records in preload_list_ stay.
  jwHlsPreloadStop();
  RemoveCacheFolder(root["cacheDir"].asString());
  Answer(0, callback, "", 0);
}

// A url given by the page wins; otherwise the id is looked up in the preload list only, so a file
// known just from the playlist isn't found.
void CPlayerController::OnCallMethod_GetFileCacheInfo(const std::string& params,
                                                      IExtensionMethodCallback* callback) {
  const char* kError = "CPlayerController::OnCallMethod_GetFileCacheInfo params error";
  Json::Value root;
  std::string url;
  if (!platform::base::ParseJsonObject(params, &root) || !root["fileId"].isString() ||
      !OptionalString(root, "fileUrl", &url)) {
    Log(3, kError);
    Answer(-1, callback, kError, 0);
    return;
  }
  if (url.empty()) {
    // The url is copied out and the lock ends with this block, before the library is asked below.
    std::lock_guard<std::mutex> lock(list_mutex_);
    for (const PlayFileRecord& record : preload_list_) {
      // The first match is the oldest record, so of two with the same id the earlier url is used.
      if (record.id == root["fileId"].asString() && !record.hls.empty()) {
        url = record.hls[0];
        break;
      }
    }
  }
  if (url.empty()) {
    Answer(-1, callback, "CPlayerController::OnCallMethod_GetFileCacheInfo can not find url by id",
           0);
    return;
  }
  // Tested after the lookup, so before "Init" an unknown id still gets the answer about the
  // missing url.
  if (!players_made_) {
    Answer(-1, callback,
           "CPlayerController::OnCallMethod_GetFileCacheInfo m_ptrPlayerManager == nullptr", 0);
    return;
  }
  const JWCacheMediaInfo info = jwGetHLSCacheMediaInfo(url.c_str(), 0, 0);
  Json::Value answer(Json::objectValue);
  answer["isFinish"] = info.isFinish;
  answer["duration"] = static_cast<Json::Int64>(info.duration);
  answer["is_cache"] = info.is_cache;
  answer["start_pos"] = static_cast<Json::Int64>(info.start_pos);
  answer["ret"] = 0;
  Answer(0, callback, StyledJson(answer), 0);
}

void CPlayerController::OnCallMethod_PreLoadFilesResume(const std::string&,
                                                        IExtensionMethodCallback* callback) {
  std::vector<PlayFileRecord> records;
  {
    std::lock_guard<std::mutex> lock(list_mutex_);
    // Copied under the lock so that the library call runs without it. The list itself isn't
    // changed, and resuming twice hands over the same records.
    records = preload_list_;
  }
  // Stays -1 when the list is empty, and the page gets that as the answer.
  int result = -1;
  if (records.empty())
    Log(1, "there is no files to preload");
  else
    result = StartPreload(records, 1);
  Answer(result, callback, "", 0);
}
