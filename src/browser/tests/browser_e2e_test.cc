// The client end to end: zarnclient in real Qt WebEngine under Xvfb, a page
// that uses EM on the echo plug-in and closes its own window, every wait bounded.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPage[] = R"HTML(<!DOCTYPE html><html><body><script>
function note(text) { EM.RemoverListener('seen:' + text, -1, function() {}); }
function call(start) { return new Promise(function(resolve) { start(function(code, data) {
  resolve(code + ' ' + String(data).replace(/\s+/g, '')); }); }); }
async function run() {
  var events = 0;
  EM.AddListener('echo', function(event, data) { if (event !== 0) ++events; });
  note('load=' + await call(function(cb) { EM.Load('echo', '1.0.0', false, cb); }));
  note('echo=' + await call(function(cb) { EM.CallMethod('echo', 'Echo', 'hi', cb); }));
  var many = 0;
  await new Promise(function(resolve) { EM.CallMethod('echo', 'AnswerMany', '{"count":3}',
      function() { if (++many === 3) resolve(); }); });
  note('many=' + many);
  await call(function(cb) { EM.CallMethod('echo', 'RaiseEvents', '{"count":2}', cb); });
  await new Promise(function(resolve) { setTimeout(resolve, 200); });
  note('events=' + events);
  note('window=' + await call(function(cb) { EM.window.GetCurrentWindowId(cb); }));
  note('close99=' + await call(function(cb) { EM.window.CloseWindow(99, cb); }));
  var slice = await new Promise(function(resolve) {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', 'zarn://classroom/data.bin');
    xhr.setRequestHeader('Range', 'bytes=10-');
    xhr.responseType = 'arraybuffer';
    xhr.onload = function() { resolve(new Uint8Array(xhr.response)); };
    xhr.onerror = function() { resolve(null); };
    xhr.send(); });
  note('range=' + (slice ? slice.length + ':' + slice[0] : 'failed'));
  var refused = await new Promise(function(resolve) {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', 'zarn://classroom/data.bin');
    xhr.setRequestHeader('Range', 'bytes=500-');
    xhr.onload = function() { resolve('loaded'); };
    xhr.onerror = function() { resolve('refused'); };
    xhr.send(); });
  note('past-end=' + refused);
  note('unload=' + await call(function(cb) { EM.UnLoad('echo', cb); }));
  EM.window.CloseWindow(1, function() {});
}
run();
</script></body></html>)HTML";

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BrowserEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path bin = fs::path(BIN_DIR);
    program_ = fs::path(folder_.path()) / "program";
    fs::create_directories(program_);
    fs::copy_file(bin / "zarnclient", program_ / "zarnclient");
    fs::copy_file(bin / "libCorvane.so", program_ / "libCorvane.so");
    folder_.WriteFile("program/app.json",
                      R"({"server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e",)"
                      R"("tn":"e2e","environment":"test",)"
                      // Reports, time and HttpDNS go to a closed loopback port.
                      R"("sls_log_end_point":"https://127.0.0.1:9",)"
                      R"("time_stamp_server_url":"https://127.0.0.1:9/t",)"
                      R"("time_service_trusted_host":"127.0.0.1",)"
                      R"("httpdns_production_config_host":"127.0.0.1:9",)"
                      R"("httpdns_development_config_host":"127.0.0.1:9",)"
                      R"("httpdns_config_fallback_ips":["127.0.0.1"],)"
                      R"("httpdns_default_service_ip":"127.0.0.1:9",)"
                      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
                      R"("vorla_framework_config":{"disable_multi_process_mode":true}})");
    data_ = fs::path(folder_.path()) / "data" / "zarnclient" / "tarvolesk";
    folder_.WriteFile("data/zarnclient/tarvolesk/localpages/e2e/index.html", kPage);
    std::string bytes;
    for (int i = 0; i < 100; ++i)
      bytes.push_back(static_cast<char>(i));
    folder_.WriteFile("data/zarnclient/tarvolesk/localpages/e2e/data.bin", bytes);
    const fs::path plugin = data_ / "extensions" / "e2e" / "echo" / "1.0.0";
    fs::create_directories(plugin);
    fs::copy_file(bin / "libEchoExtension.so", plugin / "libEchoExtension.so");
    folder_.WriteFile("data/zarnclient/tarvolesk/extensions/e2e/echo/1.0.0/manifest.json",
                      R"({"dll_name":"libEchoExtension.so"})");
  }

  // Runs the client under Xvfb for at most |seconds|; its exit code.
  int RunClient(int seconds) {
    const std::string command = "cd '" + folder_.path() + "' && LOCALAPPDATA='" +
                                folder_.path() + "/data' QTWEBENGINE_DISABLE_SANDBOX=1 timeout " +
                                std::to_string(seconds) + " xvfb-run -a '" + program_.string() +
                                "/zarnclient' > client.out 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ClientLog() {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error))
      all += ReadAll(entry.path());
    return all;
  }

  testing::TempFolder folder_;
  fs::path program_;
  fs::path data_;
};

TEST_F(BrowserEndToEnd, ClassroomPageUsesTheEchoPluginAndClosesTheClient) {
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string log = ClientLog();
  const char* kSeen[] = {
      "seen:load=0 {\"echo\":true}",
      "seen:echo=0 hi",
      "seen:many=3",
      "seen:events=2",
      "seen:window=0 {\"window_id\":1}",
      "seen:close99=1012 {\"ret\":false}",
      "seen:range=90:10",
      "seen:past-end=refused",
      "seen:unload=0 {\"echo\":true}",
      // The quit sequence ran after the last window closed.
      "quiting message loop",
      "DestroyAllDynamicLib",
  };
  for (const char* line : kSeen)
    EXPECT_NE(std::string::npos, log.find(line)) << line;
}

}  // namespace
