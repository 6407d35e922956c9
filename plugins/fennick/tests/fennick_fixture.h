// The tool plug-in's extension object from fennick_core over FakeExtensionHost's
// delegates, with a temp program folder (app.json), temp LOCALAPPDATA, desktop
// and TMPDIR, names resolved by a table and echoes answered by a UDP peer on
// 127.0.0.1.
#ifndef PLUGINS_FENNICK_TESTS_FENNICK_FIXTURE_H_
#define PLUGINS_FENNICK_TESTS_FENNICK_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/value.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugins/fennick/extension_impl.h"
#include "testing/support/fake_extension_host.h"
#include "testing/support/temp_folder.h"

namespace fennick_test {

// A UDP echo peer on 127.0.0.1, scripted to answer, drop or hold each echo.
class UdpEchoPeer {
 public:
  enum class Mode { kAnswer, kDrop };
  UdpEchoPeer();
  ~UdpEchoPeer();
  void set_mode(Mode mode) { mode_ = mode; }
  uint16_t port() const { return port_; }
  int received() const { return received_.load(); }
  // Holds every echo until Release; held echoes count as received.
  void Hold();
  // Holds the |n|-th echo (counted from 1) and every later one until Release.
  void HoldAt(int n) { hold_at_ = n; }
  void Release();
  // Waits until |count| echoes have arrived.
  bool WaitForEchoes(int count, std::chrono::milliseconds bound = std::chrono::seconds(10));

 private:
  void Run();
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<Mode> mode_{Mode::kAnswer};
  std::atomic<int> received_{0};
  std::atomic<int> hold_at_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::thread thread_;
};

class FennickTest : public ::testing::Test {
 protected:
  FennickTest();
  ~FennickTest() override;

  // app.json: the given members over the fixture's (short timings, services on
  // loopback when the servers run).
  void WriteAppJson(const Json::Value& extra = Json::Value(Json::objectValue));
  void Start();
  void Stop();

  std::shared_ptr<zarn_testing::RecordingMethodCallback> CallAsync(const std::string& method,
                                                                   const std::string& params);
  // One call; waits for its first answer.
  zarn_testing::RecordedAnswer Call(const std::string& method,
                                    const std::string& params,
                                    std::chrono::milliseconds bound = std::chrono::seconds(10));
  static Json::Value Parse(const std::string& text);
  // Events named |name|, in arrival order, data parsed.
  std::vector<Json::Value> Events(const std::string& name);
  bool WaitForEvents(const std::string& name,
                     size_t count,
                     std::chrono::milliseconds bound = std::chrono::seconds(15));
  std::vector<std::string> LogLines();
  bool Logged(const std::string& text);

  // Host names the measurements resolve; anything else does not resolve.
  static void MapHost(const std::string& host, const std::string& address);
  // Lookups of |host| so far.
  static int ResolveCount(const std::string& host);

  zarn_testing::TempFolder program_;
  zarn_testing::TempFolder data_;
  zarn_testing::TempFolder home_;
  zarn_testing::ScopedEnvironment environment_;
  zarn_testing::FakeExtensionHost host_;
  std::unique_ptr<fennick::ExtensionImpl> extension_;
  UdpEchoPeer peer_;
  bool started_ = false;
  std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> calls_;
  std::mutex calls_mutex_;
};

}  // namespace fennick_test

#endif  // PLUGINS_FENNICK_TESTS_FENNICK_FIXTURE_H_
