/*
 * Runs the producer end to end against a local sink, and checks the encoder and the signer alone
 * against fixed bytes. The fixture starts the sink and supplies a configuration that points at it;
 * each end-to-end test creates producers from that, adds logs, and compares what the sink received
 * with what the callback recorded. Callbacks arrive on send threads, so results pass through a
 * mutex-guarded list that the tests poll.
 */
#include "platform/sls/log_producer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/sls/log_group.h"
#include "platform/sls/put_logs_request.h"
#include "testing/core_services/sls_sink.h"
#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace sls {
namespace {

using std::chrono::milliseconds;

const char kId[] = "test-access-id";
const char kKey[] = "test-access-key";
const char kAesKey[] = "0123456789abcdef";
const char kAesIv[] = "fedcba9876543210";

struct SendRecord {
  std::string name;
  int result;
  std::string request_id;
  std::string error;
};

// Producers are locals of the test bodies and so are destroyed, with their threads joined, before
// these members. That keeps the `this` captured by Recorder() valid for every callback.
class LogProducerTest : public ::testing::Test {
 protected:
  // The later steps need the earlier ones: Config() reads the sink's endpoint and the certificate
  // path stored in ca_.
  void SetUp() override {
    ASSERT_EQ(0, sink_.Start());
    ca_ = temp_.Path("ca.pem");
    ASSERT_EQ(0, sink_.WriteCaCertificate(ca_));
    ASSERT_EQ(0, LogProducerEnvInit());
  }

  LogProducerConfig Config() {
    LogProducerConfig config;
    config.endpoint = sink_.Endpoint();
    config.project = "zarnclient";
    config.logstore = "vorla_log";
    config.access_id = kId;
    config.access_key = kKey;
    config.topic = "pc";
    config.tags = {{"__platform_type__", "win"}};
    config.ca_bundle = ca_;
    config.connect_timeout_ms = 2000;
    config.total_timeout_ms = 5000;
    // Keeps the retry tests short. The attempt count, batch limits and thread count stay at their
    // defaults, and several tests below count on those values.
    config.retry_backoff_ms = 10;
    return config;
  }

  SendDoneCallback Recorder() {
    return [this](const std::string& name, int result, size_t, size_t, const std::string& id,
                  const std::string& error, const std::string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      sends_.push_back({name, result, id, error});
    };
  }

  // Returns a copy made under the lock, so a test can read it while send threads go on appending.
  std::vector<SendRecord> Sends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }

