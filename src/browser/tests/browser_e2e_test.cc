// The client end to end: zarnclient in real Qt WebEngine under Xvfb, a page
// that uses EM on the echo plug-in and closes its own window, every wait bounded.
// The pages and start scripts are files of their own in pages/ (see LoadPage).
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

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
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
bool g_page_failed = false;

std::string LoadPage(const std::string& name,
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
std::string AnnounceLogLineScript(const std::string& line, const std::string& file) {
  return LoadPage("announce_log_line.sh", {{"LINE", line}, {"FILE", file}});
}

// The "event_content" of every record of |event| the log service has now.
std::vector<Json::Value> EventContents(const zarn_testing::SlsSink& sink,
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
Json::Value WaitForEventContent(const zarn_testing::SlsSink& sink,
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
    const std::string server = screen.empty() ? "" : "-s '-screen 0 " + screen + "' ";
    const std::string command =
        "cd '" + folder_.path() + "' && LOCALAPPDATA='" + folder_.path() + "/data' " +
        "XDG_RUNTIME_DIR='" + runtime + "' " +
        "QTWEBENGINE_REMOTE_DEBUGGING=none LIBGL_DRIVERS_PATH=/nonexistent " +
        ::zarn_testing::SanitizerReportEnvironment(reports) + "QTWEBENGINE_DISABLE_SANDBOX=1 " +
        environment + " timeout " + std::to_string(seconds) + " xvfb-run -a " + server + start +
        " > client.out 2>&1";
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

// On a platform without windows and without OpenGL the page view cannot be
// composed: the client ends with its own "could not be initialised" instead
// of Qt's abort at the first paint.
TEST_F(BrowserEndToEnd, AClientThatCannotMakeItsBrowserEndsWithItsOwnError) {
  WritePage("index.html", LoadPage("never_shown.html"));
  // No X display at all: the offscreen platform then has no OpenGL.
  const int exit_code =
      RunClient(60, "unset DISPLAY WAYLAND_DISPLAY\nexec \"$1\"\n", "QT_QPA_PLATFORM=offscreen");
  EXPECT_EQ(10008 & 0xff, exit_code) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"[StartupLoader] the embedded browser could not be initialised"});
}

// On an X display where no OpenGL context can be made, the page view draws
// in software: the client shows its page and ends normally, instead of Qt's
// abort at the view's first show. Two such displays: one without GLX, and one
// whose GLX is announced but refuses the contexts the client asks for (an
// X server that takes no indirect contexts, and a client whose Mesa makes
// only indirect ones).
TEST_F(BrowserEndToEnd, AClientOnADisplayWithoutOpenGlDrawsItsPagesInSoftware) {
  // Mesa's software driver, installed with the client's packages: with it
  // the display's GLX is there, only its contexts fail.
  std::string driver_folder;
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/dri", "/usr/lib/aarch64-linux-gnu/dri",
                             "/usr/lib64/dri", "/usr/lib/dri"}) {
    std::error_code error;
    if (driver_folder.empty() && fs::exists(fs::path(folder) / "swrast_dri.so", error))
      driver_folder = folder;
  }
  ASSERT_FALSE(driver_folder.empty()) << "no swrast_dri.so (package libgl1-mesa-dri)";
  struct Display {
    const char* name;
    std::string environment;
    const char* screen;
  } displays[] = {
      {"no GLX", "", "1280x1024x24 -extension GLX"},
      // The X server takes no indirect contexts, and the client's Mesa makes
      // only indirect ones.
      {"GLX refusing contexts", "LIBGL_DRIVERS_PATH=" + driver_folder + " LIBGL_ALWAYS_INDIRECT=1",
       "1280x1024x24 -iglx"},
  };
  WritePage("index.html", LoadPage("painted.html"));
  for (const Display& display : displays) {
    SCOPED_TRACE(display.name);
    std::error_code ignored;
    fs::remove_all(data_ / "logs", ignored);
    EXPECT_EQ(0, RunClient(90, std::string(), display.environment, display.screen))
        << ReadAll(fs::path(folder_.path()) / "client.out");
    ExpectSeen({"the pages are drawn in software", "seen:painted=16,128,240"});
  }
}

// app.json's log_dump_drive naming a mount point of this machine that any
// user may write to (/dev/shm, a tmpfs with the sticky bit): the running
// client's log file, dumps folder and crash root lie below it at the data
// folder's path, and the upload configuration, which stays in the data
// folder, names them.
TEST_F(BrowserEndToEnd, DumpsAndLogsGoToTheConfiguredDrive) {
  const std::string drive = "/dev/shm";
  std::ifstream mountinfo("/proc/self/mountinfo");
  bool mounted = false;
  for (std::string line; std::getline(mountinfo, line);)
    mounted = mounted || line.find(" " + drive + " ") != std::string::npos;
  if (!mounted)
    GTEST_SKIP() << drive << " is not a mount point here";
  folder_.WriteFile("program/app.json",
                    zarn_testing::LoopbackAppJson(
                        "e2e", "test",
                        R"(,"log_dump_drive":")" + drive + R"(","vorla_framework_config":)"
                        R"({"disable_multi_process_mode":true})"));
  WritePage("index.html", LoadPage("painted.html"));
  const std::string moved = drive + folder_.path() + "/data/zarnclient";
  // The test's own folder goes, whatever the checks find; the folders made
  // above it go only while empty, since they may serve another run.
  struct RemoveOnExit {
    std::string drive;
    std::string folder;
    ~RemoveOnExit() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      for (fs::path above = fs::path(folder).parent_path();
           above.string().size() > drive.size() && fs::remove(above, ignored);)
        above = above.parent_path();
    }
  } remove_on_exit{drive, drive + folder_.path()};
  const int exit_code = RunClient(90);
  std::string log;
  std::error_code error;
  for (const auto& entry :
       fs::directory_iterator(moved + "/tarvolesk/logs/e2e", error))
    log += ReadAll(entry.path());
  EXPECT_EQ(0, exit_code) << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_NE(std::string::npos, log.find("seen:painted=16,128,240")) << log;
  EXPECT_FALSE(fs::exists(data_ / "logs", error));
  EXPECT_TRUE(fs::is_directory(moved + "/tarvolesk/dump", error));
  EXPECT_TRUE(fs::is_directory(moved + "/User Data/Crashpad/e2e", error));
  Json::Value config;
  ASSERT_TRUE(platform::base::ParseJsonObject(
      ReadAll(data_ / "upload_config" / "e2e" / "upload_config.json"), &config));
  EXPECT_EQ(moved + "/tarvolesk/dump", config["dump"].asString());
  EXPECT_EQ(moved + "/tarvolesk/logs/e2e", config["logs"].asString());
}

