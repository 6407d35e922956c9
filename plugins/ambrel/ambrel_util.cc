/*
 * Turns failures of digests, file reads, JSON lookups and path checks into an empty string or
 * false, so callers must test the result. The file and JSON readers assign *out only on success,
 * so a default already placed there survives a failure. The path checks normalise both sides first
 * and then compare them component by component. The removal helpers drop their errors; a caller
 * that depends on the removal has to look again with PathExists. No function here keeps state
 * between calls.
 */
#include "plugins/ambrel/ambrel_util.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/base/form_encode.h"
#include "platform/base/md5.h"
#include "platform/base/whole_file.h"

namespace fs = std::filesystem;

namespace ems {

std::string Md5OfText(const std::string& text) {
  if (text.empty())
    return std::string();
  return platform::base::Md5Hex(text);
}

// An empty file yields the digest of zero bytes, unlike Md5OfText, which answers "" for empty
// text.
std::string Md5OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::string();
  std::error_code error;
  // Taken before reading and compared with the bytes digested, so a file that shrinks or grows
  // meanwhile gives "" and not the digest of a partial state.
  uintmax_t expected = fs::file_size(path, error);
  if (error)
    return std::string();
  platform::base::Md5Builder builder;
  char block[8192];
  uintmax_t digested = 0;
  while (in) {
    in.read(block, sizeof(block));
    // The last read fails at end of file yet still delivers bytes: 10000 bytes arrive as 8192 and
    // then 1808, so the count decides, not the stream state.
    std::streamsize got = in.gcount();
    if (got <= 0)
      break;
    builder.Update(block, static_cast<size_t>(got));
    digested += static_cast<uintmax_t>(got);
  }
  if (in.bad() || digested != expected)
    return std::string();
  return platform::base::Md5DigestToHex(builder.Finish());
}

std::string ToUpper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  // An empty delimiter would match at the same position forever, so the text comes back as one
  // piece.
  if (text.empty() || delimiter.empty())
    return text.empty() ? pieces : std::vector<std::string>{text};
  // The added delimiter ends the last piece too, so the loop needs no special case: "1.2" becomes
  // "1.2." and gives "1" and "2".
  std::string whole = text + delimiter;
  size_t start = 0;
  size_t found;
  while ((found = whole.find(delimiter, start)) != std::string::npos) {
    pieces.push_back(whole.substr(start, found - start));
    start = found + delimiter.size();
  }
  return pieces;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& by) {
  if (what.empty())
    return text;
  size_t at = 0;
  while ((at = text.find(what, at)) != std::string::npos) {
    text.replace(at, what.size(), by);
    // Steps over the inserted text; replacing "a" by "aa" would otherwise find its own output
    // without end.
    at += by.size();
  }
  return text;
}

std::string IntToString(int value) {
  return std::to_string(value);
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::string text;
  if (!platform::base::ReadWholeFile(path, &text))
    return false;
  *out = std::move(text);
  return true;
}

bool MatchWhole(const std::string& text, const std::regex& pattern) {
  return std::regex_match(text, pattern);
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::Value value;
  if (!platform::base::ParseJson(text, &value))
    return false;
  *out = std::move(value);
  return true;
}

bool ParseJsonObject(const std::string& text, Json::Value* out) {
  Json::Value value;
  if (!platform::base::ParseJsonObject(text, &value))
    return false;
  *out = std::move(value);
  return true;
}

std::string StyledJson(const Json::Value& value) {
  return Json::StyledWriter().write(value);
}

bool GetString(const Json::Value& object, const char* key, std::string* out) {
  // The type is tested first because isMember accepts only an object or null; an array or a number
  // must not reach it.
  if (!object.isObject() || !object.isMember(key) || !object[key].isString())
    return false;
  *out = object[key].asString();
  return true;
}

bool GetInt(const Json::Value& object, const char* key, int* out) {
  if (!object.isObject() || !object.isMember(key))
    return false;
  const Json::Value& value = object[key];
  // isInt also refuses numbers outside the 32-bit range, but accepts a real without a fraction,
  // such as 3.0.
  if (!value.isInt() || value.isBool())
    return false;
  *out = value.asInt();
  return true;
}

std::string FormEncode(const std::string& value) {
  return platform::base::FormEncode(value, "-._~");
}

bool IsIdentifier(const std::string& text) {
  if (text.empty() || text == "." || text == "..")
    return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
      return false;
  }
  return true;
}

bool IsSingleFileName(const std::string& text) {
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of("/\\") == std::string::npos;
}

namespace {

// Whether |inner| equals |outer| or lies below it, comparing whole components.
bool IsInside(const fs::path& outer, const fs::path& inner, bool allow_equal) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty())
      continue;  // trailing separator of the root
    if (i == inner.end() || *o != *i)
      return false;
  }
  // Skips empty trailing components, so "/a/" counts as equal to "/a" and not as below it.
  while (i != inner.end() && i->empty())
    ++i;
  return allow_equal || i != inner.end();
}

// Links are resolved in the part that exists and the rest is normalised as text, so the target may
// be absent. An empty result means failure, and callers refuse it.
fs::path Normalised(const fs::path& path) {
  std::error_code error;
  fs::path result = fs::weakly_canonical(path, error);
  if (error)
    return fs::path();
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return fs::path(text);
}

}  // namespace

std::string ResolveInside(const std::string& root,
                          const std::string& relative,
                          bool allow_root) {
  // Joining an absolute path would discard the root, and a NUL would cut the name short in system
  // calls.
  if (root.empty() || (!relative.empty() && relative[0] == '/') ||
      relative.find('\0') != std::string::npos)
    return std::string();
  fs::path base = Normalised(root);
  if (base.empty())
    return std::string();
  // With root /data, "a/../b" gives /data/b and passes, while "a/../../x" gives /x and is refused.
  // An empty |relative| gives the root itself.
  fs::path joined = Normalised(fs::path(root) / relative);
  if (joined.empty() || !IsInside(base, joined, allow_root))
    return std::string();
  return joined.string();
}

bool IsStrictlyBelow(const std::string& root, const std::string& path) {
  // A relative path would depend on the process's current folder.
  if (path.empty() || path[0] != '/')
    return false;
  fs::path base = Normalised(root);
  fs::path target = Normalised(path);
  return !base.empty() && !target.empty() && IsInside(base, target, false);
}


bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

void ClearOld(const std::string& path, bool remove) {
  // With |path| absent its .old copy is kept, as it may be the only one left.
  if (!PathExists(path))
    return;
  std::error_code error;
  std::filesystem::remove_all(path + ".old", error);
  if (remove)
    std::filesystem::remove_all(path, error);
}

void EmptyFolder(const std::string& folder) {
  std::error_code error;
  // Names are collected first, because changing a folder during iteration leaves it unspecified
  // which entries are still visited.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    left.push_back(entry.path().string());
  for (const std::string& path : left)
    std::filesystem::remove_all(path, error);
}

}  // namespace ems
