// The read-only view of config.json, the file beside the plug-in's module:
// default capture sizes and rates, identity values and paths. Every getter
// answers the file's value or its built-in default; a missing file, a text
// that is not JSON, a missing key or a value of the wrong type all give the
// default.
#ifndef PLUGINS_LUMETH_MEDIA_CONFIG_H_
#define PLUGINS_LUMETH_MEDIA_CONFIG_H_

#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

namespace lumeth {

class MediaConfig {
 public:
  // The one process-wide configuration.
  static MediaConfig& Instance();

  // Reads "config.json" in |folder| (ending in "/") whole and parses it; the
  // text read is returned ("" when the file cannot be read).
  std::string ReadConfigFile(const std::string& folder);
  // The same in the folder of the plug-in's own module.
  std::string ReadConfigFile();

  int cameraCapWidth() const { return Int("cameraCapWidth", 300); }
  int cameraCapHeight() const { return Int("cameraCapHeight", 300); }
  int cameraCapFps() const { return Int("cameraCapFps", 15); }
  int cameraWidth() const { return Int("cameraWidth", 300); }
  int cameraHeight() const { return Int("cameraHeight", 300); }
  int cameraFps() const { return Int("cameraFps", 15); }
  int cameraBitrate() const { return Int("cameraBitrate", 512000); }
  int screenWidth() const { return Int("screenWidth", 300); }
  int screenHeight() const { return Int("screenHeight", 300); }
  int screenFps() const { return Int("screenFps", 15); }
  int screenBitrate() const { return Int("screenBitrate", 512000); }
  std::string appId() const;
  std::string confId() const { return Text("confId", ""); }
  std::string userId() const { return Text("userId", ""); }
  std::string userName() const { return Text("userName", ""); }
  std::string reportSrvUrl() const;
  int sampleRate() const { return Int("sampleRate", 16000); }
  int channelNum() const { return Int("channelNum", -1); }
  int delayShiftTime() const { return Int("delayShiftTime", -1); }
  std::string logPath() const { return Text("logPath", ""); }
  std::string version() const { return Text("version", ""); }

 private:
  // An integral value that fits 32 bits (20.0 included), else |fallback|.
  int Int(const char* key, int fallback) const;
  std::string Text(const char* key, const std::string& fallback) const;
  // The parsed file, or null while it is not valid.
  std::shared_ptr<const Json::Value> Snapshot() const;

  mutable std::mutex mutex_;
  // Replaced whole by each read, so a getter on another thread sees either
  // the old or the new configuration.
  std::shared_ptr<const Json::Value> value_;
};

}  // namespace lumeth

#endif  // PLUGINS_LUMETH_MEDIA_CONFIG_H_
