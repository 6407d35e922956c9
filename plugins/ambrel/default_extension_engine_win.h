#ifndef PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_WIN_H_
#define PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_WIN_H_

#include <memory>
#include <string>
#include <vector>

#include "plugins/ambrel/default_extension_engine.h"

namespace ems {

// The engine's operating-system work on this platform.
class DefaultExtensionEngineWin : public DefaultExtensionEngine {
 public:
  struct PlatformOptions {
    std::string program_folder;  // folder of /proc/self/exe when empty
    std::string plugin_folder;   // folder of the loaded plug-in when empty
  };

  DefaultExtensionEngineWin(Options options, PlatformOptions platform);
  ~DefaultExtensionEngineWin() override;

  int UnInitialize() override;

  void UploadLogFile(const std::string& params, Callback* callback) override;
  void OpenUrl(const std::string& params, Callback* callback) override;
  std::string GetExeDir() override;
  int get_dll_path(std::string* out) override;
  void ListDir(const std::string& folder, std::vector<FindRecord>* out) override;
  int delete_dir(const std::string& path) override;
  int delete_file(const std::string& path) override;
  bool Restart() override;

 private:
  PlatformOptions platform_;
};

// The plug-in's one engine.
std::unique_ptr<DefaultExtensionEngineWin> CreateDefaultEngine();

}  // namespace ems

#endif  // PLUGINS_AMBREL_DEFAULT_EXTENSION_ENGINE_WIN_H_