// The running client on a 120 dpi screen: the switches carry its scale
// factor, windows are sized by it, frameless, titled by the program's window
// class and painted in the configured background; a child window sits at its
// offset from its parent; the page's report goes to the log service channel;
// a UI thread held for 2.6 s is reported; restoring a maximised window
// centres it again.
TEST_F(BrowserEndToEnd, RunningClientScalesItsWindowsAndWatchesItsUiThread) {
  folder_.WriteFile("program/app.json",
                    zarn_testing::LoopbackAppJson("e2e", "test",
                                             R"(,"enable_force_device_scale":true,)"
                                             R"("default_width":800,"default_height":600,)"
                                             R"("background_color":"FF3366",)"
                                             R"("vorla_framework_config":)"
                                             R"({"disable_multi_process_mode":true})"));
  WritePage("index.html", LoadPage("screen.html"));
  ASSERT_EQ(0, RunClient(120, LoadPage("look_at_screen.sh"), "QT_FONT_DPI=120", "1600x1000x24"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "--force-device-scale-factor=1.250000",
      "seen:report=0 reportlogaddsuccess",
      "seen:load=0 {\"echo\":true}",
      "seen:block=0 {\"ms\":2600}",
      "[KelnClientAppBrowser::UIResponseReport] UI Thread Response delayed",
      "seen:child=0 {\"window_id\":2}",
      // The first window: the default 800 x 600 centred in logical pixels
      // (1280 x 800 at 1.25), then times 1.25.
      "create window scale_factor: 1.25, x = 300, y = 125, width = 1000, height = 750",
      // Maximised to the screen, then back to the scaled size in the middle.
      "seen:maximised=1600x1000",
      "[RootWindowWin::Show] recentre x = 300, y = 125, width = 1000, height = 750",
      "seen:restored=1000x750",
      "seen:zoomed=2000",
      "seen:unload=0 {\"echo\":true}",
      "seen:close2=0",
      "quiting message loop",
  });
  const std::string windows = ReadAll(fs::path(folder_.path()) / "windows.txt");
  EXPECT_NE(std::string::npos, windows.find("\"marovel\"")) << windows;
  EXPECT_NE(std::string::npos, windows.find("1000x750+300+125")) << windows;
  // 500 x 375 asked for at 1.25: 400 x 300 logical, shown 500 x 375 again,
  // at the parent's origin plus (30, 40).
  EXPECT_NE(std::string::npos, windows.find("\"child\"")) << windows;
  EXPECT_NE(std::string::npos, windows.find("500x375+330+165")) << windows;
  // Neither window asks the window manager for decorations: the third value
  // of the Motif hints (flags, functions, decorations, ...) is 0.
  std::istringstream hints(ReadAll(fs::path(folder_.path()) / "hints.txt"));
  size_t frameless = 0;
  for (std::string line; std::getline(hints, line);) {
    const size_t values = line.find("= ");
    if (values == std::string::npos)
      continue;
    std::istringstream fields(line.substr(values + 2));
    std::string flags, functions, decorations;
    std::getline(fields, flags, ',');
    std::getline(fields, functions, ',');
    std::getline(fields, decorations, ',');
    frameless += flags == "0x2" && decorations == " 0x0";
  }
  EXPECT_EQ(2u, frameless) << ReadAll(fs::path(folder_.path()) / "hints.txt");
  const std::string pixel = ReadAll(fs::path(folder_.path()) / "pixel.txt");
  EXPECT_NE(std::string::npos, pixel.find("srgb(255,51,102)")) << pixel;
}

TEST_F(BrowserEndToEnd, ToolSnapshotIsAPngOfThePageAndToolCallsStayInTheBrowser) {
  WritePage("index.html", LoadPage("snapshot.html"));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string log = ClientLog();
  const char* kSeen[] = {
      "seen:whole-code=0",
      "seen:whole-prefix=data:image/png;base64,",
      ":16,128,240",
      // A height of the wrong type counts as missing: the window's, less y.
      "seen:part=0 20x",
      "seen:outside=-1 No capture data!",
      "seen:bad=1012 argumentserror",
      "start upload log",
  };
  for (const char* line : kSeen)
    EXPECT_NE(std::string::npos, log.find(line)) << line;
  EXPECT_EQ(std::string::npos, log.find("seen:uploadlog-answered"));
  EXPECT_NE(std::string::npos, log.find("seen:other=")) << "the call reached the plug-in road";
  // The whole snapshot is the window's size.
  size_t inner = log.find("seen:inner=");
  size_t whole = log.find("seen:whole=");
  ASSERT_NE(std::string::npos, inner);
  ASSERT_NE(std::string::npos, whole);
  const std::string inner_size = log.substr(inner + 11, log.find_first_of(" ,\n\"", inner + 11) - inner - 11);
  EXPECT_EQ(0u, log.compare(whole + 11, inner_size.size() + 1, inner_size + ":")) << inner_size;
  const int inner_height = std::atoi(inner_size.substr(inner_size.find('x') + 1).c_str());
  EXPECT_NE(std::string::npos,
            log.find("seen:part=0 20x" + std::to_string(inner_height - 5) + ":16,128,240"));
  if (::testing::Test::HasFailure()) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("seen:") != std::string::npos)
        std::fprintf(stderr, "%s\n", line.c_str());
  }
}

TEST_F(BrowserEndToEnd, ClassroomPageUsesTheEchoPluginAndClosesTheClient) {
  WritePage("index.html", LoadPage("echo_plugin.html"));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string log = ClientLog();
  const char* kSeen[] = {
      "seen:load=0 {\"echo\":true}",
      "seen:echo=0 hi",
      "seen:many=3",
      "seen:events=2",
      "seen:window=0 {\"window_id\":1}",
      "seen:close99=1012 {\"ret\":false}",
      "seen:range bytes=10-=90:10:99",
      "seen:range bytes=10-19=10:10:19",
      "seen:range bytes=-1=1:99:99",
      "seen:range bytes=-10=10:90:99",
      "seen:range bytes=-500=100:0:99",
      "seen:past-end=refused",
      "seen:unload=0 {\"echo\":true}",
      // The quit sequence ran after the last window closed.
      "quiting message loop",
      "DestroyAllDynamicLib",
  };
  for (const char* line : kSeen)
    EXPECT_NE(std::string::npos, log.find(line)) << line;
}

TEST_F(BrowserEndToEnd, NativeWindowsOpenSyncAndAsyncAndMessageTheFirstWindow) {
  WritePage("index.html", LoadPage("windows.html"));
  WritePage("child.html", LoadPage("child.html"));
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:sync=0 {\"window_id\":2}",
      "seen:async=0 {\"window_id\":3}",
      "seen:messages={\"from\":2}|{\"from\":3}|{\"sent\":2,\"code\":0}|"
      "{\"sent\":3,\"code\":0}",
      "seen:close2=0",
      "seen:still=0 {\"window_id\":1}",
      "seen:close3=0",
      "quiting message loop",
  });
}

// The render processes whose start the client log reports: the pid of each
// start line, in log order, with its browser and start type.
struct RenderProcessStart {
  std::string pid;
  std::string browser_id;
  std::string start_type;
};
std::vector<RenderProcessStart> RenderProcessStarts(const std::string& log) {
  std::vector<RenderProcessStart> starts;
  std::istringstream lines(log);
  const auto field = [](const std::string& line, const std::string& name) {
    const size_t at = line.find(name + " = ");
    if (at == std::string::npos)
      return std::string();
    const size_t begin = at + name.size() + 3;
    return line.substr(begin, line.find_first_of(", \r", begin) - begin);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[KelnClientAppBrowser::OnRenderProcessThreadCreated]") == std::string::npos)
      continue;
    starts.push_back({field(line, "pid"), field(line, "browser_id"), field(line, "start_type")});
  }
  return starts;
}

// Each render process's start is reported once, whatever number of pages it
// serves.
void ExpectEachRenderProcessReportedOnce(const std::vector<RenderProcessStart>& starts) {
  std::set<std::string> pids;
  for (const RenderProcessStart& start : starts) {
    EXPECT_FALSE(start.pid.empty());
    EXPECT_TRUE(pids.insert(start.pid).second)
        << "render process " << start.pid << " reported again for browser " << start.browser_id;
  }
}

