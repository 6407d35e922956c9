#ifndef TESTING_INSTALLER_ENGINE_INSTALLER_ENGINE_H_
#define TESTING_INSTALLER_ENGINE_INSTALLER_ENGINE_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/installer/installer_plugin_api.h"

namespace platform {
namespace os {
class DynamicLibrary;
}
}  // namespace platform

namespace zarn_testing {

// Stands in for the installer engine: loads plug-in modules, keeps the string stack and the
// variables, calls exports by name one at a time on its window or install thread, records the
// unload callbacks plug-ins register, unloads a module that registered none after each call,
// and at End() sends the unload messages and unloads everything.
class InstallerEngine {
 public:
  enum class Thread { kWindow, kInstall };

  explicit InstallerEngine(int string_size = 1024);
  ~InstallerEngine();  // End()
  InstallerEngine(const InstallerEngine&) = delete;
  InstallerEngine& operator=(const InstallerEngine&) = delete;

  // 1 to 8192; applies to later pushes and calls. False for other values.
  bool set_string_size(int string_size);
  int string_size() const { return string_size_; }
  // Keeps modules loaded after calls that registered no callback.
  void set_keep_modules_loaded(bool keep) { keep_loaded_ = keep; }
  // Calls pass a null stacktop (no stack at all) while set.
  void set_no_stack(bool no_stack) { no_stack_ = no_stack; }

  // Calls `export_name` of the module at `path`, loading it first when it is not loaded.
  // 0, ENOENT when the module or the export cannot be found.
  int Call(const std::string& path, const std::string& export_name, Thread thread = Thread::kInstall);

  void Push(const std::string& utf8);
  // Pushes raw UTF-16 units (the whole text area may be filled, surrogates may be unpaired).
  void PushUnits(const std::u16string& units);
  bool Pop(std::string* utf8);
  bool PopUnits(std::u16string* units);
  size_t Depth() const;
  // Every entry is linked, NUL-terminated within its text area, and the stack ends.
  bool StackWellFormed() const;

  bool IsLoaded(const std::string& path) const;
  // Distinct callbacks the module registered (each is kept once however often it registers).
  size_t CallbackCount(const std::string& path) const;
  // The module handle the module's callbacks were registered with; null when none.
  void* RegisteredHandle(const std::string& path) const;

  // Sends NSPIM_GUIUNLOAD, then NSPIM_UNLOAD to every registered callback (on the install
  // thread), then unloads every module. Idempotent.
  void End();

 private:
  struct Module;
  class Worker;

  static int RegisterCallback(void* module_handle, platform::installer::PluginCallback callback);
  void RunOn(Thread thread, const std::function<void()>& task);
  void UnloadLocked(const std::string& path);

  int string_size_;
  bool keep_loaded_ = false;
  bool no_stack_ = false;
  platform::installer::StackEntry* top_ = nullptr;
  std::u16string variables_;
  platform::installer::ExtraParameters extra_{};
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<Module>> modules_;
  std::unique_ptr<Worker> window_thread_;
  std::unique_ptr<Worker> install_thread_;
  bool ended_ = false;
};

}  // namespace zarn_testing

#endif  // TESTING_INSTALLER_ENGINE_INSTALLER_ENGINE_H_
