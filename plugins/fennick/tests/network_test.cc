// Loss and delay measurements over the UDP echo peer, and the network status
// job against the loopback services.
#include <gtest/gtest.h>
#include <json/writer.h>

#include <atomic>
#include <future>
#include <mutex>

#include "testing/support/wait_until.h"

#include "platform/base/clock.h"
#include "platform/base/md5.h"
#include "plugins/fennick/tests/fennick_fixture.h"
#include "testing/http/city_json.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/sts_fixture.h"

namespace fennick_test {
namespace {

class NetworkTest : public FennickTest {
 protected:
  // Replaces app.json, so the tests call it before Start. A long time-out keeps a held echo from
  // counting as lost; a short one makes dropped echoes quick to give up.
  void UseEchoTimeout(int64_t timeout_ms) {
    Json::Value extra(Json::objectValue);
    extra["fennick_echo_timeout_ms"] = static_cast<Json::Int64>(timeout_ms);
    WriteAppJson(extra);
  }
  // Builds the parameters of GetLossDelayInfo. The duration goes in as a JSON number, since one
  // given as text is ignored.
  std::string Pull(const std::string& url,
                   int duration,
                   const std::string& ping_type = "pull",
                   const std::string& uid = "u1") {
    Json::Value params(Json::objectValue);
    params["pullUrl"] = url;
    params["lineid"] = "line1";
    params["uid"] = uid;
    params["duration"] = duration;
    params["pingType"] = ping_type;
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, params);
  }
};

TEST_F(NetworkTest, PullMeasurementOfALoopbackStreamServerReportsNoLoss) {
  Start();
  // The duration is far longer than the series needs, so the limit on echoes ends it and the count
  // checked below is exact.
  zarn_testing::RecordedAnswer answer =
      Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/live/stream", 600000));
  // The answer only acknowledges the request; the result follows later as an event. The text is
  // compared whole, including its tab and line breaks.
  EXPECT_EQ(answer.text, "{\n\t\"ret\" : true\n}\n");
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  Json::Value event = Events("LossdelayEvent")[0];
  EXPECT_EQ(event["eventcode"].asString(), "1000");
  EXPECT_EQ(event["url"].asString(), "rtmp://127.0.0.1/live/stream");
  EXPECT_EQ(event["lineid"].asString(), "line1");
  EXPECT_EQ(event["uid"].asString(), "u1");
  EXPECT_EQ(event["loss"].asString(), "0");
  EXPECT_EQ(event["CDNIP"].asString(), "127.0.0.1");
  EXPECT_EQ(event["pingType"].asString(), "pull");
  // 9999 is what an event carries when no echo was answered, so a lower figure shows that a delay
  // was really measured.
  EXPECT_LT(std::stoi(event["delay"].asString()), 9999);
  // At most 60 echoes, however long the duration.
  EXPECT_EQ(peer_.received(), 60);
}

TEST_F(NetworkTest, PeerThatDropsEveryEchoGivesFullLossAndNoDelay) {
  // The peer still receives and counts the echoes but sends nothing back, so each one has to run
  // into the 20 ms time-out set below.
  peer_.set_mode(UdpEchoPeer::Mode::kDrop);
  UseEchoTimeout(20);
  Start();
  Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/live/stream", 200));
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  Json::Value event = Events("LossdelayEvent")[0];
  EXPECT_EQ(event["loss"].asString(), "100");
  EXPECT_EQ(event["delay"].asString(), "9999");
}

// A new pull measurement ends the running one at its next echo: silently
// before its fifth echo, with an event for what it measured after.
TEST_F(NetworkTest, ASecondPullEndsTheFirst) {
  // Ten seconds, so that the first measurement's held echo is still waiting when the second
  // request arrives. A short time-out would count it as lost and break the check for zero loss.
  UseEchoTimeout(10000);
  Start();
  struct Case {
    // Which echo of the first measurement is held, counted from the start of the case.
    int held_echo;
    bool first_reports;
  };
  // Holding echo 4 ends the first measurement before its fifth, so one event is expected, the
  // second's. Holding echo 8 ends it later, so two are expected, the first's and then the
  // second's.
  for (const Case& c : {Case{4, false}, Case{8, true}}) {
    host_.events();
    const size_t before = Events("LossdelayEvent").size();
    const int received = peer_.received();
    // HoldAt works on the peer's running total, hence the offset. With 64 echoes received before a
    // case, holding its eighth means holding number 72.
    peer_.HoldAt(received + c.held_echo);
    Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/first", 600000));
    // Makes sure the first measurement is stuck in the chosen echo before the second request is
    // sent. Releasing earlier would let it run on and blur where it was ended.
    ASSERT_TRUE(peer_.WaitForEchoes(received + c.held_echo));
    Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/second", 600000));
    peer_.Release();
    ASSERT_TRUE(WaitForEvents("LossdelayEvent", before + (c.first_reports ? 2 : 1)));
    std::vector<Json::Value> events = Events("LossdelayEvent");
    // The fake host keeps events from the earlier case, so these are cut off and the checks below
    // see this case's alone.
    events.erase(events.begin(), events.begin() + static_cast<long>(before));
    // WaitForEvents is satisfied by at least the expected number; this comparison also catches one
    // too many, such as an event from a measurement that should have ended silently.
    ASSERT_EQ(events.size(), c.first_reports ? 2u : 1u) << c.held_echo;
    EXPECT_EQ(events.back()["url"].asString(), "rtmp://127.0.0.1/second");
    if (c.first_reports) {
      EXPECT_EQ(events[0]["url"].asString(), "rtmp://127.0.0.1/first");
      EXPECT_EQ(events[0]["loss"].asString(), "0");
    }
  }
}

TEST_F(NetworkTest, StopEndsPullMeasurementsButNotOtherKinds) {
  UseEchoTimeout(10000);
  Start();
  // The sixth echo lies past the point where an ended pull stays silent, so the stop still yields
  // an event that can be waited for.
  peer_.HoldAt(6);
  Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/pulled", 600000));
  ASSERT_TRUE(peer_.WaitForEchoes(6));
  EXPECT_EQ(Call("StopLossDelayInfo", "").text, "{\n\t\"ret\" : true\n}\n");
  // Released after the stop has been answered. The measurement finishes its held echo and sends no
  // seventh, so the total stays at 6.
  peer_.Release();
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  EXPECT_EQ(peer_.received(), 6);

  // The total stands at 6, so this holds number 12, again the sixth echo of its own measurement.
  peer_.HoldAt(peer_.received() + 6);
  Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/other", 600000, "push"));
  ASSERT_TRUE(peer_.WaitForEchoes(12));
  Call("StopLossDelayInfo", "");
  peer_.Release();
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 2));
  EXPECT_EQ(Events("LossdelayEvent")[1]["pingType"].asString(), "push");
  // The push measurement ignored the stop and ran its full series: 6 echoes from the pull plus 60
  // of its own make 66.
  EXPECT_EQ(peer_.received(), 6 + 60);
}