// CrashTest(false) ends the page's render process; the client lives on, the
// page is loaded again at its URL in a new render process. That is the first
// render process to start after the crash, and the only one that reports
// "restart": the third window, opened once the reloaded page has run, starts
// its own as "start".
TEST_F(BrowserEndToEnd, CrashTestEndsTheRenderProcessAndTheNextOneReportsRestart) {
  WritePage("index.html", LoadPage("crash.html"));
  WritePage("survivor.html", LoadPage("survivor.html"));
  ASSERT_EQ(0, RunClient(150, AnnounceLogLineScript("[ClientHandler::OnRenderProcessTerminated] "
                                                     "RenderProcess Reload, url: ",
                                                     "crashed.txt")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:survivor=0 {\"window_id\":2}",
      "seen:survivor-runs=\"ready\"",
      "[KelnClientAppBrowser::OnRenderProcessThreadCreated] browser_id = 1",
      "start_type = start",
      "[ClientHandler::OnRenderProcessTerminated] TerminationStatus: ",
      "[ClientHandler::OnRenderProcessTerminated] RenderProcess Reload, url: "
      "zarn://classroom/index.html?reloaded=1",
      "seen:reloaded=?reloaded=1",
      "seen:crash-logged=true",
      "seen:reloaded-says=\"reloaded\"",
      "seen:after-crash=0 {\"window_id\":2}",
      "seen:third=0 {\"window_id\":3}",
      "seen:close1=0",
      "seen:close3=0",
      "quiting message loop",
  });
  // Before the crash: the first page's and the survivor's render processes
  // start. After it: the reloaded page's process restarts, then the third
  // window's starts.
  const std::vector<RenderProcessStart> starts = RenderProcessStarts(ClientLog());
  ExpectEachRenderProcessReportedOnce(starts);
  std::vector<std::string> seen;
  for (const RenderProcessStart& start : starts)
    seen.push_back(start.browser_id + ":" + start.start_type);
  EXPECT_EQ((std::vector<std::string>{"1:start", "2:start", "1:restart", "3:start"}), seen);
  const std::string log = ClientLog();
  EXPECT_LT(log.find("RenderProcess Reload"), log.find("start_type = restart"));
}

// A page that is not zarn://classroom gets no EM, and what it sends over the
// channel transport itself is refused.
TEST_F(BrowserEndToEnd, LoopbackPageHasNoEmAndItsCallsAreDropped) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Serve("GET", "/remote.html",
               zarn_testing::HttpResponse::Text(200, LoadPage("remote.html"), "text/html"));
  server.Serve("GET", "/report", zarn_testing::HttpResponse::Text(200, "ok"));
  // "yes" once the remote page has made its last report.
  server.Handle("GET", "/done", [&server](const zarn_testing::HttpRequest&) {
    bool done = false;
    for (const auto& request : server.Requests())
      done = done || request.target == "/report?sent" || request.target == "/report?no-transport";
    zarn_testing::HttpResponse response = zarn_testing::HttpResponse::Text(200, done ? "yes" : "no");
    response.headers.push_back({"Access-Control-Allow-Origin", "*"});
    return response;
  });
  WritePage("index.html", LoadPage("open_remote.html",
                                    {{"REMOTE_URL", server.BaseUrl() + "/remote.html"},
                                     {"DONE_URL", server.BaseUrl() + "/done"}}));
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:remote=0 {\"window_id\":2}", "seen:close2=0", "quiting message loop"});
  bool saw_em = false;
  bool sent = false;
  bool reported = false;
  for (const auto& request : server.Requests()) {
    if (request.target.find("/report?em=") == 0) {
      reported = true;
      saw_em = request.target != "/report?em=undefined";
    }
    sent = sent || request.target == "/report?sent";
  }
  EXPECT_TRUE(reported);
  EXPECT_FALSE(saw_em);
  const std::string log = ClientLog();
  if (sent) {
    EXPECT_NE(std::string::npos, log.find("call refused from another origin: Load"));
  }
  EXPECT_EQ(std::string::npos, log.find("LoadExtension")) << "the remote call reached a plug-in";
}

// Frames of other origins inside a classroom page reach neither EM, nor the
// shim, nor the channel: the echo plug-in sees only the page's own calls.
TEST_F(BrowserEndToEnd, ForeignFramesInAClassroomPageReachNoPlugin) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  server.Serve("GET", "/frame.html",
               zarn_testing::HttpResponse::Text(
                   200,
                   std::string("<!DOCTYPE html><html><body><script>") + LoadPage("attack.js") +
                       "attackTwice('remote');</script></body></html>",
                   "text/html"));
  const std::string page =
      LoadPage("foreign_frames.html", {{"REMOTE_URL", server.BaseUrl() + "/frame.html"},
                                       {"REMOTE_BASE", server.BaseUrl()}});
  zarn_testing::HttpResponse cors = zarn_testing::HttpResponse::Text(200, "shared");
  cors.headers.push_back({"Access-Control-Allow-Origin", "*"});
  server.Serve("GET", "/cors", cors);
  server.Serve("POST", "/plain", zarn_testing::HttpResponse::Text(200, "plain"));
  WritePage("index.html", page);
  WritePage("attack.js", LoadPage("attack.js"));
  folder_.WriteFile("data/zarnclient/tarvolesk/download/e2e/data.bin", "downloaded");
  const std::string call_log = folder_.path() + "/echo_calls.log";
  ASSERT_EQ(0, RunClient(120, "", "ECHO_CALL_LOG='" + call_log + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:round1=all",
      "seen:load=0 {\"echo\":true}",
      "seen:round2=all",
      "seen:own=0 own",
      "seen:cors=200 shared",
      "seen:cross-origin=refused",
      "seen:download=200 downloaded",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  EXPECT_EQ("Initialize\nEcho own\n", ReadAll(call_log)) << ClientLog();
  // Every way each frame tried was blocked or found nothing.
  const std::string log = ClientLog();
  for (const char* kind : {"remote", "data", "srcdoc"}) {
    for (const char* round : {"1", "2"}) {
      const std::string mark = std::string("seen:frame ") + kind + " round " + round + ": ";
      const size_t at = log.find(mark);
      ASSERT_NE(std::string::npos, at) << mark;
      const std::string results = log.substr(at, log.find('\n', at) - at);
      EXPECT_EQ(std::string::npos, results.find(":called")) << results;
      EXPECT_EQ(std::string::npos, results.find(":sent")) << results;
    }
  }
}

// A plug-in answers a call of a window that has closed: the answer is
// dropped, and nothing touches freed memory (the asan preset checks that).
TEST_F(BrowserEndToEnd, AnAnswerAfterItsWindowClosedIsDropped) {
  WritePage("index.html", LoadPage("late_answer.html"));
  WritePage("holder.html", LoadPage("holder.html"));
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:load=0 {\"echo\":true}",
      "seen:holder=0 {\"window_id\":2}",
      "seen:held=\"holding\"",
      "seen:close2=0",
      "seen:gone=1012",
      "seen:release=0 {\"released\":1}",
      "seen:after=0 after",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  EXPECT_EQ(std::string::npos, ClientLog().find("holder-answered"));
}

// A load that never replaces the document (a download) leaves the page's
// bridge as it was; the download goes where the save dialog says, and a
// cancelled dialog cancels it.
TEST_F(BrowserEndToEnd, ADownloadNavigationKeepsThePageBridge) {
  WritePage("index.html", LoadPage("download.html"));
  const std::string zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  WritePage("lesson.zip", zip);
  WritePage("other.zip", zip);
  const fs::path downloads = fs::path(folder_.path()) / "home" / "Downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(0, RunClient(150, LoadPage("save_dialog.sh"), "HOME='" + downloads.parent_path().string() + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:load=0 {\"echo\":true}",
      "seen:during=0 during",
      "seen:load-ended=true",
      "seen:after=0 after",
      "seen:cancelled=true",
      "seen:events=2",
      "seen:unload=0 {\"echo\":true}",
      "quiting message loop",
  });
  // The download's load ended before the last answer.
  const std::string log = ClientLog();
  const size_t ended = log.find("[ClientHandler::OnLoadEnd] browser_id = 1, ok = 0");
  ASSERT_NE(std::string::npos, ended) << log;
  EXPECT_LT(ended, log.find("seen:after=")) << log;
  // The first download went where its save dialog said; the cancelled one
  // went nowhere.
  EXPECT_EQ(zip, ReadAll(downloads / "lesson.zip"));
  EXPECT_FALSE(fs::exists(downloads / "other.zip"));
  EXPECT_NE(std::string::npos,
            log.find("[ClientHandler::OnBeforeDownload] suggested_name = other.zip"));
}

