/*
 * Runs the echo plug-in inside the benchmark process through the real extension host.
 * InProcessEcho copies the library into a temporary extension tree, points LOCALAPPDATA there and
 * has the host load it. Callers then use |host| and wait for answers on a CountingCallback.
 */
#ifndef SRC_EXTENSION_BENCHMARKS_IN_PROCESS_ECHO_H_
#define SRC_EXTENSION_BENCHMARKS_IN_PROCESS_ECHO_H_

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "src/extension/host/extension_manager_impl_win.h"
#include "testing/support/temp_folder.h"

namespace zarn_benchmarks {

// Counts answers and lets the caller wait for the next one.
class CountingCallback : public zarn::extension::IExtensionMethodCallback {
 public:
  void OnFailed(int, const char*, int) override { Arrive(); }
  void OnSucceed(const char*, int) override { Arrive(); }
  // |count| is a total since construction, so answers that came before the wait are included.
  // There is no timeout.
  void WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return answers_ >= count; });
  }
  int answers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_;
  }

 private:
  void Arrive() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++answers_;
    }
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  int answers_ = 0;
};

class NullEvents : public zarn::extension::IExtensionEventNotify {
 public:
  void OnEvent(const char*, int, const char*, int) override {}
};

// The echo plug-in (the library at |echo_path|) loaded by the browser
// process's own host, as a page's call reaches a plug-in without a child.
struct InProcessEcho {
  explicit InProcessEcho(const char* echo_path) {
    // An instance that is never deleted runs no member destructors, so removal is registered for
    // process exit.
    zarn_testing::RemoveAtExit(folder);
    std::ifstream file(echo_path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // The bench, echo and 1.0 parts must match the names given to the host and to InitExtension
    // below.
    std::string relative = "zarnclient/tarvolesk/extensions/bench/echo/1.0";
    library = folder.WriteFile(relative + "/libEchoExtension.so", bytes.str());
    folder.WriteFile(relative + "/manifest.json", "{\"dll_name\":\"libEchoExtension.so\"}");
    host = new Corvane::ExtensionManagerImplWin("bench");
    CountingCallback load;
    host->InitExtension("echo", "1.0", false, &load, &events);
  }
  ~InProcessEcho() {
    CountingCallback unload;
    host->UnLoadExtension("echo", &unload);
  }
  zarn_testing::TempFolder folder;
  // Declared after |folder|, whose path it reads while being constructed.
  zarn_testing::ScopedEnv env{"LOCALAPPDATA", folder.path().c_str()};
  // Declared before |host|, which holds its address, so it is destroyed after the host reference
  // is released.
  NullEvents events;
  std::string library;
  platform::cef::RefPtr<Corvane::ExtensionManagerImplWin> host;
};

}  // namespace zarn_benchmarks

#endif  // SRC_EXTENSION_BENCHMARKS_IN_PROCESS_ECHO_H_