TEST_F(NetworkTest, PullAddressesThatNameNoHostEndWithoutAnEvent) {
  Start();
  // A malformed address paired with the log line that shows where it was turned down.
  struct Case {
    std::string url;
    std::string logged;
  };
  // The first address has a port after the host, the second no path after it, the third no colon,
  // and the fourth begins with one. The last three fail while the address is parsed, and the log
  // repeats what was left: the host without its scheme in the second, the whole input in the
  // others.
  const Case cases[] = {
      {"rtmp://127.0.0.1:1935/live/x", "[myPing::ping] IP Address is invalid"},
      {"rtmp://127.0.0.1", "[myPing::parse_url] strIP: null127.0.0.1"},
      {"no-colon-at-all", "[myPing::parse_url] strIP: nullno-colon-at-all"},
      {":starts-with-colon/x", "[myPing::parse_url] strIP: null:starts-with-colon/x"},
  };
  for (const Case& c : cases) {
    Call("GetLossDelayInfo", Pull(c.url, 600000));
    // These failures send no event, so the log line is the sign that the measurement is over.
    // Waiting for it also keeps the next pull from ending this one before it has logged.
    ASSERT_TRUE(zarn_testing::WaitUntil([&] { return Logged(c.logged); })) << c.url;
  }
  // A later measurement's event is the only one.
  Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/live/ok", 100));
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  // The events are counted after the stop, so a late one sent during shutdown would be noticed
  // too.
  Stop();
  ASSERT_EQ(Events("LossdelayEvent").size(), 1u);
  EXPECT_EQ(Events("LossdelayEvent")[0]["url"].asString(), "rtmp://127.0.0.1/live/ok");
}

