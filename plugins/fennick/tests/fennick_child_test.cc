// Fennick as extension "tool" in its own extension child, through the real
// child host: its events reach both fake browsers, the late answers of its
// jobs arrive, each once, and a call unanswered when the child is killed is
// answered once by the new child.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/jpeg_codec.h"
#include "platform/base/json.h"
#include "platform/base/whole_file.h"
#include "src/core_services/core_services_shutdown.h"
#include "src/logging/logging.h"
#include "src/settings/builtin_settings.h"
#include "src/settings/core_settings.h"
#include "testing/core_services/sls_sink.h"
#include "testing/extension_child/extension_child_fixture.h"
#include "testing/http/http_test_server.h"
#include "testing/support/claimed_jpeg.h"
#include "testing/support/process_probe.h"
#include "testing/support/temp_folder.h"
#include "testing/support/wait_until.h"

namespace vorla_extension {
namespace {

using testing_support::ExtensionChildFixture;
using testing_support::PageMessage;

ExtensionChildFixture::Options ToolOptions(const zarn_testing::SlsSink& sink,
                                           const std::string& ca) {
  ExtensionChildFixture::Options options;
  options.log_service.endpoint = sink.Endpoint();
  options.log_service.ca_bundle = ca;
  options.plugins = {{"tool", FENNICK_PATH, {GUI_THREAD_PATH}}};
  options.process_config = R"({"extension_process_id": "tool",
      "extension_config": [{"extension_id": "tool"}]})";
  options.watch_period_ms = 100;
  return options;
}