// The updater hand-off: each check starts the updater, whose notice answers
// the page (so a later check is not refused as still running); the update
// dialog follows only an update, and its upgrade button starts the upgrade
// run with the updater's trace id and closes the client.
TEST_F(BrowserEndToEnd, UpdaterNoticesAnswerChecksAndTheDialogStartsTheUpgrade) {
  InstallUpdater();
  WritePage("index.html", LoadPage("upgrade.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_1.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"false"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("press_upgrade.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check1=0 {\"ret\":false}", "seen:check2=0 {\"ret\":true}"});
  EXPECT_EQ("1\n", ReadAll(fs::path(folder_.path()) / "dialogs.txt"));
  EXPECT_EQ("0\n0\n", ReadAll(data_ / "prandel_answers.txt"));
  const std::string path = "--path=" + data_.string();
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate " + path + "\n" +
                                         "--mode=manual --action=checkupdate " + path + "\n"))
      << runs;
  EXPECT_NE(std::string::npos,
            runs.find("--mode=auto --action=upgrade --tid=123 " + path + "\n"))
      << runs;
}

// Only one updater runs at a time, so a page's check asked while the start-up
// check's updater runs is started once that one has ended, and answered by
// its notice; a check whose updater ends without a notice is answered 1016.
TEST_F(BrowserEndToEnd, AChecksAnswerComesWhenAnotherUpdaterRunsOrNoNoticeCame) {
  InstallUpdater();
  WritePage("index.html", LoadPage("check_during_startup_check.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_hold_auto", "");
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"false","targetVersion":"9.9.9.9"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("release_startup_check.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:auto-running=true", "seen:check1=0 {\"ret\":false}",
              "seen:check2=1016 {\"ret\":false}"});
  const std::string path = "--path=" + data_.string();
  EXPECT_EQ("--mode=auto --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n" +
                "--mode=manual --action=checkupdate " + path + "\n",
            ReadAll(data_ / "prandel_runs.txt"));
  EXPECT_EQ("0\n", ReadAll(data_ / "prandel_answers.txt"));
}

// A server's login challenge is cancelled: no credentials are sent, and the
// answer's own page shows instead of the request waiting for ever.
TEST_F(BrowserEndToEnd, AServersLoginChallengeIsCancelled) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  zarn_testing::HttpResponse challenge =
      zarn_testing::HttpResponse::Text(401, LoadPage("login_refused.html"), "text/html");
  challenge.headers.push_back({"WWW-Authenticate", "Basic realm=\"classroom\""});
  server.Serve("GET", "/login.html", challenge);
  const fs::path shown = data_ / "localpages" / "e2e" / "login_shown.txt";
  server.Handle("GET", "/shown", [shown](const zarn_testing::HttpRequest&) {
    std::ofstream(shown) << "shown";
    return zarn_testing::HttpResponse::Text(200, "ok");
  });
  WritePage("index.html", LoadPage("login.html", {{"AUTH_URL", server.Url("/login.html")}}));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:login-window=0 {\"window_id\":2}", "seen:login-page-shown=true"});
  const auto requests = server.RequestsTo("/login.html");
  ASSERT_EQ(1u, requests.size());
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

// A new server time difference reaches the page as "SystemLocalTimeChange"
// (the first request is held until the page listens), and minimising and
// restoring the window as "WindowMinimizeStatus" 0 and 1.
TEST_F(BrowserEndToEnd, ServerTimeAndMinimiseReachThePageAsHostEvents) {
  zarn_testing::TimeServer time(nullptr, /*hold_answers=*/true);
  ASSERT_EQ(0, time.Start());
  ASSERT_EQ(0, time.WriteCaCertificate(folder_.Path("time.pem")));
  time.SetOffsetMs(250000);
  folder_.WriteFile(
      "program/app.json",
      R"({"server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e","tn":"e2e",)"
      R"("environment":"test","sls_log_end_point":"https://127.0.0.1:9",)"
      R"("time_stamp_server_url":")" + time.Url() + R"(","time_service_trusted_host":"127.0.0.1",)"
      R"("ca_bundle":")" + folder_.Path("time.pem") + R"(",)"
      R"("httpdns_production_config_host":"127.0.0.1:9",)"
      R"("httpdns_development_config_host":"127.0.0.1:9",)"
      R"("httpdns_config_fallback_ips":["127.0.0.1"],"httpdns_default_service_ip":"127.0.0.1:9",)"
      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
      R"("vorla_framework_config":{"disable_multi_process_mode":true}})");
  WritePage("index.html", LoadPage("host_events.html"));
  // The time server reads its time when a request arrives and holds the
  // answer until the page listens: the client's difference is short by that
  // hold, which a slow machine (a sanitizer build) makes seconds long.
  long long held_ms = 0;
  std::thread release([&] {
    auto asked = std::chrono::steady_clock::time_point::max();
    for (int i = 0; i < 600 && ClientLog().find("seen:listening") == std::string::npos; ++i) {
      if (asked == std::chrono::steady_clock::time_point::max() && time.RequestCount() > 0)
        asked = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (asked != std::chrono::steady_clock::time_point::max()) {
      held_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - asked)
                    .count();
    }
    time.ReleaseAnswers();
  });
  const int exit_code = RunClient(90);
  release.join();
  ASSERT_EQ(0, exit_code) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"[RootWindowWin::SendSystemLocalTimeChangeMsg] System Info: ",
              "seen:minimize=0,1"});
  const std::string log = ClientLog();
  const size_t at = log.find("seen:time-change=");
  ASSERT_NE(std::string::npos, at);
  const long difference = std::atol(log.c_str() + at + 17);
  EXPECT_GT(difference, 240000 - held_ms) << log.substr(at, 40) << ", held " << held_ms << " ms";
  EXPECT_LT(difference, 260000) << log.substr(at, 40);
}

// window.open opens a popup in a root window of its own, of the size the
// page asked for; the popup's window.close() closes that window.
TEST_F(BrowserEndToEnd, APopupOpensInItsOwnWindowAndClosesItself) {
  WritePage("index.html", LoadPage("popup_opener.html"));
  WritePage("popup.html", LoadPage("popup.html"));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:opened=true", "seen:popup=300x200 em=object",
              "seen:popup-window=0 {\"window_id\":2}",
              "[ClientHandler::DoClose] DoClose by window.close()", "seen:popup-closed=true",
              "quiting message loop"});
  // The popup runs in its opener's render process (or in one of its own):
  // either way each process's start is reported once.
  const std::vector<RenderProcessStart> starts = RenderProcessStarts(ClientLog());
  ASSERT_FALSE(starts.empty());
  ExpectEachRenderProcessReportedOnce(starts);
}