TEST_F(NetworkTest, MeasurementParametersAreChecked) {
  Start();
  // Here uid is absent; in the next call pullUrl is present but is an array. Both are refused with
  // the same code.
  EXPECT_EQ(Call("GetLossDelayInfo", R"({"pullUrl": "rtmp://127.0.0.1/a", "lineid": "l"})").code,
            3);
  EXPECT_EQ(Call("GetLossDelayInfo", R"({"pullUrl": [], "lineid": "l", "uid": "u"})").code, 3);
  // A duration given as a text is ignored: the default lets the series run
  // to its 60 echoes.
  Call("GetLossDelayInfo",
       R"({"pullUrl": "rtmp://127.0.0.1/a", "lineid": "l", "uid": "u", "duration": "30"})");
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  EXPECT_EQ(peer_.received(), 60);
}

TEST_F(NetworkTest, SocialMeasurementReportsTheStoredRequestWithTheSiteName) {
  Json::Value extra(Json::objectValue);
  extra["fennick_public_hosts"] = Json::Value(Json::arrayValue);
  extra["fennick_public_host_names"] = Json::Value(Json::arrayValue);
  for (const char* host : {"a.test", "b.test", "c.test"}) {
    extra["fennick_public_hosts"].append(host);
    // The three names lead to the same loopback peer, so whichever site is measured gets its
    // echoes answered.
    MapHost(host, "127.0.0.1");
  }
  for (const char* name : {"aa", "bb", "cc"})
    extra["fennick_public_host_names"].append(name);
  WriteAppJson(extra);
  Start();
  // Has to come first: the social measurement takes its url, lineid and uid from this request. The
  // distinct uid shows that the values were really carried over.
  Call("GetLossDelayInfo", Pull("rtmp://127.0.0.1/stored", 50, "pull", "stored-uid"));
  ASSERT_TRUE(WaitForEvents("LossdelayEvent", 1));
  // The parameters are not valid JSON, yet the call succeeds, because what it reports comes from
  // the stored pull request.
  EXPECT_EQ(Call("GetSocialLossDelayInfo", "{").text, "{\n\t\"ret\" : true\n}\n");
  ASSERT_TRUE(WaitForEvents("SocialLossdelayEvent", 1));
  Json::Value event = Events("SocialLossdelayEvent")[0];
  EXPECT_EQ(event["eventcode"].asString(), "1001");
  EXPECT_EQ(event["url"].asString(), "rtmp://127.0.0.1/stored");
  EXPECT_EQ(event["lineid"].asString(), "line1");
  EXPECT_EQ(event["uid"].asString(), "stored-uid");
  EXPECT_EQ(event["loss_social_web"].asString(), "0");
  const std::string site = event["web_type"].asString();
  // The test does not fix which site is measured, so it accepts each of the three configured
  // names.
  EXPECT_TRUE(site == "aa" || site == "bb" || site == "cc") << site;
}

// The speed-test services, the address lookups and the probe server, all on
// loopback.
class NetworkStatusTest : public NetworkTest {
 protected:
  // Runs after the fixture's constructor has written the default app.json and before the test
  // calls Start. The servers start first because their ports go into the file written at the end.
  void SetUp() override {
    // One hour ahead in milliseconds, and set before the store is built from these credentials.
    credentials_.expires_at_ms = platform::base::SystemClock()->NowMs() + 3600 * 1000;
    store_ = std::make_unique<zarn_testing::LoopbackObjectStore>(platform::base::SystemClock(),
                                                                 credentials_);
    ASSERT_EQ(http_.Start(), zarn_testing::HttpTestServer::kOk);
    ASSERT_EQ(https_.Start(), zarn_testing::HttpTestServer::kOk);
    ca_ = home_.Path("ca.pem");
    // The HTTPS server's own CA certificate is written out and named as ca_bundle below, so that
    // the client can verify the connection to the credential service.
    ASSERT_EQ(https_.WriteCaCertificate(ca_), 0);
    store_->Install(&http_);
    sts_.Install(&https_, "GET", "/storage/v1/aliyun/sts");
    // Requests must carry the same token that app.json gives the extension; the count of refused
    // ones is checked in the first test.
    sts_.RequireHeaders({{"token", kToken}});
    sts_.SetDefaultAnswer(StsAnswer(true));
    http_.ServeBody("/online/netspeed/02.jpg", std::string(40000, 'j'));
    SetCityAnswer(zarn_testing::CityJsonAnswer("198.51.100.7", "110000", "北京市"));
    http_.Handle("GET", "/cityjson", [this](const zarn_testing::HttpRequest&) {
      // The handler runs while the test may be changing the text, so both sides take the lock.
      // Reading it per request lets a test change the location between two status calls.
      std::lock_guard<std::mutex> lock(city_mutex_);
      return zarn_testing::HttpResponse::Text(200, city_answer_);
    });
    // The expected signature is the MD5 hex of the address followed directly by the key. The
    // handler compares the whole query, so the order of its two members counts as well.
    const std::string sign = platform::base::Md5Hex(std::string("198.51.100.7") + kLookupKey);
    http_.Handle("GET", "/ip", [this, sign](const zarn_testing::HttpRequest& request) {
      if (lookup_fails_ || request.query != "ip=198.51.100.7&sign=" + sign)
        return zarn_testing::HttpResponse::Text(403, "");
      // The province here is Guangdong while the city answer says Beijing, so a test can tell
      // which lookup chose the probe server. The last data entry becomes the carrier, with quotes
      // in it to check that they survive the escaping both ways.
      return zarn_testing::HttpResponse::Text(
          200, R"({"status": 1, "data": ["CN", "广东省深圳市", "x", "y", "Carrier \"One\""]})");
    });
    const std::string host = "127.0.0.1:" + std::to_string(http_.port());
    Json::Value extra(Json::objectValue);
    extra["ca_bundle"] = ca_;
    extra["fennick_sts_host"] = "127.0.0.1:" + std::to_string(https_.port());
    extra["fennick_sts_token"] = kToken;
    extra["fennick_download_host"] = host;
    extra["httpdns_client_ip_lookup_host"] = host;
    extra["fennick_ip_lookup_host"] = host;
    extra["fennick_ip_lookup_key"] = kLookupKey;
    extra["fennick_probe_server_south"] = "probe-south.test";
    // This name is left out of the host table on purpose, so choosing it gives a target that does
    // not resolve.
    extra["fennick_default_probe_host"] = "probe-default.test";
    // A hung upload must end with the engine, not with its time-out.
    extra["fennick_upload_total_timeout_ms"] = 600000;
    WriteAppJson(extra);
    MapHost("probe-south.test", "127.0.0.1");
  }

  // Builds the credential service's answer from the credentials the store was created with. The
  // closing brace is added last so that the security token can be left out, which makes the upload
  // fail. The endpoint is the plain HTTP server on which the store is installed.
  std::string StsAnswer(bool with_token) {
    std::string text = R"({"accessKeyId": ")" + credentials_.access_key_id +
                       R"(", "accessKeySecret": ")" + credentials_.access_key_secret +
                       R"(", "endpoint": "http://127.0.0.1:)" + std::to_string(http_.port()) +
                       R"(", "bucketName": "speed")";
    if (with_token)
      text += R"(, "securityToken": ")" + credentials_.security_token + "\"";
    return text + "}";
  }

  // Makes one status call, with a longer bound than usual because the transfers and the probe run
  // inside it. It uses EXPECT since ASSERT cannot be used in a method that returns a value. Unlike
  // the measurement calls, this one answers on a single line.
  Json::Value Status() {
    zarn_testing::RecordedAnswer answer = Call("GetNetworkStatus", "", std::chrono::seconds(30));
    EXPECT_TRUE(answer.success) << answer.text;
    EXPECT_EQ(answer.text.find('\n'), std::string::npos);
    Json::Value status = Parse(answer.text);
    EXPECT_TRUE(status.isObject()) << answer.text;
    return status;
  }

  void SetCityAnswer(const std::string& text) {
    std::lock_guard<std::mutex> lock(city_mutex_);
    city_answer_ = text;
  }

  std::mutex city_mutex_;
  std::string city_answer_;
  // Atomic because the test sets it while the lookup handler may be reading it on another thread.
  std::atomic<bool> lookup_fails_{false};
  static constexpr const char* kToken = "test-sts-token_0123456789-abcdefghijklmnopqrstuvwxyz";
  static constexpr const char* kLookupKey = "00112233445566778899aabbccddeeff";
  zarn_testing::OssTestCredentials credentials_;
  std::unique_ptr<zarn_testing::LoopbackObjectStore> store_;
  // Declared after the lock, the city text and the store that its handlers use, so it is destroyed
  // before them.
  zarn_testing::HttpTestServer http_{zarn_testing::HttpTestServer::Scheme::kHttp};
  zarn_testing::HttpTestServer https_{zarn_testing::HttpTestServer::Scheme::kHttps};
  zarn_testing::StsFixture sts_;
  std::string ca_;
};

