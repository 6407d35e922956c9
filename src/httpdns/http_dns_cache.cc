// The cache file of the resolver: <local app data>/<tn>_http_cache.json, one
// JSON object with a text member per host (addresses joined by ","), "time" in
// seconds since 1970 and "enable".
#include <errno.h>
#include <fcntl.h>
#include <json/value.h>
#include <json/writer.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/base/json.h"
#include "platform/base/url.h"
#include "platform/base/whole_file.h"
#include "platform/os/atomic_file.h"
#include "platform/os/folders.h"
#include "src/httpdns/http_dns_helper_private.h"
#include "src/httpdns/http_dns_text.h"
#include "src/settings/core_settings.h"

namespace vorla {
namespace network {

namespace {

const char kCacheFileSuffix[] = "_http_cache.json";
const char kTimeKey[] = "time";
const char kEnableKey[] = "enable";

std::string ToStyledJson(const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "\t";
  return Json::writeString(builder, root) + "\n";
}

}  // namespace

std::string HttpDNSHelperPrivate::MakeCachePath(const std::string& folder, const std::string& tn) {
  // The tn becomes part of a file name; anything else than a plain name could
  // point the file elsewhere.
  if (folder.empty() || !settings::IsPlainName(tn))
    return std::string();
  // A folder that cannot be made shows up later as a file that cannot be read
  // or written, which is silent.
  platform::os::CreateFolders(folder, 0700);
  return folder + "/" + tn + kCacheFileSuffix;
}

std::string HttpDNSHelperPrivate::CacheFolder(const settings::CoreSettings& settings) {
  return settings.data_folder.empty() ? platform::os::GetLocalAppDataFolder()
                                      : settings.data_folder;
}

int64_t HttpDNSHelperPrivate::NowSeconds() {
  return clock_->NowMs() / 1000;
}

void HttpDNSHelperPrivate::LoadCache() {
  if (cache_path_.empty())
    return;
  struct stat info;
  if (stat(cache_path_.c_str(), &info) != 0 && errno == ENOENT) {
    AddStatus(kStatusNoCacheFile);
    return;
  }
  std::string contents;
  Json::Value parsed;
  if (!platform::base::ReadWholeFile(cache_path_, &contents) ||
      !platform::base::ParseJsonObject(contents, &parsed)) {
    return;
  }
  const Json::Value& root = parsed;

  // A "time" of another kind counts as missing (0), which makes the file stale.
  int64_t written_at = 0;
  const Json::Value& time = root[kTimeKey];
  if (time.isIntegral() && time.isInt64())
    written_at = time.asInt64();
  // The age is in seconds on both sides; a time in the future counts as fresh.
  // Written as a comparison of times so that no extreme "time" can overflow.
  if (written_at <= NowSeconds() - dns_settings().cache_freshness_limit_s)
    return;

  for (const std::string& name : root.getMemberNames()) {
    if (name == kTimeKey || name == kEnableKey)
      continue;
    const Json::Value& value = root[name];
    if (!value.isString() || !IsPlainHostName(name))
      continue;
    // The file is as open to change as any other in the user's folder, and an address goes
    // into request URLs: only dotted quads are taken, as from the service. An empty piece (an
    // older client's adjacent commas) stands for no address and is kept.
    std::vector<std::string> addresses;
    for (std::string& piece : SplitText(value.asString(), ',')) {
      if (piece.empty() || platform::base::IsDottedQuad(piece))
        addresses.push_back(std::move(piece));
    }
    std::lock_guard<std::mutex> lock(table_mutex_);
    table_.emplace(name, std::move(addresses));
  }
  const Json::Value& enable = root[kEnableKey];
  SetEnabled(enable.isBool() && enable.asBool());
}

std::vector<std::string> HttpDNSHelperPrivate::CachedDomainNames(const std::string& path) {
  std::vector<std::string> names;
  std::string contents;
  Json::Value root;
  if (path.empty() || !platform::base::ReadWholeFile(path, &contents) ||
      !platform::base::ParseJsonObject(contents, &root)) {
    return names;
  }
  const Json::Value& enable = root[kEnableKey];
  if (!enable.isBool() || !enable.asBool())
    return names;
  for (const std::string& name : root.getMemberNames()) {
    if (name != kTimeKey && name != kEnableKey && root[name].isString() && IsPlainHostName(name))
      names.push_back(name);
  }
  return names;
}

void HttpDNSHelperPrivate::WriteCache(const DomainTable& table) {
  if (cache_path_.empty() || table.empty())
    return;
  std::lock_guard<std::mutex> lock(cache_file_mutex_);
  Json::Value root(Json::objectValue);
  for (const auto& entry : table)
    root[entry.first] = JoinText(entry.second);
  root[kTimeKey] = Json::Int64(NowSeconds());
  platform::os::WriteFileAtomically(cache_path_, ToStyledJson(root));
}

void HttpDNSHelperPrivate::WriteCacheEnable(bool enable) {
  if (cache_path_.empty())
    return;
  std::lock_guard<std::mutex> lock(cache_file_mutex_);
  std::string contents;
  Json::Value root;
  if (!platform::base::ReadWholeFile(cache_path_, &contents) ||
      !platform::base::ParseJsonObject(contents, &root)) {
    return;
  }
  root[kEnableKey] = enable;
  platform::os::WriteFileAtomically(cache_path_, ToStyledJson(root));
}

}  // namespace network
}  // namespace vorla