// A forced update's dialog cancelled and the quit confirmed: the page has its
// answer, the client closes, and no upgrade run starts.
TEST_F(BrowserEndToEnd, AForcedUpdateCancelledAndQuitConfirmedClosesWithoutUpgrading) {
  InstallUpdater();
  WritePage("index.html", LoadPage("forced_upgrade.html"));
  folder_.WriteFile("data/zarnclient/tarvolesk/prandel_notice_0.json",
                    R"({"need_update":"true","targetVersion":"9.9.9.9","tid":"123",)"
                    R"("content":"notes","is_force_update":"true"})");
  ASSERT_EQ(0, RunClient(90, LoadPage("confirm_quit.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:check=0 {\"ret\":true}"});
  EXPECT_EQ("confirmation\n", ReadAll(fs::path(folder_.path()) / "confirmation.txt"));
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos, runs.find("--mode=manual --action=checkupdate")) << runs;
  EXPECT_EQ(std::string::npos, runs.find("--action=upgrade")) << runs;
}

TEST_F(BrowserEndToEnd, DirectUpdateStartsTheUpdaterAndClosesTheClient) {
  InstallUpdater();
  WritePage("index.html", LoadPage("direct_upgrade.html"));
  // The client closes before the page can note the answer.
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  const std::string runs = ReadAll(data_ / "prandel_runs.txt");
  EXPECT_NE(std::string::npos,
            runs.find("--mode=manual --action=autoupgrade --path=" + data_.string() + "\n"))
      << runs;
}