TEST(FennickChild, EventsReachBothBrowsersAndLateAnswersArriveOnce) {
  zarn_testing::SlsSink sink(settings::BuiltinSettings().sls_access_key_id,
                             settings::BuiltinSettings().sls_access_key_secret,
                             settings::BuiltinSettings().record_aes_key,
                             settings::BuiltinSettings().record_aes_iv);
  zarn_testing::TempFolder folder;
  ASSERT_EQ(sink.Start(), 0);
  ASSERT_EQ(sink.WriteCaCertificate(folder.Path("sink.pem")), 0);
  ExtensionChildFixture f(ToolOptions(sink, folder.Path("sink.pem")));
  ASSERT_TRUE(f.installed);
  // Short sampling, every service on a closed loopback port, and the hosts
  // the report ticker pings on loopback too: the built-in public names would
  // send a name lookup and echoes off the machine (and under ThreadSanitizer
  // the C library's lookup thread, which the sanitizer never saw start,
  // crashes the child before its record leaves).
  Json::Value app;
  ASSERT_TRUE(platform::base::ParseJsonObject(f.program.ReadFile("app.json"), &app));
  app["fennick_sample_period_ms"] = 200;
  app["fennick_sample_wait_ms"] = 1;
  app["fennick_sts_host"] = "127.0.0.1:1";
  app["fennick_download_host"] = "127.0.0.1:1";
  app["httpdns_client_ip_lookup_host"] = "127.0.0.1:1";
  app["fennick_public_hosts"] = Json::Value(Json::arrayValue);
  for (int i = 0; i < 3; ++i)
    app["fennick_public_hosts"].append("127.0.0.1");
  f.program.WriteFile("app.json", platform::base::WriteCompactJson(app));

  f.Load(1, "tool", f.harness.browser1);
  f.Load(2, "tool", f.harness.browser2);
  ASSERT_EQ(0, f.harness.browser1->AnswersFor(1, 1).at(0).code);
  ASSERT_EQ(0, f.harness.browser2->AnswersFor(2, 1).at(0).code);
  f.harness.RunOnUi([&]() {
    f.manager->AddBrowser(f.harness.browser1);
    f.manager->AddBrowser(f.harness.browser2);
  });

  const std::vector<std::pair<std::string, std::string>> calls = {
      {"StartEngine", R"({"appId": "a"})"},
      {"GetSysBaseInformation", R"({"status": true})"},
      {"GetNetworkStatus", ""},
      {"GetCurCpuMemInfo", ""},
      {"NoSuchMethod", "{}"},
      {"StartEngine", "{"},
      {"SetDataReportInfo", R"({"uid": "u7", "pid": "p7"})"},
  };
  int id = 10;
  for (const auto& call : calls)
    f.Call(id++, "tool", call.first, call.second, f.harness.browser1);

  auto events = [](const std::vector<PageMessage>& all) {
    size_t count = 0;
    for (const PageMessage& m : all)
      count += m.name == "AddListener" && m.text.find("sysBaseInformation") != std::string::npos;
    return count;
  };
  for (auto* browser : {f.harness.browser1.get(), f.harness.browser2.get()}) {
    ASSERT_TRUE(browser->WaitFor(
        [&](const std::vector<PageMessage>& all) { return events(all) >= 2; }, 20000));
  }
  ASSERT_TRUE(f.harness.browser1->WaitFor(
      [&](const std::vector<PageMessage>& all) {
        int answered = 0;
        for (const PageMessage& m : all)
          answered += m.name != "AddListener" && m.request_id >= 10;
        return answered >= static_cast<int>(calls.size());
      },
      30000));
  std::map<int, std::vector<PageMessage>> answers;
  for (const PageMessage& m : f.harness.browser1->Messages()) {
    if (m.name != "AddListener" && m.request_id >= 10)
      answers[m.request_id].push_back(m);
  }
  ASSERT_EQ(calls.size(), answers.size());
  for (const auto& answer : answers)
    EXPECT_EQ(1u, answer.second.size()) << answer.first;
  EXPECT_EQ(0, answers[10][0].code);
  EXPECT_EQ(0, answers[12][0].code);
  Json::Value status = testing_support::ParseJson(answers[12][0].text);
  EXPECT_EQ("0.00", status["uploadSpeed"].asString()) << answers[12][0].text;
  EXPECT_EQ("", status["ip"].asString());
  EXPECT_EQ(1, answers[14][0].code);
  EXPECT_EQ(2, answers[15][0].code);
  EXPECT_EQ(0, answers[16][0].code);

  // The record of the report reaches the log service through the host.
  bool reported = false;
  for (int i = 0; i < 300 && !reported; ++i) {
    for (const auto& record : sink.Records()) {
      const Json::Value content = testing_support::ParseJson(record.content);
      reported |= record.logstore == "online_common_log" && content["uid"].asString() == "u7" &&
                  content["lid"].asString() == "1";
    }
    if (!reported)
      sink.WaitForRecords(sink.Records().size() + 1, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reported);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answers of browser 1 to |request_id| so far.
size_t AnswerCount(ExtensionChildFixture& f, int request_id) {
  size_t count = 0;
  for (const PageMessage& m : f.harness.browser1->Messages())
    count += m.name != "AddListener" && m.request_id == request_id;
  return count;
}

// A 1920 x 1080 picture of noise: a page made of it outgrows every first guess of its size.
bool WriteNoisePicture(const std::string& path, uint32_t seed) {
  constexpr int kWidth = 1920;
  constexpr int kHeight = 1080;
  std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
  for (uint8_t& byte : pixels) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  const platform::base::RgbPicture picture{pixels.data(), kWidth, kHeight, kWidth * 3};
  return platform::base::WriteJpegFile(path, picture, 90) == platform::base::kJpegOk;
}

// A started tool child with three noise pictures in "pages" to bind into "out", the PDF roots
// on the test's folder and every service on a closed loopback port but the address lookup,
// which goes to |lookup_host|, each transfer bounded by |http_total_timeout_ms|.
class PdfExportChild {
 public:
  PdfExportChild()
      : sink_(settings::BuiltinSettings().sls_access_key_id,
              settings::BuiltinSettings().sls_access_key_secret,
              settings::BuiltinSettings().record_aes_key,
              settings::BuiltinSettings().record_aes_iv),
        pages(folder.Path("pages")),
        out(folder.Path("out")) {}

  void Start(const std::string& lookup_host, int64_t http_total_timeout_ms = 30000) {
    ASSERT_EQ(sink_.Start(), 0);
    ASSERT_EQ(sink_.WriteCaCertificate(folder.Path("sink.pem")), 0);
    std::filesystem::create_directories(pages);
    std::filesystem::create_directories(out);
    for (int page = 1; page <= 3; ++page) {
      ASSERT_TRUE(WriteNoisePicture(pages + "/" + std::to_string(page) + "+p.jpg",
                                    static_cast<uint32_t>(page)));
    }
    f = std::make_unique<ExtensionChildFixture>(ToolOptions(sink_, folder.Path("sink.pem")));
    ASSERT_TRUE(f->installed);
    Json::Value app;
    ASSERT_TRUE(platform::base::ParseJsonObject(f->program.ReadFile("app.json"), &app));
    app["fennick_sts_host"] = "127.0.0.1:1";
    app["fennick_download_host"] = "127.0.0.1:1";
    app["httpdns_client_ip_lookup_host"] = lookup_host;
    app["fennick_http_total_timeout_ms"] = static_cast<Json::Int64>(http_total_timeout_ms);
    app["fennick_public_hosts"] = Json::Value(Json::arrayValue);
    app["fennick_pdf_allowed_roots"] = Json::Value(Json::arrayValue);
    app["fennick_pdf_allowed_roots"].append(folder.path());
    f->program.WriteFile("app.json", platform::base::WriteCompactJson(app));
    f->Load(1, "tool", f->harness.browser1);
    ASSERT_EQ(0, f->harness.browser1->AnswersFor(1, 1).at(0).code);
    f->harness.RunOnUi([&]() { f->manager->AddBrowser(f->harness.browser1); });
    f->Call(10, "tool", "StartEngine", R"({"appId": "a"})", f->harness.browser1);
    ASSERT_EQ(0, f->harness.browser1->AnswersFor(10, 1).at(0).code);
    child = f->ChildOf("tool");
    ASSERT_NE(child, 0);
  }

  // "WritePdfFile" of the pages as |request_id|, into out/book.pdf with pages of |side|².
  void Export(int request_id, int side) {
    Json::Value pdf(Json::objectValue);
    pdf["pdf_path"] = out + "/book.pdf";
    pdf["file_path"] = pages;
    pdf["pdf_weidth"] = side;
    pdf["pdf_height"] = side;
    pdf["is_select_path"] = false;
    f->Call(request_id, "tool", "WritePdfFile", platform::base::WriteCompactJson(pdf),
            f->harness.browser1);
  }

  // DestroyEngine as |request_id| is answered 0, the export |export_id| 4; the same child still
  // answers, and nothing is left in "out".
  void ExpectStoppedAndNothingLeft(int request_id, int export_id) {
    ASSERT_EQ(0, f->harness.browser1->AnswersFor(request_id, 1, 60000).at(0).code);
    const std::vector<PageMessage> answer = f->harness.browser1->AnswersFor(export_id, 1, 60000);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].code, 4);
    f->Call(request_id + 1, "tool", "NoSuchMethod", "{}", f->harness.browser1);
    ASSERT_EQ(f->harness.browser1->AnswersFor(request_id + 1, 1).size(), 1u);
    EXPECT_EQ(f->ChildOf("tool"), child);
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }

 private:
  zarn_testing::SlsSink sink_;

 public:
  zarn_testing::TempFolder folder;
  const std::string pages;
  const std::string out;
  std::unique_ptr<ExtensionChildFixture> f;
  pid_t child = 0;
};