TEST_F(NetworkStatusTest, MeasuresBothSpeedsTheCarrierAndTheProbeServer) {
  Start();
  Json::Value status = Status();
  EXPECT_NE(status["uploadSpeed"].asString(), "0.00");
  EXPECT_NE(status["downloadSpeed"].asString(), "0.00");
  for (const char* speed : {"uploadSpeed", "downloadSpeed"}) {
    const std::string text = status[speed].asString();
    ASSERT_NE(text.find('.'), std::string::npos);
    // The point and two decimals: for "1.25" the size is 4 and the point is at 1, which leaves 3.
    EXPECT_EQ(text.size() - text.find('.'), 3u) << text;
  }
  EXPECT_EQ(status["isp"].asString(), "Carrier \"One\"");
  // The signed lookup's province picked the south server, not the Beijing city answer. The host
  // name is reported, not the address it resolves to.
  EXPECT_EQ(status["ip"].asString(), "probe-south.test");
  EXPECT_EQ(status["loss"].asString(), "0");
  EXPECT_LT(std::stoi(status["delay"].asString()), 9999);
  ASSERT_EQ(store_->Keys("speed").size(), 1u);
  // The upload is a single object of 2 MiB, 2 * 1024 * 1024 bytes.
  EXPECT_EQ(store_->Object("speed", store_->Keys("speed")[0]).body.size(), 2097152u);
  EXPECT_EQ(sts_.refused(), 0u);
  EXPECT_EQ(sts_.answered(), 1u);
  // Nothing of the credentials reaches the log.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find(credentials_.access_key_secret), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials_.security_token), std::string::npos) << line;
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
  }
}

