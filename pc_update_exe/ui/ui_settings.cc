/*
 * Keeps one process-wide settings object that holds the window language and a key-to-text map.
 * Init creates it, reads the language from app.json and then the texts, because the language
 * decides which section of UI.json is loaded; GetText then answers from the map. g_instance_mutex
 * guards the pointer and mutex_ the language and texts, taken in that order.
 */
#include "pc_update_exe/ui/ui_settings.h"

#include <json/value.h>

#include "pc_update_exe/app/json_file.h"
#include "pc_update_exe/app/main_application.h"
#include "pc_update_exe/util/updater_log.h"

namespace ui {
namespace {

std::mutex g_instance_mutex;
UISettings* g_instance = nullptr;

std::string ProgramFolder() {
  return app::MainApplication::GetInstance()->program_folder_ + "/";
}

// asString throws on an array or object, so those become an empty text; 5 becomes "5" and true
// becomes "true".
std::string ValueText(const Json::Value& value) {
  if (value.isString() || value.isNumeric() || value.isBool())
    return value.asString();
  return std::string();
}

}  // namespace

UISettings* UISettings::instance_locked() {
  return g_instance;
}

bool UISettings::Init() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  if (g_instance == nullptr) {
    g_instance = new UISettings();
    if (!g_instance->LoadLanguage())
      return false;
  }
  g_instance->LoadTexts();
  return true;
}

void UISettings::ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  delete g_instance;
  g_instance = nullptr;
}

std::string UISettings::GetText(const std::string& key) {
  // Held to the end, so ResetForTesting cannot delete the object while its texts are read.
  std::lock_guard<std::mutex> lock(g_instance_mutex);
  UISettings* settings = instance_locked();
  if (settings == nullptr)
    return std::string();
  std::string chosen = key;
  if (key == "kProgressTip" && !app::MainApplication::GetInstance()->is_student_)
    chosen = "kProgressTipSK";
  std::lock_guard<std::mutex> texts_lock(settings->mutex_);
  // The plain key must exist even when the replacement is looked up: without the student skin
  // "kProgressTip" needs both entries, or the text is empty.
  if (settings->texts_.find(key) == settings->texts_.end())
    return std::string();
  auto found = settings->texts_.find(chosen);
  return found == settings->texts_.end() ? std::string() : found->second;
}

bool UISettings::LoadLanguage() {
  Json::Value root;
  if (ReadJsonObjectFile(ProgramFolder() + "app.json", &root) != JsonFileResult::kOk)
    return false;
  std::string language = root.isMember("language") && root["language"].isString()
                             ? root["language"].asString()
                             : std::string("ch");
  std::lock_guard<std::mutex> lock(mutex_);
  language_ = language;
  return true;
}

void UISettings::LoadTexts() {
  std::string path = ProgramFolder() + "UI.json";
  UpdaterLog(kLogInfo, "ui file path=" + path);
  Json::Value root;
  if (ReadJsonObjectFile(path, &root) != JsonFileResult::kOk)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  const Json::Value& section = root[language_ == "en" ? "update_en" : "update_ch"];
  if (!section.isObject())
    return;
  // Merges into the map: a loaded name is overwritten, and a name gone from the file keeps its
  // earlier text.
  for (const std::string& name : section.getMemberNames())
    texts_[name] = ValueText(section[name]);
}

std::string UISettings::language() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return language_;
}

}  // namespace ui