// Closing the tool while it binds large noisy pictures into a PDF: the export stops between
// two rows of a page whose encoding has already grown, DestroyEngine is answered, the child
// lives on, and nothing is left in the output folder.
TEST(FennickChild, DestroyEngineDuringAnExportAnswersAndLeavesNoFile) {
  PdfExportChild c;
  ASSERT_NO_FATAL_FAILURE(c.Start("127.0.0.1:1"));
  const long before = zarn_testing::StatusKib(c.child, "VmRSS:");
  c.Export(11, 14400);
  // The first page is well under way once the child holds 16 MiB more: its decoded picture is
  // 6 MiB, the rest is the page's encoding, grown many times from its first room.
  ASSERT_TRUE(zarn_testing::WaitUntil(
      [&] { return zarn_testing::StatusKib(c.child, "VmRSS:") > before + 16 * 1024; },
      std::chrono::seconds(120)));
  EXPECT_EQ(AnswerCount(*c.f, 11), 0u) << "the export ended before the stop";

  c.f->Call(12, "tool", "DestroyEngine", "", c.f->harness.browser1);
  c.ExpectStoppedAndNothingLeft(12, 11);
}

// The temporary file a PDF job writes in |folder|, "" while there is none.
std::string HiddenPdfIn(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (platform::base::IsWholeFileTemporaryName(entry.path().filename().string()))
      return entry.path().string();
  }
  return "";
}