// DestroyEngine while the speed test's upload hangs on the object store: the upload is
// aborted, so DestroyEngine returns long before the upload's time-out, and the status call
// is answered once.
TEST_F(NetworkStatusTest, DestroyEngineAbortsAHungUpload) {
  // A separate server takes the uploads, so holding them does not hold the download and the
  // lookups that http_ serves.
  zarn_testing::HttpTestServer store(zarn_testing::HttpTestServer::Scheme::kHttp);
  ASSERT_EQ(store.Start(), zarn_testing::HttpTestServer::kOk);
  zarn_testing::HttpRouteOptions held;
  held.hold_until_released = true;
  store.HandlePrefix(
      "PUT", "/speed/",
      [](const zarn_testing::HttpRequest&) { return zarn_testing::HttpResponse::Text(200, ""); },
      held);
  std::string answer = StsAnswer(true);
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(http_.port());
  // Points the endpoint at the holding server. The text searched for must match what StsAnswer
  // writes, port included.
  answer.replace(answer.find(endpoint), endpoint.size(),
                 "http://127.0.0.1:" + std::to_string(store.port()));
  sts_.SetDefaultAnswer(answer);
  Start();
  auto status = CallAsync("GetNetworkStatus", "");
  // The engine is destroyed once the upload has reached the server; earlier, there might be no
  // transfer to abort.
  ASSERT_TRUE(zarn_testing::WaitUntil([&] { return !store.Requests().empty(); }));
  // Run on another thread because the bound inside Call starts after CallMethod returns and would
  // not cover a call that blocks in it.
  auto destroyed = std::async(std::launch::async, [this] { return Call("DestroyEngine", ""); });
  // Bounded far below the upload's ten minutes; the upload is never answered meanwhile.
  const bool returned = destroyed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Released before the assertion: if DestroyEngine were still blocked, leaving the test would
  // wait in the future's destructor until the upload ended.
  store.ReleaseHeld("/speed/");
  ASSERT_TRUE(returned) << "DestroyEngine waited for the upload";
  EXPECT_TRUE(destroyed.get().success);
  ASSERT_TRUE(status->WaitForAnswers(1));
  EXPECT_EQ(status->answers().size(), 1u);
}

