// The stored report files: records that failed at both addresses of the log
// server, a summary of those failures per server address, and where a re-send
// stopped. Each file is replaced whole (a temp file renamed over it) whenever
// it changes, so a process killed at any point leaves whole files and whole
// lines.
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "ChatUtils.h"
#include "SdkVersion.h"
#include "ZariWrapper.h"
#include "longlink/kit_log.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "task/LogHandle.h"
#include "task/ShownText.h"

namespace jw_chat {

namespace {

const char kFolderText[] = "//ZedaZuvLog";

std::string WorkFolder() {
  ZariWrapper* engine = ZariWrapper::GetExistingInstance();
  return engine ? engine->Profile().GetWorkFolder() : std::string();
}

std::string StoredPath(const char* name) {
  const std::string folder = WorkFolder();
  if (folder.empty())
    return std::string();
  return folder + kFolderText + "//" + name;
}

std::string CompactText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value) + "\n";
}

bool ParseJson(const std::string& text, Json::Value& value) {
  return platform::base::ParseJson(text, &value);
}

// The whole file, or false when it does not open.
bool ReadWhole(const std::string& path, std::string& content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

// Replaces `path` with `content`: a reader sees the old file or the new one,
// never a part of either.
bool ReplaceWhole(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const bool wrote = platform::base::WriteAll(fd, content.data(), content.size());
  // A close can report the write the disk refused last.
  const bool closed = close(fd) == 0;
  if (!wrote || !closed || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return -1;
  return static_cast<int64_t>(info.st_size);
}

void EnsureFolder(const std::string& filePath) {
  const size_t slash = filePath.rfind('/');
  if (slash == std::string::npos)
    return;
  mkdir(filePath.substr(0, slash).c_str(), 0700);
}

Json::Value AddressEntry(const std::string& url,
                         const std::string& backupIp,
                         const LogReport& report) {
  Json::Value entry(Json::objectValue);
  entry["url"] = url;
  entry["sip"] = backupIp;
  entry["cip"] = report.clientIp;
  entry["lip"] = report.localIp;
  entry["fts"] = Json::Int64(report.timeStamp);
  entry["lts"] = Json::Int64(report.timeStamp);
  entry["cnt"] = 1;
  return entry;
}

// A summary the counting step can work on: "pridata" an array of objects
// whose "cnt" is an integer. Anything else is a document of an unexpected
// shape, which removes the stored files.
bool SummaryShapeIsKnown(const Json::Value& root) {
  if (!root.isObject() || !root.isMember("pridata"))
    return true;
  const Json::Value& entries = root["pridata"];
  if (!entries.isArray())
    return false;
  for (const Json::Value& entry : entries) {
    if (!entry.isObject())
      return false;
    if (entry.isMember("cnt") && !entry["cnt"].isInt())
      return false;
  }
  return true;
}

}  // namespace

std::string JsonToText(const Json::Value& value) {
  std::ostringstream out;
  switch (value.type()) {
    case Json::intValue:
      out << value.asLargestInt();
      break;
    case Json::uintValue:
      out << value.asLargestUInt();
      break;
    case Json::realValue:
      out << value.asDouble();
      break;
    case Json::stringValue:
      return value.asString();
    case Json::booleanValue:
      return value.asBool() ? "1" : "0";
    default:
      return std::string();
  }
  return out.str();
}

std::string LogHandle::SummaryPath() {
  return StoredPath("LogError.txt");
}

std::string LogHandle::FailLogPath() {
  return StoredPath("FailLog.txt");
}

std::string LogHandle::OffsetPath() {
  return StoredPath("LogOffset.txt");
}

int LogHandle::saveLogFile(const LogReport& report) {
  const std::string summaryPath = SummaryPath();
  const std::string failLogPath = FailLogPath();
  const std::string offsetPath = OffsetPath();
  if (summaryPath.empty())
    return 0;
  EnsureFolder(summaryPath);
  std::string hostName;
  const std::string hostUrl = GetHostUrl();
  const std::string backupUrl = GetAddrsUrl(hostName);
  ZariWrapper* engine = ZariWrapper::GetExistingInstance();
  const std::string backupIp =
      engine ? engine->Profile().GetLogServerInfo().backupIp : std::string();

  std::string text;
  std::string stored;
  if (ReadWhole(summaryPath, stored) && !stored.empty()) {
    ZLOG_INFO("File log info: %s\n", ShownText(stored));
    Json::Value root;
    if (!ParseJson(stored, root))
      root = Json::Value();
    if (!SummaryShapeIsKnown(root)) {
      ZLOG_WARN("stored log summary of an unexpected shape, removed");
      unlink(summaryPath.c_str());
      unlink(failLogPath.c_str());
      unlink(offsetPath.c_str());
      return 0;
    }
    if (root.isObject() && root.isMember("pridata") && root["pridata"].size() > 0) {
      Json::Value& entries = root["pridata"];
      Json::ArrayIndex unmatched = 0;
      for (Json::Value& entry : entries) {
        const Json::Value& view = entry;
        const std::string url = JsonToText(view["url"]);
        if (JsonToText(view["sip"]) == backupIp && JsonToText(view["cip"]) == report.clientIp &&
            JsonToText(view["lip"]) == report.localIp && (url == backupUrl || url == hostUrl)) {
          entry["cnt"] = entry["cnt"].asInt() + 1;
          entry["lts"] = Json::Int64(report.timeStamp);
        } else {
          ++unmatched;
        }
      }
      if (unmatched == entries.size()) {
        entries.append(AddressEntry(hostUrl, backupIp, report));
        entries.append(AddressEntry(backupUrl, backupIp, report));
      }
      root["ts"] = Json::Int64(report.timeStamp);
    }
    text = CompactText(root);
  }
  if (text.empty()) {
    char tid[64];
    snprintf(tid, sizeof(tid), "%s_%" PRIx64, report.nickname.c_str(),
             static_cast<uint64_t>(GetCurrentTimeMs()));
    Json::Value root(Json::objectValue);
    root["ver"] = 1;
    root["serv"] = 920;
    root["pri"] = 920;
    root["ts"] = Json::Int64(report.timeStamp);
    root["appId"] = report.appId;
    root["jwId"] = report.jwId;
    root["agent"] = report.agent + " (" + kSdkVersionText + ")";
    root["os"] = report.os;
    root["dev"] = report.device;
    root["arch"] = report.arch;
    root["ram"] = report.ram;
    root["net"] = GetNetType();
    root["cpu"] = report.cpu;
    root["mem"] = report.mem;
    root["cip"] = report.clientIp;
    root["lip"] = report.localIp;
    root["sip"] = backupIp;
    root["tid"] = std::string(tid);
    Json::Value entries(Json::arrayValue);
    entries.append(AddressEntry(hostUrl, backupIp, report));
    entries.append(AddressEntry(backupUrl, backupIp, report));
    root["pridata"] = entries;
    text = CompactText(root);
  }
  ZLOG_WARN("Final Log info: %s\n", ShownText(text));
  ReplaceWhole(summaryPath, text);

  const int64_t size = FileSize(failLogPath);
  const bool discard = size > kFailLogLimit;
  if (discard) {
    ZLOG_WARN("exceed the file limit[%d], current size[%d]", kFailLogLimit, size);
    // The offset points into the file discarded.
    unlink(offsetPath.c_str());
  }
  Json::Value record;
  if (ParseJson(report.body, record) && record.isObject() && record.isMember("pridata") &&
      record["pridata"].isObject()) {
    record["pridata"]["expired"] = "true";
    // The file is small (bounded above), so it is replaced whole with the
    // line added: an append is not enough, since a kill can cut one write
    // to a file short and leave half a line that no later append repairs. A
    // file past its bound is replaced by the new line alone, in the same
    // step, so a kill leaves the old file or the new one, never none.
    std::string lines;
    if (!discard)
      ReadWhole(failLogPath, lines);
    // Half a line left by an append of an earlier version is dropped, so the
    // new line does not join it.
    lines.resize(lines.rfind('\n') == std::string::npos ? 0 : lines.rfind('\n') + 1);
    lines += CompactText(record);
    if (!ReplaceWhole(failLogPath, lines))
      ZLOG_WARN("a stored record could not be written");
  } else {
    if (discard)
      unlink(failLogPath.c_str());
    ZLOG_WARN("Parse logReport content fail: %s\n", ShownText(report.body));
  }
  return 0;
}

void LogHandle::uploadStoredLogs() {
  std::string summaryPath = SummaryPath();
  std::string failLogPath = FailLogPath();
  std::string offsetPath = OffsetPath();
  std::string summary;
  if (ReadWhole(summaryPath, summary) && !summary.empty())
    PostLogErrData(summary, summaryPath);
  uploadFailLogFile(failLogPath, offsetPath);
}

int LogHandle::PostLogErrData(const std::string& body, std::string filePath) {
  bool stopped = false;
  const bool delivered = PostToEither(body, stopped);
  // The summary goes only once it was delivered; a failure or a stop keeps it
  // for the next time.
  if (delivered && !filePath.empty())
    unlink(filePath.c_str());
  return 0;
}

bool LogHandle::uploadFailLog(std::string& line) {
  bool stopped = false;
  return PostToEither(line, stopped);
}

void LogHandle::uploadFailLogFile(std::string& failedRecordsPath, std::string& offsetPath) {
  if (failedRecordsPath.empty())
    return;
  std::string content;
  if (!ReadWhole(failedRecordsPath, content))
    return;
  if (static_cast<int64_t>(content.size()) > kFailLogLimit) {
    unlink(failedRecordsPath.c_str());
    unlink(offsetPath.c_str());
    return;
  }
  // Resume after the lines already delivered. A stored position that is past
  // the end or not at the start of a line cannot be one this loop wrote.
  size_t position = static_cast<size_t>(ReadOffset(offsetPath));
  if (position > content.size() || (position > 0 && content[position - 1] != '\n'))
    position = 0;
  bool delivered = true;
  while (position < content.size()) {
    const size_t newline = content.find('\n', position);
    const size_t next = newline == std::string::npos ? content.size() : newline + 1;
    std::string line = content.substr(position, next - position);
    if (line.size() > 2) {
      const size_t n = line.size();
      if (line[n - 2] == '\r' || line[n - 2] == '\n')
        line.resize(n - 2);
      else if (line[n - 1] == '\r' || line[n - 1] == '\n')
        line.resize(n - 1);
      ZLOG_INFO("expired log:[%s]", ShownText(line));
      if (!uploadFailLog(line)) {
        WriteOffset(offsetPath, static_cast<int>(position));
        delivered = false;
        break;
      }
    }
    position = next;
  }
  if (delivered) {
    unlink(offsetPath.c_str());
    unlink(failedRecordsPath.c_str());
  }
}

int LogHandle::ReadOffset(const std::string& path) {
  if (path.empty())
    return 0;
  std::string content;
  if (!ReadWhole(path, content) || content.size() < 4)
    return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(content.data());
  const uint32_t raw = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                       static_cast<uint32_t>(bytes[2]) << 16 |
                       static_cast<uint32_t>(bytes[3]) << 24;
  const int32_t offset = static_cast<int32_t>(raw);
  return offset < 0 ? 0 : offset;
}

void LogHandle::WriteOffset(const std::string& path, int offset) {
  if (path.empty() || offset < 0)
    return;
  const uint32_t raw = static_cast<uint32_t>(offset);
  const char bytes[4] = {static_cast<char>(raw & 0xff), static_cast<char>((raw >> 8) & 0xff),
                         static_cast<char>((raw >> 16) & 0xff),
                         static_cast<char>((raw >> 24) & 0xff)};
  ReplaceWhole(path, std::string(bytes, sizeof(bytes)));
}

}  // namespace jw_chat