  // Polls up to 1000 times at 10 ms, about ten seconds, then looks once more. More sends than
  // asked for also count as success, so exact numbers need their own check.
  bool WaitForSends(size_t count) {
    for (int i = 0; i < 1000 && Sends().size() < count; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    return Sends().size() >= count;
  }

  static int Add(LogProducer* producer, const std::string& key, const std::string& value,
                 int flush) {
    // data() is passed with an explicit length, so a key or value may hold NUL bytes.
    const char* keys[] = {key.data()};
    size_t key_lengths[] = {key.size()};
    const char* values[] = {value.data()};
    size_t value_lengths[] = {value.size()};
    return producer->GetClient()->AddLogWithLen(1, keys, key_lengths, values, value_lengths, flush);
  }

  zarn_testing::TempFolder temp_;
  zarn_testing::SlsSink sink_{kId, kKey, kAesKey, kAesIv};
  std::string ca_;
  std::mutex mutex_;
  std::vector<SendRecord> sends_;
};

TEST(LogGroup, RoundTripKeepsEveryByte) {
  LogGroup group;
  group.topic = "pc";
  group.tags = {{"__platform_type__", "win"}};
  // The explicit length 4 keeps the embedded NUL, at which a plain literal conversion would stop.
  // The empty value checks that a pair without value bytes is not lost.
  group.logs.push_back({1700000000, {{"content", std::string("a\0b\xff", 4)}, {"k", ""}}});
  // Lengths 300 and 70000 take two and three varint bytes, so the multi-byte length paths are
  // exercised in both directions.
  group.logs.push_back({5, {{std::string(300, 'k'), std::string(70000, 'v')}}});
  LogGroup decoded;
  ASSERT_TRUE(DecodeLogGroup(EncodeLogGroup(group), &decoded));
  EXPECT_EQ("pc", decoded.topic);
  EXPECT_EQ(group.tags, decoded.tags);
  ASSERT_EQ(2u, decoded.logs.size());
  EXPECT_EQ(group.logs[0].contents, decoded.logs[0].contents);
  EXPECT_EQ(1700000000u, decoded.logs[0].time);
  EXPECT_EQ(group.logs[1].contents, decoded.logs[1].contents);
  std::string truncated = EncodeLogGroup(group);
  // Half the size falls inside the 70000-byte value, so its length prefix promises more bytes than
  // are left.
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(DecodeLogGroup(truncated, &decoded));
}

// Fixed vectors worked out apart from this code, from the protocol-buffer wire rules and
// from the service's signing rules (HMAC-SHA1 over the method, Content-MD5, Content-Type,
// Date, the sorted lower-case x-log-/x-acs- headers and the resource), so a change that the
// producer and the sink would both make still shows.
TEST(LogGroup, EncodingMatchesAFixedVector) {
  LogGroup group;
  group.topic = "pc";
  group.tags = {{"__platform_type__", "win"}};
  group.logs.push_back({1700000000, {{"content", "abc"}, {"n", "\xc3\xa9"}}});
  // Reading the start: 0a 1f opens a log of 31 bytes, 08 80e2cfaa06 is the time 1700000000, and 12
  // 0e opens the first pair of 14 bytes. The topic (1a) and the tag (32) follow the logs, so field
  // order is pinned too.
  const std::string expected_hex =
      "0a1f0880e2cfaa06120e0a07636f6e74656e74120361626312070a016e1202c3a91a0270633218"
      "0a115f5f706c6174666f726d5f747970655f5f120377696e";
  std::string expected;
  for (size_t i = 0; i + 1 < expected_hex.size(); i += 2)
    expected.push_back(static_cast<char>(std::stoi(expected_hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(EncodeLogGroup(group), expected);
}

TEST(PutLogsRequest, SignatureMatchesAFixedVector) {
  // Mixed case and shuffled order are deliberate: the signed order must come out as
  // x-acs-security-token, then apiversion, bodyrawsize, compresstype and signaturemethod.
  const HeaderList headers = {
      {"Content-Type", "application/x-protobuf"},
      {"Content-MD5", "0123456789ABCDEF0123456789ABCDEF"},
      {"Date", "Mon, 14 Dec 2026 10:00:00 GMT"},
      {"x-log-signaturemethod", "hmac-sha1"},
      {"X-Log-BodyRawSize", "100"},
      {"x-log-apiversion", "0.6.0"},
      {"x-log-compresstype", "deflate"},
      {"X-Acs-Security-Token", "tok"},
      {"Host", "project.log.example"},  // not signed
  };
  EXPECT_EQ(SignRequest("test-access-key", "POST", headers, PutLogsResource("vorla_log")),
            "/I9umMXvthQrKAZTENUTLKCn1Wo=");
}

TEST_F(LogProducerTest, FlushSendsSignedBatchToTheSink) {
  auto producer = LogProducer::Create(Config(), Recorder());
  ASSERT_TRUE(producer);
  // Flush 0 leaves the batch open and flush 1 closes it with both logs inside, hence two records
  // but one send.
  EXPECT_EQ(kAddOk, Add(producer.get(), "k", "first", 0));
  EXPECT_EQ(kAddOk, Add(producer.get(), "k", "second", 1));
  ASSERT_TRUE(sink_.WaitForRecords(2, milliseconds(5000)));
  // The sink can hold the records before the callback has run, so the callback is waited for
  // separately.
  ASSERT_TRUE(WaitForSends(1));
  auto records = sink_.Records();
  EXPECT_EQ("vorla_log", records[0].logstore);
  EXPECT_EQ("pc", records[0].topic);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"__platform_type__", "win"}}),
            records[0].tags);
  EXPECT_EQ("first", records[0].contents[0].second);
  EXPECT_EQ("second", records[1].contents[0].second);
  auto sends = Sends();
  EXPECT_EQ(kSendOk, sends[0].result);
  EXPECT_EQ("vorla_log", sends[0].name);
  EXPECT_EQ("sink-1", sends[0].request_id);
  EXPECT_EQ(0u, sink_.RejectedCount());
}

// An endpoint with another scheme than https would send signed requests and records in clear.
TEST_F(LogProducerTest, EndpointsOtherThanHttpsAreRefused) {
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(plain.Start(), zarn_testing::HttpTestServer::kOk);
  plain.HandlePrefix("POST", "/", [](const zarn_testing::HttpRequest&) {
    return zarn_testing::HttpResponse::Text(200, "");
  });
  // Only host and port are kept, so the cases can put other schemes in front of the same listening
  // server.
  const std::string authority = plain.BaseUrl().substr(std::string("http://").size());
  struct Case {
    std::string endpoint;
    bool accepted;
  } const kCases[] = {
      {plain.BaseUrl(), false},
      {"HTTP://" + authority, false},
      {"ftp://" + authority, false},
      {sink_.Endpoint(), true},
      {"HTTPS://log.example", true},
      {"log.example:443", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsAcceptedEndpoint(c.endpoint), c.accepted) << c.endpoint;
    LogProducerConfig config = Config();
    config.endpoint = c.endpoint;
    auto producer = LogProducer::Create(config, Recorder());
    EXPECT_EQ(producer != nullptr, c.accepted) << c.endpoint;
    // Reached only if a refused endpoint still produced a producer. Sending and destroying it here
    // lets any leaked request reach the plain server before the final count.
    if (producer && !c.accepted) {
      Add(producer.get(), "content", "secret", 1);
      producer.reset();  // sends what it holds before it goes
    }
  }
  EXPECT_EQ(plain.Requests().size(), 0u);
}

