// The language and the UI texts of the updater's windows: the language from
// app.json, the texts from UI.json beside the program ("update_en" for the
// language "en", "update_ch" for every other).
#ifndef PC_UPDATE_EXE_UI_UI_SETTINGS_H_
#define PC_UPDATE_EXE_UI_UI_SETTINGS_H_

#include <map>
#include <mutex>
#include <string>

namespace ui {

class UISettings {
 public:
  // Once per process at start-up; later calls load the texts again. false
  // when app.json could not give a language (no texts are loaded then).
  static bool Init();
  // The text of |key|, empty when there is none. "kProgressTip" is the
  // teacher skin's "kProgressTipSK" when the student skin is off.
  static std::string GetText(const std::string& key);
  // Forgets the process's settings, so a test can run Init again from the
  // start.
  static void ResetForTesting();

  bool LoadLanguage();
  void LoadTexts();
  std::string language() const;

 private:
  static UISettings* instance_locked();

  mutable std::mutex mutex_;
  std::string language_;
  std::map<std::string, std::string> texts_;
};

}  // namespace ui

#endif  // PC_UPDATE_EXE_UI_UI_SETTINGS_H_