// Closing the tool while it saves a large PDF: the save ends at its next piece, DestroyEngine is
// answered, the child lives on, and nothing is left in the output folder. The save is caught at
// its start by a read lease on the hidden file: the save's open for writing waits until the
// lease is given up, and the test gives it up only once the engine's stop is set, which a
// network job held on the loopback server proves by answering 4.
TEST(FennickChild, DestroyEngineDuringTheSaveOfAPdfAnswersAndLeavesNoFile) {
  zarn_testing::HttpTestServer lookup;
  ASSERT_EQ(lookup.Start(), zarn_testing::HttpTestServer::kOk);
  // The held lookup must outlast the pages, which a sanitizer makes minutes: the route's hold
  // and the tool's transfer bound are both longer than any of the test's waits.
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  held.release_bound = std::chrono::minutes(15);
  lookup.Handle(
      "GET", "/cityjson",
      [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, ""); },
      held);
  PdfExportChild c;
  ASSERT_NO_FATAL_FAILURE(c.Start("127.0.0.1:" + std::to_string(lookup.port()), 900000));
  c.f->Call(11, "tool", "GetNetworkStatus", "", c.f->harness.browser1);
  ASSERT_TRUE(lookup.WaitForRequests("/cityjson", 1, std::chrono::seconds(60)));

  // Pages of 2400 x 2400 made of noise: megabytes to save, in thousands of pieces.
  c.Export(12, 2400);
  std::string hidden;
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !(hidden = HiddenPdfIn(c.out)).empty(); },
                                      std::chrono::seconds(60)));
  // The lease's break is told with SIGIO, whose default would end the test.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGIO, &ignore, &before), 0);
  const int leased = open(hidden.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leased, 0);
  ASSERT_EQ(fcntl(leased, F_SETLEASE, F_RDLCK), 0) << "the pages were done before the lease";
  // The lease is being broken: the save has started and waits in its open.
  const bool saving = zarn_testing::WaitUntil(
      [&] { return fcntl(leased, F_GETLEASE) != F_RDLCK; }, std::chrono::seconds(300));
  EXPECT_TRUE(saving);
  EXPECT_EQ(AnswerCount(*c.f, 12), 0u) << "the export ended before its save";

  c.f->Call(13, "tool", "DestroyEngine", "", c.f->harness.browser1);
  const std::vector<PageMessage> status = c.f->harness.browser1->AnswersFor(11, 1, 60000);
  EXPECT_EQ(status.size(), 1u);
  EXPECT_EQ(status.empty() ? -1 : status[0].code, 4) << "the engine's stop is not set";
  fcntl(leased, F_SETLEASE, F_UNLCK);
  close(leased);
  sigaction(SIGIO, &before, nullptr);
  ASSERT_TRUE(saving);
  c.ExpectStoppedAndNothingLeft(13, 12);
}

// A first page of a few hundred bytes whose header claims 20000 x 20000 pixels: the export
// answers that the page failed, having taken none of the gigabytes the header claims, and the
// child serves the next call.
TEST(FennickChild, APictureClaimingGigabytesFailsItsPageWithinAPeak) {
  // The child's own libraries and threads with the noise pictures' pages; the claimed picture
  // alone would be 1.2 GB of pixels.
  constexpr long kPeakBoundKib = 512 * 1024;
  PdfExportChild c;
  ASSERT_NO_FATAL_FAILURE(c.Start("127.0.0.1:1"));
  const std::string claimed = zarn_testing::ProgressiveJpegClaiming(20000, 20000);
  ASSERT_FALSE(claimed.empty());
  ASSERT_LT(claimed.size(), 1024u);
  std::ofstream(c.pages + "/0+p.jpg", std::ios::binary) << claimed;
  c.Export(11, 600);
  const std::vector<PageMessage> answer = c.f->harness.browser1->AnswersFor(11, 1, 120000);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].code, 7);
  const long peak = zarn_testing::StatusKib(c.child, "VmHWM:");
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kPeakBoundKib) << "the picture's claimed pixels were taken";
  EXPECT_TRUE(std::filesystem::is_empty(c.out));
  c.f->Call(12, "tool", "NoSuchMethod", "{}", c.f->harness.browser1);
  ASSERT_EQ(c.f->harness.browser1->AnswersFor(12, 1).size(), 1u);
  EXPECT_EQ(c.f->ChildOf("tool"), c.child);
}

