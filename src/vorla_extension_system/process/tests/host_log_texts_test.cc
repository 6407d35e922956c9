// The same steps through the browser process's host and the child's host
// write each host's own log lines.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/extension/common/extension_log.h"
#include "src/extension/host/extension_manager_impl_win.h"
#include "src/vorla_extension_system/process/vorla_extension_manager_impl_win.h"
#include "testing/support/recording_callbacks.h"
#include "testing/support/temp_folder.h"

namespace vorla_extension {
namespace {

using platform::cef::RefPtr;

// Records what is logged while it is alive. The observer and Has both take the mutex, so a line
// logged on another thread cannot change the vector while Has walks it.
class LogLines {
 public:
  LogLines() {
    // The observer keeps a raw this, so it must not outlive the object; the destructor unsets it
    // before the members go. Only one LogLines should exist at a time, since the destructor clears
    // the observer whoever set it.
    Corvane::extension_log::SetObserverForTesting([this](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(text);
    });
  }
  ~LogLines() { Corvane::extension_log::SetObserverForTesting(nullptr); }
  // Compares whole lines, including the newline that ends a JSON result, and tells neither order
  // nor how often a line was written.
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& written : lines_) {
      if (written == line)
        return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct HostCase {
  const char* name;
  // Returns a bare new object; the caller must put it into a RefPtr at once. The child's host is
  // returned as the browser's type, so the steps below run unchanged on both.
  std::function<Corvane::ExtensionManagerImplWin*()> make;
  // Each line with "<folder>" for the missing version's folder and
  // "<answer>" for the id answer true.
  std::vector<std::string> lines;
};

// Runs one sequence on each host: a load that fails, one that succeeds, a status query, a call to
// an unknown id and two unloads. The codes expected are the same for both; only the log lines
// differ.
TEST(HostLogTexts, EachHostWritesItsOwnLines) {
  const std::string ok = "{\n\t\"echo\" : true\n}\n";
  const std::string failed = "{\n\t\"echo\" : false\n}\n";
  const std::string status = "{\n\t\"echo\" : \"1.0.0\"\n}\n";
  const std::string nope = "{\n\t\"nope\" : false\n}\n";
  // In both CallMethod lines the method name M stands directly against the neighbouring text, as
  // in "Mresult: "; the missing space is part of what is expected.
  const HostCase cases[] = {
      {"browser process",
       [] { return new Corvane::ExtensionManagerImplWin("edu"); },
       {"[ExtensionManagerImpl::InitExtension] [load]Load Extension End, result: " + failed,
        "[ExtensionManagerImpl::InitExtension] [load]Load Extension End, result: " + ok,
        "[ExtensionManagerImpl::GetExtensionStatus] GetExtensionStatus result: " + status,
        "[ExtensionManagerImpl::CallMethod] CallMethod result: M" + nope,
        "[ExtensionManagerImplWin::DestroyDynamicLib] Uninit extension id = echo",
        "[ExtensionManagerImplWin::DestroyDynamicLib] Uninit extension result = 0,extension = echo",
        "[ExtensionManagerImplWin::DestroyDynamicLib] Uninit extension FreeLibrary = echo",
        "[ExtensionManagerImplWin::DestroyDynamicLib] delete extension id = echo",
        "[ExtensionManagerImplWin::DestroyDynamicLib] Uninit extension failed: doesn't exist "
        "extension id = echo"}},
      {"extension child",
       [] { return new VorlaExtensionManagerImplWin("edu", nullptr); },
       {"[VorlaExtensionManagerBase::Load] [load] loading: echo",
        "[VorlaExtensionManagerBase::Load] [load] Load Failed: extension dir does not exist: "
        "<folder>",
        "[VorlaExtensionManagerBase::Load] [load] Load Extension End, result: " + failed,
        "[VorlaExtensionManagerImplWin::LoadExtension] [load] extension_instance call Init(), "
        "extension_id: echo",
        "[VorlaExtensionManagerBase::Load] [load] Load Extension End, result: " + ok,
        "[VorlaExtensionManagerBase::GetExtensionStatus] result: " + status,
        "[VorlaExtensionManagerBase::CallMethod] Mresult: " + nope,
        "[VorlaExtensionManagerImplWin::DestroyDynamicLib] Uninit extension id = echo",
        "[VorlaExtensionManagerImplWin::DestroyDynamicLib] Uninit extension result = 0, "
        "extension = echo",
        "[VorlaExtensionManagerImplWin::DestroyDynamicLib] Uninit extension FreeLibrary = echo",
        "[VorlaExtensionManagerImplWin::DestroyDynamicLib] delete extension id = echo",
        "[VorlaExtensionManagerImplWin::DestroyDynamicLib] Uninit extension failed: doesn't "
        "exist extension id = echo"}},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::zarn_testing::TempFolder folder;
    ::zarn_testing::ScopedEnv env("LOCALAPPDATA", folder.path().c_str());
    // The path under LOCALAPPDATA where the hosts look: "edu" is the name given to their
    // constructors, then come the extension id and the version.
    const std::string versions = "zarnclient/tarvolesk/extensions/edu/echo/";
    folder.WriteFile(versions + "1.0.0/manifest.json", "{\"dll_name\":\"libEchoExtension.so\"}");
    std::ifstream in(ECHO_EXTENSION_PATH, std::ios::binary);
    // The output stream is a temporary, closed at the end of this statement, so the library is
    // fully written before a host loads it.
    std::ofstream(folder.Path(versions + "1.0.0/libEchoExtension.so"), std::ios::binary)
        << in.rdbuf();
    // Declared before the host and so destroyed after it: lines written while the host is built or
    // released are still observed.
    LogLines log;
    RefPtr<Corvane::ExtensionManagerImplWin> host(c.make());
    ::zarn_testing::RecordingEventNotify events;
    ::zarn_testing::RecordingMethodCallback missing, load, state, call, unload, unload_again;
    // No 9.9.9 folder was written, so this load fails with 1003 and gives the lines with "echo" :
    // false.
    host->InitExtension("echo", "9.9.9", false, &missing, &events);
    host->InitExtension("echo", "1.0.0", false, &load, &events);
    // The status and unload lines need a loaded echo, so a failed load ends the test here.
    ASSERT_TRUE(load.First().success);
    host->GetExtensionStatus("echo", &state);
    host->CallMethod("nope", "M", 1, "{}", 2, &call);
    host->UnLoadExtension("echo", &unload);
    // Echo is already gone, which brings out the "doesn't exist" line.
    host->UnLoadExtension("echo", &unload_again);
    EXPECT_EQ(1003, missing.First().code);
    EXPECT_EQ(1006, call.First().code);
    // Copied by value because the placeholder, 8 characters long, is replaced by this run's
    // temporary path.
    for (std::string line : c.lines) {
      const size_t at = line.find("<folder>");
      if (at != std::string::npos)
        line.replace(at, 8, folder.Path(versions + "9.9.9"));
      EXPECT_TRUE(log.Has(line)) << line;
    }
  }
}

}  // namespace
}  // namespace vorla_extension