// Start 1 posts the signed form and stores the answer; start 2 applies it
// (its online_address opens the service's page) and sends the applied
// version; start 3, of another client version, drops it and runs on app.json.
TEST_F(BrowserEndToEnd, CloudConfigurationIsFetchedThenAppliedUntilTheClientChanges) {
  InstallUpdater();
  zarn_testing::HttpTestServer cloud(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.Start());
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, cloud.WriteCaCertificate(folder_.Path("ca.pem")));
  // The log service, trusted through the same bundle as the cloud service.
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_EQ(0, sink.Start());
  ASSERT_EQ(0, sink.WriteCaCertificate(folder_.Path("sink.pem")));
  std::ofstream(folder_.Path("ca.pem"), std::ios::app) << ReadAll(folder_.Path("sink.pem"));
  zarn_testing::HttpTestServer pages;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, pages.Start());
  const std::string seen_file = folder_.Path("page_seen.txt");
  pages.Handle("GET", "/cloud_page.html", [seen_file](const zarn_testing::HttpRequest&) {
    std::ofstream(seen_file) << "seen";
    return zarn_testing::HttpResponse::Text(200, LoadPage("cloud_page.html"), "text/html");
  });
  const std::string common =
      R"("server_url":"http://127.0.0.1:9/","pn":"e2e","share_memory":"e2e",)"
      R"("tn":"e2e","environment":"test","sls_log_end_point":")" + sink.Endpoint() + R"(",)"
      R"("time_stamp_server_url":"https://127.0.0.1:9/t","time_service_trusted_host":"127.0.0.1",)"
      R"("httpdns_production_config_host":"127.0.0.1:9",)"
      R"("httpdns_development_config_host":"127.0.0.1:9",)"
      R"("httpdns_config_fallback_ips":["127.0.0.1"],"httpdns_default_service_ip":"127.0.0.1:9",)"
      R"("httpdns_client_ip_lookup_host":"127.0.0.1:9",)"
      R"("vorla_framework_config":{"disable_multi_process_mode":true},)"
      R"("ca_bundle":")" + folder_.Path("ca.pem") + R"(","cloud_config_url":")" +
      cloud.BaseUrl() + "\"";
  folder_.WriteFile("program/app.json", "{" + common + "}");
  cloud.Serve("POST", "/live-cloud-control/vorla/init",
              zarn_testing::HttpResponse::Text(
                  200,
                  R"({"code":0,"data":{)" + common + R"(,"cloud_config_version":"cv1",)"
                      R"("online_address":")" + pages.Url("/cloud_page.html") + R"("}})",
                  "application/json"));
  WritePage("index.html", LoadPage("cloud_first.html"));
  const fs::path stored = data_ / "cloud_config" / "e2e";

  std::fprintf(stderr, "start 1: fetch\n");
  // The page closes the client once the request's record has reached the log
  // service (a stop that came first would end the request without it).
  Json::Value result;
  std::thread marker([&] {
    result = WaitForEventContent(sink, "cloud_config_request_result", [](const Json::Value& content) {
      return content["result"].asString() == "success";
    });
    std::ofstream(data_ / "localpages" / "e2e" / "cloud_done.txt") << "found";
  });
  const int first_exit = RunClient(90);
  marker.join();
  ASSERT_EQ(0, first_exit) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:stored=true"});
  EXPECT_EQ("cv1", result["strategy_version"].asString());
  EXPECT_EQ(0, result["response_code"].asInt());
  const std::string head = result["request_head"].asString();
  const std::string body = result["request_body"].asString();
  EXPECT_NE(std::string::npos, head.find("Authorization:******\r\n")) << head;
  EXPECT_NE(std::string::npos, body.find("&Authorization=******")) << body;
  EXPECT_EQ(std::string::npos, (head + body).find(builtins.cloud_config_signing_key));
  // The classroom page's load ended: reported once per run.
  EXPECT_EQ("zarn://classroom/index.html",
            WaitForEventContent(sink, "homepage_load_end", [](const Json::Value&) { return true; })["url"]
                .asString());
  auto requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(1u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].body.find("&cloudConfigVersion=&Authorization="))
      << requests[0].body;
  EXPECT_EQ(64u, requests[0].Header("Authorization").size());
  const std::string requested = ReadAll(stored / "requested_cloud_config.json");
  EXPECT_NE(std::string::npos, requested.find("\"client_version\"")) << requested;

  std::fprintf(stderr, "start 2: apply\n");
  ASSERT_EQ(0, RunClient(90, LoadPage("close_when_page_seen.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
  requests = cloud.RequestsTo("/live-cloud-control/vorla/init");
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(std::string::npos, requests[1].body.find("&cloudConfigVersion=cv1&"))
      << requests[1].body;
  EXPECT_TRUE(fs::exists(stored / "cloud_config.json"));
  // The start that applied it says which version it runs on.
  EXPECT_FALSE(WaitForEventContent(sink, "cloud_config_status", [](const Json::Value& content) {
                 return content["strategy_version"].asString() == "cv1";
               }).isNull());

  std::fprintf(stderr, "start 3: another client version\n");
  std::map<std::string, std::string> metadata;
  ASSERT_EQ(0, platform::os::ReadExecutableMetadata((program_ / "zarnclient").string(),
                                                    &metadata));
  metadata[platform::os::kMetadataFileVersion] = "9.8.7.6";
  ASSERT_EQ(0, platform::os::StampExecutableMetadata((program_ / "zarnclient").string(),
                                                     metadata));
  fs::remove(data_ / "localpages" / "e2e" / "cloud_done.txt");
  ASSERT_EQ(0, RunClient(90, LoadPage("wait_for_stored_config.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_FALSE(fs::exists(stored / "cloud_config.json"));
  // app.json's local page ran: it closed the client once the answer was stored.
  EXPECT_EQ(1u, pages.RequestCount("/cloud_page.html"));
}

// A first run copies the shipped pages into the data folder behind the
// loading page (which has EM and hears only rising progress, at most 99 before
// 100), then opens the classroom from the copy.
TEST_F(BrowserEndToEnd, FirstRunCopiesTheShippedPagesBehindTheLoadingPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(
      program_.string(), "1.0.0.1",
      {{"index.html", LoadPage("shipped_classroom.html")}, {"a/1.js", "1"}, {"a/2.js", "2"}},
      {{"loading.html", LoadPage("loading.html")}, {"error.html", LoadPage("error.html")}}));
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_NO_FATAL_FAILURE(SendReportsTo(sink));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:classroom=zarn://classroom/index.html", "Resource init success!"});
  // The loading page's load began: reported once. (The classroom page here
  // closes before its load ends; the cloud configuration's run sees that
  // report.)
  WaitForEventContent(sink, "homepage_load_begin", [](const Json::Value&) { return true; });
  std::vector<std::string> begins;
  for (const Json::Value& content : EventContents(sink, "homepage_load_begin"))
    begins.push_back(content["url"].asString());
  EXPECT_EQ(std::vector<std::string>{"file://" + (program_ / "resources" / "loading.html").string()},
            begins);
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "default_version.json"));
  EXPECT_TRUE(fs::exists(data_ / "localpages" / "e2e" / "a" / "2.js"));
  // The loading page may be gone before it heard anything; what it heard rises.
  const std::string log = ClientLog();
  for (size_t at = log.find("seen:progress="); at != std::string::npos;
       at = log.find("seen:progress=", at + 1)) {
    std::istringstream values(log.substr(at + 14, log.find_first_of(" \"\n", at + 14) - at - 14));
    int last = -1;
    for (std::string value; std::getline(values, value, ',');) {
      const int progress = std::atoi(value.c_str());
      EXPECT_GT(progress, last) << log.substr(at, 80);
      EXPECT_TRUE(progress <= 99 || progress == 100) << log.substr(at, 80);
      EXPECT_TRUE(last < 100) << "nothing after 100";
      last = progress;
    }
  }
}

// A broken shipped version file fails the check with 1015: the shipped error
// page opens with the code in its query and has EM.
TEST_F(BrowserEndToEnd, ABrokenShippedVersionOpensTheErrorPage) {
  ASSERT_TRUE(zarn_testing::InstallShippedPages(program_.string(), "",
                                           {{"index.html", LoadPage("shipped_classroom.html")},
                                            {"default_version.json", "{\"default_version\": 1}"}},
                                           {{"error.html", LoadPage("error.html")}}));
  ASSERT_EQ(0, RunClient(90)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:error=?error_code=1015", "Resource init failed, error_code = 1015"});
}

// Window operations from the page, and close requests over the window channel
// that the page answers while it controls the close.
TEST_F(BrowserEndToEnd, WindowOperationsAndAPageControlledClose) {
  InstallUpdater();
  WritePage("index.html", LoadPage("window_ops.html"));
  ASSERT_EQ(0, RunClient(90, LoadPage("close_requests.sh")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:asked=1 0 {\"ret\":true}", "seen:asked=2 0 {\"ret\":true}",
              "seen:released"});
  const std::string log = ClientLog();
  auto info = [&log](const std::string& name, Json::Value* value) {
    const std::string marker = "seen:" + name + "=0 ";
    const size_t at = log.find(marker);
    if (at == std::string::npos)
      return false;
    const size_t start = at + marker.size();
    return platform::base::ParseJsonObject(log.substr(start, log.find(", event_id", start) - start),
                                           value);
  };
  Json::Value sized;
  Json::Value limited;
  ASSERT_TRUE(info("info", &sized)) << log;
  ASSERT_TRUE(info("limited", &limited)) << log;
  const double scale = sized["screen_dpi"].asDouble();
  EXPECT_EQ(static_cast<int>(std::ceil(700 * scale)), sized["window_width"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(500 * scale)), sized["window_heigth"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(300 * scale)), limited["window_width"].asInt());
  EXPECT_EQ(static_cast<int>(std::ceil(200 * scale)), limited["window_heigth"].asInt());
}

// A navigation to a closed port ends in the built-in error page, named after
// what Chromium's own error page showed.
TEST_F(BrowserEndToEnd, AFailedLoadShowsTheBuiltInErrorPage) {
  // A port that was just free: nothing listens there any more.
  std::string closed_url;
  {
    zarn_testing::HttpTestServer server;
    ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
    closed_url = server.Url("/");
  }
  WritePage("index.html", LoadPage("load_error.html", {{"CLOSED_URL", closed_url}}));
  ASSERT_EQ(0, RunClient(90, AnnounceLogLineScript("error page: ERR_CONNECTION_REFUSED (-102)",
                                                   "error-page.txt")))
      << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({"seen:error-page=true",
              "[ClientHandler::OnLoadError] error page: ERR_CONNECTION_REFUSED (-102), url = " +
                  closed_url});
}

// HttpDNS: the resolver's cache maps api.zarn.test, a name no resolver of
// the system knows, to 127.0.0.2. The page's requests to that name reach the
// server there through the client's loopback proxy, keep the name in "Host"
// and the service referrer, and are reported with "use_httpdns": "1"; a
// request to a bare loopback address goes to 127.0.0.1 and is reported with
// "0". An https request to that name is tunnelled to the address and passes
// the engine's certificate check for the name. A stranger without the
// proxy's credential is refused.
TEST_F(BrowserEndToEnd, PageRequestsReachHttpDNSAddressesThroughTheProxyAndAreReported) {
  zarn_testing::HttpTestServer by_name;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_name.Start());
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(by_name.port(), "127.0.0.2"));
  const char* const kPaths[] = {"/dns/get", "/dns/post", "/dns/fetch", "/dns/direct",
                                "/dns/stranger"};
  for (auto* server : {&by_name, &by_address}) {
    const std::string body = server == &by_name ? "name" : "address";
    for (const char* path : kPaths) {
      for (const char* method : {"GET", "POST"}) {
        zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, body);
        answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
        server->Serve(method, path, answer);
      }
    }
  }
  // https at the HttpDNS address only: the engine checks the certificate
  // against api.zarn.test, trusting the test authority from the user's
  // certificate store (a home of the test's own).
  zarn_testing::HttpTestServer tls(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, tls.Start(0, "127.0.0.2"));
  zarn_testing::HttpResponse secure = zarn_testing::HttpResponse::Text(200, "secure");
  secure.headers.push_back({"Access-Control-Allow-Origin", "*"});
  tls.Serve("GET", "/dns/secure", secure);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, tls.WriteCaCertificate(folder_.Path("ca.pem")));
  const std::string home = folder_.path() + "/home";
  fs::create_directories(home + "/.pki/nssdb");
  ASSERT_EQ(0, std::system(("certutil -d 'sql:" + home + "/.pki/nssdb' -N --empty-password && "
                            "certutil -d 'sql:" + home + "/.pki/nssdb' -A -t 'C,,' -n zarn_test -i '" +
                            folder_.Path("ca.pem") + "'")
                               .c_str()));
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  // An http referrer: the engine sends no https one to an http server.
  ASSERT_NO_FATAL_FAILURE(
      SendReportsTo(sink, R"("local_page_referrer":"http://www.zarn.test/",)"));
  folder_.WriteFile("data/e2e_http_cache.json",
                    R"({"api.zarn.test":"127.0.0.2","enable":true,"time":)" +
                        std::to_string(std::time(nullptr)) + "}");
  const std::string port = std::to_string(by_name.port());
  const std::string tls_port = std::to_string(tls.port());
  WritePage("index.html", LoadPage("http_dns.html", {{"PORT", port}, {"TLS_PORT", tls_port}}));
  ASSERT_EQ(0, RunClient(90, LoadPage("proxy_stranger.sh", {{"PORT", port}}), "HOME='" + home + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  ExpectSeen({"seen:dns-get=200:address", "seen:dns-post=200:address",
              "seen:dns-fetch=200:address", "seen:dns-secure=200:secure",
              "seen:dns-direct=200:name", "seen:probed=true"});
  const auto requests = by_address.RequestsTo("/dns/get");
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("api.zarn.test:" + port, requests[0].Header("Host"));
  EXPECT_EQ("http://www.zarn.test/", requests[0].Header("Referer"));
  EXPECT_FALSE(requests[0].HasHeader("Proxy-Authorization"));
  EXPECT_EQ("body", by_address.RequestsTo("/dns/post").at(0).body);
  const auto reported = [&](const std::string& url, const std::string& use_httpdns) {
    return !WaitForEventContent(sink, "network_request", [&](const Json::Value& content) {
              return content["url"].asString() == url &&
                     content["use_httpdns"].asString() == use_httpdns &&
                     content["code"].asString() == "200" &&
                     content["result"].asString() == "success";
            }).isNull();
  };
  for (const char* path : {"/dns/get", "/dns/post", "/dns/fetch"}) {
    EXPECT_TRUE(reported("http://api.zarn.test:" + port + path, "1")) << path;
    EXPECT_EQ(0u, by_name.RequestCount(path)) << path;
  }
  EXPECT_TRUE(reported("https://api.zarn.test:" + tls_port + "/dns/secure", "1"));
  EXPECT_EQ("api.zarn.test:" + tls_port, tls.RequestsTo("/dns/secure").at(0).Header("Host"));
  EXPECT_TRUE(reported("http://127.0.0.1:" + port + "/dns/direct", "0"));
  EXPECT_EQ(0u, by_address.RequestCount("/dns/direct"));
  // Both of the stranger's tries got 407 and reached no server.
  EXPECT_EQ("407 407\n", ReadAll(fs::path(folder_.path()) / "stranger.txt"));
  EXPECT_EQ(0u, by_name.RequestCount("/dns/stranger") + by_address.RequestCount("/dns/stranger"));
}

// A page holds six requests on each of six hosts that never answer (36 in
// all, the engine's limit per host on each). All seven hosts, the hanging
// ones and api.zarn.test, are HttpDNS hosts and so go through the page
// proxy: the engine's limit of connections per proxy server must still leave
// room for the seventh host, whose request is answered while the 36 hang.
TEST_F(BrowserEndToEnd, AHostsRequestIsAnsweredWhile36OthersHang) {
  zarn_testing::HttpTestServer by_address;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
  zarn_testing::HttpResponse answer = zarn_testing::HttpResponse::Text(200, "address");
  answer.headers.push_back({"Access-Control-Allow-Origin", "*"});
  by_address.Serve("GET", "/dns/get", answer);
  zarn_testing::HttpTestServer hanging;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, hanging.Start(0, "127.0.0.3"));
  zarn_testing::HttpRouteOptions hold;
  hold.hold_until_released = true;
  hold.release_bound = std::chrono::seconds(240);
  hanging.Serve("GET", "/hang", answer, hold);
  std::string cache = R"({"api.zarn.test":"127.0.0.2",)";
  for (int i = 1; i <= 6; ++i)
    cache += "\"hang" + std::to_string(i) + R"(.zarn.test":"127.0.0.3",)";
  folder_.WriteFile("data/e2e_http_cache.json",
                    cache + R"("enable":true,"time":)" + std::to_string(std::time(nullptr)) + "}");
  WritePage("index.html",
            LoadPage("hanging_hosts.html", {{"PORT", std::to_string(by_address.port())},
                                            {"HANG_PORT", std::to_string(hanging.port())}}));
  // Once all 36 hang in the server, the page asks the other host.
  bool all_hung = false;
  std::thread watcher([&] {
    all_hung = hanging.WaitForRequests("/hang", 36, std::chrono::seconds(90));
    WritePage("hung.txt", "hung");
  });
  const int code = RunClient(200);
  watcher.join();
  hanging.ReleaseHeld("/hang");
  ASSERT_EQ(0, code) << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  EXPECT_TRUE(all_hung) << hanging.RequestCount("/hang") << " of 36 reached the server";
  ExpectSeen({"seen:hung=true", "seen:other=200:address", "seen:ended-meanwhile=0",
              "for 7 HttpDNS hosts over 2 ports"});
  EXPECT_EQ("api.zarn.test:" + std::to_string(by_address.port()),
            by_address.RequestsTo("/dns/get").at(0).Header("Host"));
}

// The engine's log takes every console line of every frame. A classroom
// page that writes more than the log keeps, and a foreign frame that loops
// console.error of 64 KiB, leave the log's files under their
// bound: the file turns over once, every line is cut, and the foreign
// frame's lines are kept only up to their rate.
TEST_F(BrowserEndToEnd, AFloodingFrameCannotFillTheLogFolder) {
  zarn_testing::HttpTestServer server;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, server.Start());
  // Past two minutes' rate, each line far past the cut.
  constexpr int kFrameLines = 200;
  server.Serve("GET", "/flood.html",
               zarn_testing::HttpResponse::Text(
                   200,
                   "<!DOCTYPE html><html><body><script>var line = 'FRAME-FLOOD ' + "
                   "'f'.repeat(64 * 1024); for (var i = 0; i < " +
                       std::to_string(kFrameLines) +
                       "; ++i) console.error(line); parent.postMessage('flooded', '*');"
                       "</script></body></html>",
                   "text/html"));
  // Thrice the file's bound after the cut: the file must turn over.
  const size_t page_lines = 3 * platform::cef::kRuntimeLogFileBytes /
                            platform::cef::kRuntimeLogMessageBytes;
  WritePage("index.html", LoadPage("console_flood.html",
                                   {{"FRAME_URL", server.BaseUrl() + "/flood.html"},
                                    {"PAGE_LINES", std::to_string(page_lines)},
                                    {"FRAME_LINE_KIB", "64"}}));
  const int code = RunClient(180);
  ASSERT_EQ(0, code) << ClientLog() << ReadAll(fs::path(folder_.path()) / "client.out").substr(0, 20000);
  ExpectSeen({"seen:frame=true"});
  size_t total = 0;
  size_t files = 0;
  size_t frame_lines = 0;
  size_t longest = 0;
  std::string first_frame_line;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_zarn_debug.log") == std::string::npos)
      continue;
    ++files;
    total += fs::file_size(entry.path());
    std::istringstream lines(ReadAll(entry.path()));
    for (std::string line; std::getline(lines, line);) {
      longest = std::max(longest, line.size());
      if (line.find("FRAME-FLOOD") != std::string::npos && frame_lines++ == 0)
        first_frame_line = line.substr(0, 80);
    }
  }
  EXPECT_EQ(2u, files);
  EXPECT_LE(total, 2 * platform::cef::kRuntimeLogFileBytes);
  // The prefix and the note of the cut come on top of the message.
  EXPECT_LE(longest, platform::cef::kRuntimeLogMessageBytes + 100);
  EXPECT_GT(frame_lines, 0u);
  // At most two minutes' worth, whenever the minute turned.
  EXPECT_LE(frame_lines, 2u * platform::cef::kOtherConsoleLinesPerMinute) << first_frame_line;
}

