// The client end to end: start-up on displays of every kind, the data drive,
// windows and their scale, popups, plug-in calls, render processes.
#include "src/browser/tests/browser_e2e_fixture.h"

namespace browser_e2e {
namespace {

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

}  // namespace
}  // namespace browser_e2e
