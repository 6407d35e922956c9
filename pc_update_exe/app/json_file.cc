/*
 * Joins the platform's file and JSON helpers with member reads that check kinds first.
 * ReadJsonObjectFile tells an absent file from an unusable one, so callers can report the two
 * differently. The member reads test the object and then the member before converting, because
 * JsonCpp throws on a wrong kind.
 */
#include "pc_update_exe/app/json_file.h"

#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "platform/os/atomic_file.h"
#include "platform/os/folders.h"

// stat follows links, so a link to a regular file counts, while a folder or device does not.
bool FileExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
  std::string text;
  platform::base::ReadWholeFile(path, &text);
  return text;
}

bool ParseJsonObject(const std::string& text, Json::Value* root) {
  // Parsing into a local value leaves *root untouched when the text is refused.
  Json::Value value;
  if (!platform::base::ParseJsonObject(text, &value))
    return false;
  *root = std::move(value);
  return true;
}

JsonFileResult ReadJsonObjectFile(const std::string& path, Json::Value* root) {
  // A folder at this path counts as missing, not as invalid.
  if (!FileExists(path))
    return JsonFileResult::kMissing;
  std::string text;
  if (!platform::base::ReadWholeFile(path, &text))
    return JsonFileResult::kInvalid;
  return ParseJsonObject(text, root) ? JsonFileResult::kOk : JsonFileResult::kInvalid;
}

std::string JsonText(const Json::Value& object, const char* name) {
  if (!object.isObject())
    return std::string();
  // Looking up an absent name in a const object gives null and adds nothing.
  const Json::Value& member = object[name];
  return member.isString() ? member.asString() : std::string();
}

bool JsonBool(const Json::Value& object, const char* name, bool fallback) {
  if (!object.isObject())
    return fallback;
  const Json::Value& member = object[name];
  return member.isBool() ? member.asBool() : fallback;
}

int64_t JsonInt(const Json::Value& object, const char* name, int64_t fallback) {
  if (!object.isObject())
    return fallback;
  const Json::Value& member = object[name];
  // asInt64 throws on an integral value beyond int64_t.
  return member.isInt64() ? member.asInt64() : fallback;
}

bool WriteJsonFileAtomically(const std::string& path, const Json::Value& root) {
  size_t slash = path.rfind('/');
  // "a/b.json" creates "a"; a bare "b.json" or "/b.json" has no folder to create.
  if (slash != std::string::npos && slash > 0 &&
      platform::os::CreateFolders(path.substr(0, slash), 0755) != 0)
    return false;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return platform::os::WriteFileAtomically(path, Json::writeString(builder, root) + "\n") == 0;
}