// A proxy given at start (in the engine's switches) is kept: page requests
// go to it by name, with the login the page stored (SetProxy), and none
// reaches the HttpDNS address. The page's request is reported although the
// page closes the window as soon as it has its answer.
TEST_F(BrowserEndToEnd, AProxyGivenAtStartIsKept) {
  zarn_testing::LoopbackProxy given(zarn_testing::LoopbackProxy::Kind::kHttpConnect);
  ASSERT_TRUE(given.Start());
  given.RequireCredentials("given", "secret");
  zarn_testing::HttpTestServer by_address(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, by_address.Start(0, "127.0.0.2"));
  folder_.WriteFile("data/e2e_http_cache.json",
                    R"({"api.zarn.test":"127.0.0.2","enable":true,"time":)" +
                        std::to_string(std::time(nullptr)) + "}");
  const settings::BuiltinSettings builtins;
  zarn_testing::SlsSink sink(builtins.sls_access_key_id, builtins.sls_access_key_secret,
                             builtins.record_aes_key, builtins.record_aes_iv);
  ASSERT_NO_FATAL_FAILURE(SendReportsTo(sink));
  const std::string port = std::to_string(by_address.port());
  WritePage("index.html", LoadPage("given_proxy.html", {{"PORT", port}}));
  ASSERT_EQ(0, RunClient(90, std::string(),
                         "QTWEBENGINE_CHROMIUM_FLAGS='--proxy-server=http://127.0.0.1:" +
                             std::to_string(given.port()) + "'"))
      << ReadAll(fs::path(folder_.path()) / "client.out") << ClientLog();
  // The given proxy tunnels only to loopback names, so it refuses this one.
  ExpectSeen({"seen:set-proxy=0 {\"ret\":false}", "seen:given=0",
              "a proxy given at start is kept"});
  bool asked_with_login = false;
  for (const auto& tunnel : given.Tunnels()) {
    EXPECT_EQ("api.zarn.test:" + port, tunnel.target);
    asked_with_login |= tunnel.has_credentials && tunnel.username == "given" &&
                        tunnel.password == "secret";
  }
  EXPECT_TRUE(asked_with_login);
  EXPECT_EQ(0u, by_address.Requests().size());
  EXPECT_EQ(std::string::npos, ClientLog().find("page proxy on"));
  // The refused request ended before the page closed its window in reply,
  // so its report was due and reached the log service before the client quit.
  const Json::Value report =
      WaitForEventContent(sink, "network_request", [&](const Json::Value& content) {
        return content["url"].asString() == "https://api.zarn.test:" + port + "/dns/given";
      });
  ASSERT_FALSE(report.isNull()) << "no report of the page's request";
  EXPECT_EQ("0", report["use_httpdns"].asString());
  EXPECT_EQ("0", report["code"].asString());
  EXPECT_EQ("fail", report["result"].asString());
}

