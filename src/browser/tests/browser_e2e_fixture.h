// The browser's end-to-end fixture: zarnclient in real Qt WebEngine under
// Xvfb, a page that uses EM on the echo plug-in and closes its own window,
// every wait bounded. The pages and start scripts are files of their own in
// pages/ (see LoadPage).
#ifndef SRC_BROWSER_TESTS_BROWSER_E2E_FIXTURE_H_
#define SRC_BROWSER_TESTS_BROWSER_E2E_FIXTURE_H_

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/cef/qt/runtime_log_file.h"
#include "platform/os/executable_metadata.h"
#include "src/settings/builtin_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/core_services/time_server.h"
#include "testing/http/http_test_server.h"
#include "testing/proxy/loopback_proxy.h"
#include "testing/support/client_install.h"
#include "testing/support/sanitizer_reports.h"
#include "testing/support/temp_folder.h"

namespace browser_e2e {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pages and start scripts of these tests are files of their own in
// pages/ beside this file (E2E_PAGES_DIR), so that each can be read and
// opened on its own. A file holds "{{NAME}}" where a value is known only at
// run time (a loopback URL or port, a path, an edition); |values| gives each
// NAME its text. A placeholder without a value, a value without a
// placeholder or a missing file fails the test: a page that silently kept a
// placeholder would only time out, so RunClient then runs nothing.
inline bool g_page_failed = false;

inline std::string LoadPage(const std::string& name,
                     const std::map<std::string, std::string>& values = {}) {
  const fs::path path = fs::path(E2E_PAGES_DIR) / name;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    ADD_FAILURE() << "no page " << path;
    g_page_failed = true;
    return std::string();
  }
  const std::string text = ReadAll(path);
  std::string page;
  std::set<std::string> used;
  size_t at = 0;
  for (size_t open = text.find("{{"); open != std::string::npos; open = text.find("{{", at)) {
    const size_t close = text.find("}}", open + 2);
    const std::string key =
        close == std::string::npos ? std::string() : text.substr(open + 2, close - open - 2);
    const auto value = values.find(key);
    if (value == values.end()) {
      ADD_FAILURE() << name << ": no value for the placeholder at " << open << ": "
                    << text.substr(open, 40);
      g_page_failed = true;
      return page;
    }
    page += text.substr(at, open - at) + value->second;
    used.insert(key);
    at = close + 2;
  }
  page += text.substr(at);
  for (const auto& value : values) {
    if (used.count(value.first) == 0) {
      ADD_FAILURE() << name << " has no placeholder {{" << value.first << "}}";
      g_page_failed = true;
    }
  }
  return page;
}

// A start script that runs the client and, once the client's log holds
// |line|, puts |file| among the local pages for a page's waitForPage.
inline std::string AnnounceLogLineScript(const std::string& line, const std::string& file) {
  return LoadPage("announce_log_line.sh", {{"LINE", line}, {"FILE", file}});
}

// The "event_content" of every record of |event| the log service has now.
inline std::vector<Json::Value> EventContents(const zarn_testing::SlsSink& sink,
                                       const std::string& event) {
  std::vector<Json::Value> contents;
  for (const auto& record : sink.Records()) {
    Json::Value value;
    if (platform::base::ParseJsonObject(record.content, &value) && value["lc"].isObject() &&
        value["lc"]["event_name"].asString() == event)
      contents.push_back(value["lc"]["event_content"]);
  }
  return contents;
}

// The first content of |event| that |matches|, once it has arrived (null
// when none arrives in about a minute).
inline Json::Value WaitForEventContent(const zarn_testing::SlsSink& sink,
                                const std::string& event,
                                const std::function<bool(const Json::Value&)>& matches) {
  for (int i = 0; i < 600; ++i) {
    const size_t seen = sink.Records().size();
    for (const Json::Value& content : EventContents(sink, event)) {
      if (matches(content))
        return content;
    }
    sink.WaitForRecords(seen + 1, std::chrono::milliseconds(100));
  }
  return Json::Value();
}

class BrowserEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    g_page_failed = false;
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
    WritePage("helpers.js", LoadPage("helpers.js"));
    WritePage("blank.html", LoadPage("blank.html"));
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

  // The updater stand-in as the program folder's Prandel, the update dialogs'
  // skins beside the client, and the title the stand-in sends notices to.
  void InstallUpdater() {
    const fs::path bin = fs::path(BIN_DIR);
    fs::copy_file(bin / "prandel_stand_in", program_ / "Prandel");
    fs::copy_file(bin / "skin.dat", program_ / "skin.dat");
    folder_.WriteFile("data/zarnclient/tarvolesk/prandel_title.txt", "marovel");
  }

  void WritePage(const std::string& name, const std::string& contents) {
    folder_.WriteFile("data/zarnclient/tarvolesk/localpages/e2e/" + name, contents);
  }

  // Starts |sink| and points the client's log service at it, trusting its
  // certificate; |members| are further app.json members ("\"name\":value,").
  void SendReportsTo(zarn_testing::SlsSink& sink, const std::string& members = std::string()) {
    ASSERT_EQ(0, sink.Start());
    ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
    std::string app = ReadAll(program_ / "app.json");
    const std::string closed = R"("sls_log_end_point":"https://127.0.0.1:9",)";
    app.replace(app.find(closed), closed.size(),
                R"("sls_log_end_point":")" + sink.Endpoint() + R"(","ca_bundle":")" +
                    folder_.Path("sink.pem") + "\"," + members);
    folder_.WriteFile("program/app.json", app);
  }

  // Sets |members| ("\"name\":value,") in the client's app.json, in place
  // of the ones of the same names.
  void AddAppJsonMembers(std::string members) {
    Json::Value app;
    Json::Value added;
    if (!members.empty() && members.back() == ',')
      members.pop_back();
    ASSERT_TRUE(platform::base::ParseJsonObject(ReadAll(program_ / "app.json"), &app));
    ASSERT_TRUE(platform::base::ParseJsonObject("{" + members + "}", &added)) << members;
    for (const std::string& name : added.getMemberNames())
      app[name] = added[name];
    folder_.WriteFile("program/app.json", platform::base::WriteCompactJson(app));
  }

  void ExpectSeen(const std::vector<std::string>& lines) {
    const std::string log = ClientLog();
    for (const std::string& line : lines)
      EXPECT_NE(std::string::npos, log.find(line)) << line;
    if (::testing::Test::HasFailure())
      std::fprintf(stderr, "%s\n", log.c_str());
  }

  // Runs the client under Xvfb for at most |seconds|; its exit code, or 23
  // when a sanitizer build of it leaked memory of ours or raced in our code
  // (the reports go to the end of client.out). With |script| the client is started by that script
  // (its first argument), with |environment| ("NAME=value ...") set, on an X
  // screen of |screen| ("WxHxD"). No remote debugging port, so that browser
  // tests run side by side; no Mesa driver, which is unloaded before exit and
  // would leave allocations that no leak report can name. -1, running
  // nothing, when a page of the test could not be loaded.
  int RunClient(int seconds, const std::string& script = std::string(),
                const std::string& environment = std::string(),
                const std::string& screen = std::string()) {
    if (g_page_failed)
      return -1;
    std::string start = "'" + program_.string() + "/zarnclient'";
    if (!script.empty()) {
      folder_.WriteFile("start.sh", script);
      start = "sh '" + folder_.path() + "/start.sh' " + start;
    }
    const std::string reports = folder_.path() + "/sanitizer";
    fs::create_directories(reports);
    // The client's named objects (single-instance lock, window entries) live here.
    const std::string runtime = folder_.path() + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // An X server of the run's own (xvfb-run can miss its server's readiness
    // signal on a loaded machine and then waits for ever).
    folder_.WriteFile("own_display.sh", LoadPage("own_display.sh"));
    const std::string server = "'-screen 0 " + (screen.empty() ? "1280x1024x24" : screen) + "' ";
    const std::string command =
        "cd '" + folder_.path() + "' && LOCALAPPDATA='" + folder_.path() + "/data' " +
        "XDG_RUNTIME_DIR='" + runtime + "' " +
        "QTWEBENGINE_REMOTE_DEBUGGING=none LIBGL_DRIVERS_PATH=/nonexistent " +
        ::zarn_testing::SanitizerReportEnvironment(reports) + "QTWEBENGINE_DISABLE_SANDBOX=1 " +
        environment + " timeout " + std::to_string(seconds) + " sh '" + folder_.path() +
        "/own_display.sh' " + server + start + " > client.out 2>&1";
    const int status = std::system(command.c_str());
    std::ofstream out(fs::path(folder_.path()) / "client.out", std::ios::app);
    if (::zarn_testing::AppendReportsAndFindOurs(reports, ::zarn_testing::AcceptedLibraries(), out))
      return 23;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string ClientLog() {
    std::string all;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error))
      all += ReadAll(entry.path());
    return all;
  }

  zarn_testing::TempFolder folder_;
  fs::path program_;
  fs::path data_;
};

}  // namespace browser_e2e

#endif  // SRC_BROWSER_TESTS_BROWSER_E2E_FIXTURE_H_
