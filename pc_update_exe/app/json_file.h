// Reading the updater's JSON files. Escapes decode to UTF-8 (the updater's
// text is UTF-8 throughout), and nothing here throws.
#ifndef PC_UPDATE_EXE_APP_JSON_FILE_H_
#define PC_UPDATE_EXE_APP_JSON_FILE_H_

#include <json/value.h>

#include <string>

enum class JsonFileResult {
  kOk,
  kMissing,
  kInvalid,  // unreadable, not JSON, or not an object
};

JsonFileResult ReadJsonObjectFile(const std::string& path, Json::Value* root);
// Parses |text|; false unless it is a JSON object.
bool ParseJsonObject(const std::string& text, Json::Value* root);

// Defensive member reads: a member of another kind counts as missing.
std::string JsonText(const Json::Value& object, const char* name);
bool JsonBool(const Json::Value& object, const char* name, bool fallback);
int64_t JsonInt(const Json::Value& object, const char* name, int64_t fallback);

// Writes |root| indented with sorted keys to a temporary file beside |path|
// and renames it over |path|, creating the folder. false on failure.
bool WriteJsonFileAtomically(const std::string& path, const Json::Value& root);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
std::string ReadWholeFile(const std::string& path);

#endif  // PC_UPDATE_EXE_APP_JSON_FILE_H_