TEST_F(LogProducerTest, BatchClosesOnCountAndOnTimeout) {
  LogProducerConfig by_count = Config();
  by_count.packet_log_count = 2;
  // A minute is far beyond the five-second wait below, so only the count of 2 can close this batch
  // in time.
  by_count.packet_timeout_ms = 60000;
  auto producer = LogProducer::Create(by_count, Recorder());
  Add(producer.get(), "k", "1", 0);
  Add(producer.get(), "k", "2", 0);
  ASSERT_TRUE(sink_.WaitForRecords(2, milliseconds(5000)));

  LogProducerConfig by_time = Config();
  // The count limit is back at 4000, so a single log can leave only through the 50 ms timeout. The
  // sink still holds the two earlier records, hence the wait for 3.
  by_time.packet_timeout_ms = 50;
  auto timed = LogProducer::Create(by_time, Recorder());
  Add(timed.get(), "k", "3", 0);
  ASSERT_TRUE(sink_.WaitForRecords(3, milliseconds(5000)));
}

TEST_F(LogProducerTest, ServerErrorsAreRetriedClientErrorsAreNot) {
  struct Case {
    int status;
    size_t requests;
    // A 500 is tried max_send_attempts times, 3 by default, and reported once; 403 and 400 end
    // after one request.
    int result;
  } cases[] = {{500, 3, kSendServerError}, {403, 1, kSendUnauthorized}, {400, 1, kSendClientError}};
  for (const Case& c : cases) {
    sink_.AnswerStatus(c.status);
    // The sink's counter runs on across the cases, so each case compares a difference.
    size_t before = sink_.RequestCount();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The previous case's producer was destroyed at the end of its loop pass, so no late
      // callback can refill the list after this.
      sends_.clear();
    }
    auto producer = LogProducer::Create(Config(), Recorder());
    Add(producer.get(), "k", "v", 1);
    ASSERT_TRUE(WaitForSends(1)) << c.status;
    EXPECT_EQ(c.result, Sends()[0].result) << c.status;
    EXPECT_EQ(c.requests, sink_.RequestCount() - before) << c.status;
    EXPECT_FALSE(Sends()[0].error.empty());
  }
  sink_.AnswerStatus(0);
}

TEST_F(LogProducerTest, RefusesPastTheBufferLimitWhileTheSinkIsDown) {
  sink_.DropConnections(true);
  LogProducerConfig config = Config();
  // Key and value make 1001 bytes a log: four take 4004 and fit, a fifth would make 5005. The
  // batch stays open during the loop, being far below its own limits, so no bytes are released
  // meanwhile.
  config.max_buffer_limit = 4096;
  config.destroy_timeout_ms = 200;
  auto producer = LogProducer::Create(config, Recorder());
  std::string value(1000, 'x');
  int taken = 0;
  for (int i = 0; i < 10; ++i) {
    if (Add(producer.get(), "k", value, 0) == kAddOk)
      ++taken;
  }
  EXPECT_EQ(4, taken);
  EXPECT_LE(producer->HeldBytes(), 4096u);
}

TEST_F(LogProducerTest, DestructionIsBoundedAndEveryBatchIsAnswered) {
  sink_.AnswerSlowly(milliseconds(10000));
  LogProducerConfig config = Config();
  config.destroy_timeout_ms = 200;
  // Makes each log its own batch, so eight logs must give eight callbacks. With four send threads,
  // some batches can be in flight while others are still queued.
  config.packet_log_count = 1;
  auto producer = LogProducer::Create(config, Recorder());
  for (int i = 0; i < 8; ++i)
    Add(producer.get(), "k", std::to_string(i), 0);
  auto start = std::chrono::steady_clock::now();
  producer.reset();
  // The sink takes ten seconds to answer, so finishing within five shows that destruction did not
  // wait for its replies.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
  // No polling is needed: destruction has joined the send threads, so every callback has already
  // returned.
  auto sends = Sends();
  ASSERT_EQ(8u, sends.size());
  for (const SendRecord& send : sends)
    EXPECT_NE(kSendOk, send.result);
}

}  // namespace
}  // namespace sls
}  // namespace platform