TEST(FennickChild, ACallUnansweredAtAKillIsAnsweredOnceByTheNewChild) {
  zarn_testing::TempFolder folder;
  settings::CoreSettings core;
  core.tn = "edu";
  core.environment = "test";
  core.data_folder = folder.path();
  settings::SetCoreSettings(core);
  logging::InitLogging("debug");
  const std::string log_file = logging::GetLogFilePath("zarn_client");

  // The address lookup of the network status waits until the test lets it go.
  zarn_testing::HttpTestServer http;
  ASSERT_EQ(http.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  http.Handle(
      "GET", "/cityjson",
      [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, ""); },
      held);
  zarn_testing::SlsSink sink(settings::BuiltinSettings().sls_access_key_id,
                             settings::BuiltinSettings().sls_access_key_secret,
                             settings::BuiltinSettings().record_aes_key,
                             settings::BuiltinSettings().record_aes_iv);
  ASSERT_EQ(sink.Start(), 0);
  ASSERT_EQ(sink.WriteCaCertificate(folder.Path("sink.pem")), 0);
  {
    ExtensionChildFixture f(ToolOptions(sink, folder.Path("sink.pem")));
    ASSERT_TRUE(f.installed);
    Json::Value app;
    ASSERT_TRUE(platform::base::ParseJsonObject(f.program.ReadFile("app.json"), &app));
    const std::string host = "127.0.0.1:" + std::to_string(http.port());
    app["fennick_sts_host"] = "127.0.0.1:1";
    app["fennick_download_host"] = host;
    app["httpdns_client_ip_lookup_host"] = host;
    f.program.WriteFile("app.json", platform::base::WriteCompactJson(app));

    f.Load(1, "tool", f.harness.browser1);
    ASSERT_EQ(0, f.harness.browser1->AnswersFor(1, 1).at(0).code);
    f.harness.RunOnUi([&]() { f.manager->AddBrowser(f.harness.browser1); });
    f.Call(10, "tool", "StartEngine", R"({"appId": "a"})", f.harness.browser1);
    ASSERT_EQ(0, f.harness.browser1->AnswersFor(10, 1).at(0).code);
    f.Call(11, "tool", "GetNetworkStatus", "", f.harness.browser1);
    ASSERT_TRUE(http.WaitForRequests("/cityjson", 1, std::chrono::seconds(20)));
    EXPECT_EQ(AnswerCount(f, 11), 0u);

    const pid_t old_child = f.ChildOf("tool");
    ASSERT_NE(old_child, 0);
    ASSERT_EQ(kill(old_child, SIGKILL), 0);
    // The new child receives the call again and asks again; only then may
    // the lookup answer.
    ASSERT_TRUE(http.WaitForRequests("/cityjson", 2, std::chrono::seconds(30)));
    EXPECT_NE(f.ChildOf("tool"), old_child);
    http.ReleaseHeld("/cityjson");
    ASSERT_EQ(f.harness.browser1->AnswersFor(11, 1, 30000).size(), 1u);
    // A later call's answer proves no second answer of the first was coming.
    f.Call(12, "tool", "NoSuchMethod", "{}", f.harness.browser1);
    ASSERT_EQ(f.harness.browser1->AnswersFor(12, 1).size(), 1u);
    EXPECT_EQ(AnswerCount(f, 11), 1u);
  }
  // The plug-in's log lines reach the client's log.
  EXPECT_TRUE(zarn_testing::WaitUntil(
      [&] { return ReadAll(log_file).find("[ToolEngine::Initialize] start") != std::string::npos; }))
      << log_file;
  core_services::ShutdownCoreServices();
}

}  // namespace
}  // namespace vorla_extension