// Mouse input over the page reaches the teacher edition's page as pointer
// events, and no other edition's (the drag that follows shows that the input
// was handled); in both, a drag of the borderless window's corner resizes it.
TEST_F(BrowserEndToEnd, PointerEventsForTheTeacherEditionAndAResizeFromTheEdge) {
  struct Case {
    std::string tn;
    std::string pointer;
  } const kCases[] = {
      {"derezarodo", "PointerDown,PointerEnter,PointerLeave,PointerMove,PointerUp"},
      {"e2e", ""},
  };
  const std::string app = ReadAll(program_ / "app.json");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.tn);
    std::string edition = app;
    edition.replace(edition.find(R"("tn":"e2e")"), 10, R"("tn":")" + c.tn + "\"");
    folder_.WriteFile("program/app.json", edition);
    const std::string pages = "data/zarnclient/tarvolesk/localpages/" + c.tn + "/";
    folder_.WriteFile(pages + "helpers.js", LoadPage("helpers.js"));
    folder_.WriteFile(pages + "index.html", LoadPage("pointer.html"));
    const std::string script = LoadPage(
        "pointer.sh", {{"TN", c.tn}, {"LEAVE_HEARD", c.pointer.empty() ? "" : "yes"}});
    ASSERT_EQ(0, RunClient(90, script, "QT_FONT_DPI=96", "1280x1024x24"))
        << ReadAll(fs::path(folder_.path()) / "client.out");
    std::string log;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_ / "logs" / c.tn, error))
      log += ReadAll(entry.path());
    EXPECT_NE(std::string::npos, log.find("seen:info=0 {\"screen_dpi\":1.0,"
                                          "\"window_heigth\":700,\"window_width\":900}"))
        << log;
    EXPECT_NE(std::string::npos, log.find("seen:pointer=" + c.pointer + ",")) << log;
    if (!c.pointer.empty()) {
      EXPECT_NE(std::string::npos, log.find("seen:down-at=410,310 in 800x600")) << log;
      // Each of the two presses (the click and the corner's drag) once.
      EXPECT_NE(std::string::npos, log.find("seen:downs=2,")) << log;
    }
  }
}

// While the page keeps its window on top with the keyboard locked, another X
// client cannot grab Alt+Tab; once it lets go, it can.
TEST_F(BrowserEndToEnd, TheKeyboardLockHoldsTheSwitchingKeys) {
  WritePage("index.html", LoadPage("keyboard_lock.html"));
  const std::string script = LoadPage(
      "keyboard_lock.sh", {{"PROBE", (fs::path(BIN_DIR) / "key_grab_probe").string()}});
  ASSERT_EQ(0, RunClient(90, script)) << ReadAll(fs::path(folder_.path()) / "client.out");
  EXPECT_EQ("locked refused\nunlocked grabbed\n", ReadAll(fs::path(folder_.path()) / "probe.txt"));
  ExpectSeen({"seen:probe-locked=true", "seen:probe-unlocked=true"});
}

// An injected script runs in new contexts of the frames it names: with no
// name, the main frame's next page and every unnamed subframe of the
// classroom's origin, never a frame of another origin. The page's console
// error reaches the browser's own log file, and PDF files have their viewer.
TEST_F(BrowserEndToEnd, InjectedScriptsRunInTheFramesTheyName) {
  WritePage("index.html", LoadPage("inject.html"));
  WritePage("inject_frames.js", LoadPage("inject_frames.js"));
  WritePage("second.html", LoadPage("inject_second.html"));
  ASSERT_EQ(0, RunClient(120)) << ReadAll(fs::path(folder_.path()) / "client.out");
  ExpectSeen({
      "seen:pdf=true",
      "seen:inject=0 {\"ret\":true}",
      "seen:top-now=0",
      "seen:unnamed-frames=1,0,0",
      "seen:second-top=1",
      "seen:inject-side=0 {\"ret\":true}",
      "seen:named-frames=0,1,0",
      "quiting message loop",
  });
  std::string debug_log;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(data_ / "logs" / "e2e", error)) {
    if (entry.path().filename().string().find("_zarn_debug.log") != std::string::npos)
      debug_log += ReadAll(entry.path());
  }
  EXPECT_NE(std::string::npos, debug_log.find("zarn-console-probe")) << debug_log;
}

}  // namespace