TEST_F(NetworkStatusTest, FailedTransfersMeasureZero) {
  // Without a security token no object reaches the store, and the speed is reported as zero while
  // the status call itself still succeeds.
  sts_.SetDefaultAnswer(StsAnswer(false));
  // Replaces the image route from SetUp. The 404 has a body, which must not be counted as
  // downloaded data.
  http_.Serve("GET", "/online/netspeed/02.jpg", zarn_testing::HttpResponse::Text(404, "gone"));
  Start();
  Json::Value status = Status();
  EXPECT_EQ(status["uploadSpeed"].asString(), "0.00");
  EXPECT_EQ(status["downloadSpeed"].asString(), "0.00");
  EXPECT_TRUE(store_->Keys("speed").empty());
  // Credentials that the store then refuses: no speed either.
  sts_.SetDefaultAnswer(StsAnswer(true));
  store_->FailNextPuts(403, 1);
  status = Status();
  EXPECT_EQ(status["uploadSpeed"].asString(), "0.00");
  // One put over both status calls: the first call, without a token, sent none, and the refused
  // one was not tried again.
  ASSERT_EQ(store_->Puts().size(), 1u);
  EXPECT_EQ(store_->Puts()[0].status, 403);
}

TEST_F(NetworkStatusTest, ProbeTargetThatIsEmptyOrDoesNotResolve) {
  // The signed lookup fails: the location service's own province (北京)
  // names the north server, which does not resolve.
  lookup_fails_ = true;
  Start();
  Json::Value status = Status();
  // The address is neither in the app.json written here nor in the host table, so the lookup hook
  // finds nothing. It is still reported as the target, but loss and delay stay empty instead of
  // showing 100 and 9999, which stand for a probe that ran unanswered.
  EXPECT_EQ(status["ip"].asString(), "198.51.100.11");
  // The carrier name comes from the signed lookup alone, so it is empty once that fails.
  EXPECT_EQ(status["isp"].asString(), "");
  EXPECT_EQ(status["loss"].asString(), "");
  EXPECT_EQ(status["delay"].asString(), "");
  // An unreadable location answer: the default probe host.
  SetCityAnswer("not a city");
  status = Status();
  EXPECT_EQ(status["ip"].asString(), "probe-default.test");
  EXPECT_EQ(status["loss"].asString(), "");
  // No answer at all: no probe target, the speeds are still measured.
  SetCityAnswer("");
  status = Status();
  EXPECT_EQ(status["ip"].asString(), "");
  EXPECT_EQ(status["loss"].asString(), "");
  EXPECT_EQ(status["delay"].asString(), "");
  // The download does not depend on a probe target, so its speed is still measured.
  EXPECT_NE(status["downloadSpeed"].asString(), "0.00");
}

}  // namespace
}  // namespace fennick_test
