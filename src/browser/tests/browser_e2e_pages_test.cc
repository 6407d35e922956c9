// The client end to end: what pages and their frames may reach, host events,
// window operations, error pages, pointer and keyboard input and
// injected scripts.
#include "src/browser/tests/browser_e2e_fixture.h"

namespace browser_e2e {
namespace {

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
    if (entry.path().filename().string().find("_zarn_debug.") != std::string::npos)
      debug_log += ReadAll(entry.path());
  }
  EXPECT_NE(std::string::npos, debug_log.find("zarn-console-probe")) << debug_log;
}

}  // namespace
}  // namespace browser_e2e
