// Free-standing helpers of the default plug-in: digests, text operations,
// defensive JSON reading and the path checks that keep page input inside its
// folder.
#ifndef PLUGINS_AMBREL_AMBREL_UTIL_H_
#define PLUGINS_AMBREL_AMBREL_UTIL_H_

#include <json/json.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/os/url_opener.h"

namespace ems {

// 32 lower-case hexadecimal digits; "" for an empty text.
std::string Md5OfText(const std::string& text);
// 32 lower-case hexadecimal digits; "" when the file cannot be opened or read
// completely (a short read is a failure, never a crash).
std::string Md5OfFile(const std::string& path);
std::string ToUpper(std::string text);
// Pieces between the delimiters of text + delimiter: "1.2." gives three
// pieces, the last empty; "" gives none.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);
std::string ReplaceAll(std::string text, const std::string& what, const std::string& by);
std::string IntToString(int value);
// The whole file's bytes; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);
// A full match of the pattern against the whole text.
bool MatchWhole(const std::string& text, const std::regex& pattern);

// Parses an object; false for anything else (never throws).
bool ParseJsonObject(const std::string& text, Json::Value* out);
bool ParseJson(const std::string& text, Json::Value* out);
// Indented form with a final newline, as every engine answer is written.
std::string StyledJson(const Json::Value& value);
// A member that is a string / a 32-bit integer / an object; false otherwise.
bool GetString(const Json::Value& object, const char* key, std::string* out);
bool GetInt(const Json::Value& object, const char* key, int* out);

// Percent-encoding of a form value (RFC 3986's unreserved bytes stay).
std::string FormEncode(const std::string& value);

// [A-Za-z0-9._-]+ and not "." or "..": extension ids, versions, module names.
bool IsIdentifier(const std::string& text);
// Not empty, no '/' or '\\', not "." or "..".
bool IsSingleFileName(const std::string& text);
// The normalised form of root / relative when it stays inside |root| (or is
// root itself when |allow_root|); "" otherwise. An absolute |relative| is
// refused.
std::string ResolveInside(const std::string& root, const std::string& relative, bool allow_root);
// True when |path| normalised lies strictly below |root|.
bool IsStrictlyBelow(const std::string& root, const std::string& path);

// Whether anything, a dangling link included, stands at |path|.
bool PathExists(const std::string& path);
// Removes |path|.old, and |path| itself when |remove|; nothing when |path| is
// absent.
void ClearOld(const std::string& path, bool remove);

// Removes everything inside |folder| (the folder stays): for a staging folder at a moment when
// only a killed process can have left something there.
void EmptyFolder(const std::string& folder);

// http or https URL with a host and no control characters or blanks.
using platform::os::IsOpenableWebUrl;

}  // namespace ems

#endif  // PLUGINS_AMBREL_AMBREL_UTIL_H_
