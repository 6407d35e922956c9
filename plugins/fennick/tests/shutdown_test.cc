// Stopping the engine while its jobs run: every call is answered once, and
// no thread of the engine is left.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <filesystem>

#include "plugins/fennick/tests/fennick_fixture.h"
#include "plugins/fennick/tests/picture_maker.h"
#include "plugins/fennick/write_pdf.h"
#include "testing/http/http_test_server.h"
#include "testing/support/process_probe.h"
#include "testing/support/wait_until.h"

namespace fennick_test {
namespace {

namespace fs = std::filesystem;

// Sets the engine up so that its jobs can be caught halfway: a local server that withholds one
// answer, a folder of pictures to export and a folder picker that answers without a dialog.
class ShutdownTest : public FennickTest {
 protected:
  void SetUp() override {
    // The server starts first because its port goes into the configuration below.
    ASSERT_EQ(http_.Start(), zarn_testing::HttpTestServer::kOk);
    zarn_testing::HttpRouteOptions held;
    // A request to this route stays open until ReleaseHeld, which keeps the status run waiting in
    // its lookup for as long as the test needs.
    held.hold_until_released = true;
    http_.Handle(
        "GET", "/cityjson",
        [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, ""); },
        held);
    Json::Value extra(Json::objectValue);
    const std::string host = "127.0.0.1:" + std::to_string(http_.port());
    extra["fennick_sts_host"] = "127.0.0.1:1";  // nothing listens: refused at once
    extra["fennick_download_host"] = host;
    extra["httpdns_client_ip_lookup_host"] = host;
    extra["fennick_echo_timeout_ms"] = 300;
    WriteAppJson(extra);
    pictures_ = data_.path() + "/zarnclient/tarvolesk/pages";
    fs::create_directories(pictures_);
    for (int i = 1; i <= 40; ++i)
      ASSERT_TRUE(
          WriteTestJpeg(pictures_ + "/" + std::to_string(i) + "+p.jpg", 64, 48, 10, 20, 30));
    const std::string out = data_.path() + "/zarnclient/tarvolesk";
    // The folder is captured by value, since the picker is called long after SetUp has returned.
    fennick::SetFolderPickerForTesting([out](std::string* folder) {
      *folder = out;
      return true;
    });
  }
  // The picker is set for the whole process; left in place it would answer for later tests too.
  void TearDown() override { fennick::SetFolderPickerForTesting(nullptr); }

  zarn_testing::HttpTestServer http_;
  std::string pictures_;
};

TEST_F(ShutdownTest, DestroyEngineDuringEveryKindOfJobAnswersEachCallOnce) {
  for (int round = 0; round < 3; ++round) {
    std::printf("shutdown round %d\n", round + 1);
    // Counted before Start(), so the baseline has the test's own threads, such as the server's,
    // but none of the engine's.
    const int threads_before = zarn_testing::ThreadCount();
    Start();
    const int echoes = peer_.received();
    // The peer's count runs on over the rounds, so the hold is set relative to it: with 5 echoes
    // received, the one held is number 7.
    peer_.HoldAt(echoes + 2);
    std::vector<std::shared_ptr<zarn_testing::RecordingMethodCallback>> calls;
    calls.push_back(CallAsync("GetLossDelayInfo", R"({"pullUrl": "rtmp://127.0.0.1/live/x",
        "lineid": "l", "uid": "u", "duration": 600000})"));
    calls.push_back(CallAsync("GetNetworkStatus", ""));
    Json::Value pdf(Json::objectValue);
    // A new name for each round, book0.pdf to book2.pdf, keeps an earlier round's document out of
    // the way.
    pdf["pdf_path"] = "book" + std::to_string(round) + ".pdf";
    pdf["file_path"] = pictures_;
    pdf["pdf_weidth"] = 400;
    pdf["pdf_height"] = 300;
    calls.push_back(CallAsync("WritePdfFile", Json::writeString(Json::StreamWriterBuilder(), pdf)));
    calls.push_back(CallAsync("GetCurCpuMemInfo", ""));
    calls.push_back(CallAsync("SetDataReportInfo", R"({"uid": "u", "pid": "p"})"));
    calls.push_back(CallAsync("GetSysBaseInformation", R"({"status": true})"));
    // The measurement is inside an echo and, in the first round, the status
    // run waits for its lookup when the engine goes (the route answers at
    // once after its release).
    ASSERT_TRUE(peer_.WaitForEchoes(echoes + 2));
    if (round == 0) {
      ASSERT_TRUE(http_.WaitForRequests("/cityjson", 1, std::chrono::seconds(10)));
    }
    // The echo and the route are still held here, so the engine has to stop without their answers;
    // they are released only afterwards.
    zarn_testing::RecordedAnswer destroyed = Call("DestroyEngine", "");
    EXPECT_TRUE(destroyed.success);
    peer_.Release();
    http_.ReleaseHeld("/cityjson");
    for (auto& call : calls) {
      // Waiting for one answer catches a lost one, and the size check after it catches a second.
      ASSERT_TRUE(call->WaitForAnswers(1));
      EXPECT_EQ(call->answers().size(), 1u);
    }
    // Index 1 is the GetNetworkStatus call. Only this round made sure that its lookup was under
    // way, so only here is the outcome known.
    if (round == 0) {
      // The status run was cut short: code 4 and an empty text.
      EXPECT_EQ(calls[1]->answers()[0].code, 4);
      EXPECT_EQ(calls[1]->answers()[0].text, "");
    }
    // The count is polled because a thread may take a moment to vanish from it after its work is
    // done.
    EXPECT_TRUE(
        zarn_testing::WaitUntil([&] { return zarn_testing::ThreadCount() <= threads_before; }));
    // Dropping the extension and the flag lets the next round start a new engine in the same
    // fixture.
    extension_.reset();
    started_ = false;
  }
}

}  // namespace
}  // namespace fennick_test
