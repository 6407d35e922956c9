/*
 * Runs SLSHelper against a TLS sink that the fixture starts, checking both the codes returned to
 * the caller and what reaches the other end. SendLog only reports whether a record was accepted;
 * delivery happens later, so the tests wait on the sink or on a send callback before they judge
 * content. The sink is given the same access and record keys as the helper's settings, which lets
 * it hand back decrypted text for comparison. Policy and endpoint changes are made before the send
 * they should affect.
 */
#include "src/sls_helper/sls_helper.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/core_services/sls_sink.h"
#include "testing/support/temp_folder.h"

namespace sls_helper {
namespace {

using std::chrono::milliseconds;

class SLSHelperTest : public ::testing::Test {
 protected:
  // The sink is started before its endpoint and certificate are used. A failed ASSERT here makes
  // GoogleTest skip the test body, so no test runs with half-filled settings.
  void SetUp() override {
    ASSERT_EQ(0, sink_.Start());
    builtins_.ca_bundle = temp_.Path("ca.pem");
    ASSERT_EQ(0, sink_.WriteCaCertificate(builtins_.ca_bundle));
    builtins_.sls_endpoint = sink_.Endpoint();
    // Short limits keep the failure tests quick: the 300 ms flush time is well below the 3000 ms
    // that the sink-down test allows for Shutdown.
    builtins_.shutdown_flush_timeout_ms = 300;
    builtins_.http_connect_timeout_ms = 2000;
    builtins_.http_total_timeout_ms = 3000;
  }

  zarn_testing::SlsSink& sink() { return sink_; }

  settings::BuiltinSettings builtins_;
  zarn_testing::TempFolder temp_;
  // The keys come from default settings, as those in builtins_ do. A test that needs another
  // record key changes a copy, otherwise its helper and this sink would no longer agree.
  zarn_testing::SlsSink sink_{settings::BuiltinSettings().sls_access_key_id,
                         settings::BuiltinSettings().sls_access_key_secret,
                         settings::BuiltinSettings().record_aes_key,
                         settings::BuiltinSettings().record_aes_iv};
};

TEST_F(SLSHelperTest, TextsThatAreNotObjectsGiveOneAndNoProducer) {
  SLSHelper helper(builtins_);
  ASSERT_EQ(0, helper.InitEnv());
  EXPECT_EQ(0, helper.InitEnv());
  for (const char* text : {"", "[1,2]", "not json", "\"text\"", "5"})
    EXPECT_EQ(1, helper.SendLog("vorla_log", text)) << text;
  // The text is a valid object here, so the 1 comes from the empty logstore name.
  EXPECT_EQ(1, helper.SendLog("", "{}"));
  EXPECT_EQ(0u, helper.ProducerCount());
  EXPECT_EQ(2, helper.AddJsonLog("{\"a\":1}", nullptr, false));
}

TEST_F(SLSHelperTest, ContentDecryptsByteForByteOneProducerPerLogstore) {
  SLSHelper helper(builtins_);
  helper.InitEnv();
  // The uneven blanks, the final newline and the two-byte UTF-8 letter would show up any parsing
  // and rewriting of the text on its way: the sink must return exactly these bytes.
  const std::string first = "{\n   \"lid\" : 1,\n   \"text\" : \"caf\xc3\xa9\"\n}\n";
  EXPECT_EQ(0, helper.SendLog("vorla_log", first, true));
  EXPECT_EQ(0, helper.SendLog("vorla_log", "{\"lid\":2}", true));
  // The second record reuses the producer of its logstore; only the new name below raises the
  // count to 2.
  EXPECT_EQ(1u, helper.ProducerCount());
  EXPECT_EQ(0, helper.SendLog("online_common_log", "{\"lid\":\"0\"}", true));
  EXPECT_EQ(2u, helper.ProducerCount());
  ASSERT_TRUE(sink().WaitForRecords(3, milliseconds(5000)));
  std::vector<std::string> vorla;
  for (const auto& record : sink().Records()) {
    ASSERT_EQ(1u, record.contents.size());
    EXPECT_EQ("content", record.contents[0].first);
    EXPECT_EQ("pc", record.topic);
    if (record.logstore == "vorla_log")
      vorla.push_back(record.content);
    else
      EXPECT_EQ("{\"lid\":\"0\"}", record.content);
  }
  // Each record is flushed as its own batch and the producer sends batches on
  // several threads, so the two may arrive in either order.
  std::sort(vorla.begin(), vorla.end());
  // Both texts start with '{'; the next byte is a newline (0x0a) in the first and a quote (0x22)
  // in the other, so sorting puts the first one in front.
  EXPECT_EQ((std::vector<std::string>{first, "{\"lid\":2}"}), vorla);
}

// Encryption that fails gives no text: such a record is refused, never queued empty. An
// endpoint other than https is refused before any producer is made.
TEST_F(SLSHelperTest, UnencryptableRecordsAndPlainEndpointsAreRefused) {
  settings::BuiltinSettings bad_key = builtins_;
  // Five bytes are no AES key length (16, 24 or 32), so encryption fails and SendLog gives 4.
  bad_key.record_aes_key = "short";
  SLSHelper helper(bad_key);
  helper.InitEnv();
  EXPECT_EQ(4, helper.SendLog("vorla_log", "{\"n\":1}", true));

  SLSHelper plain(builtins_);
  plain.InitEnv();
  plain.SetEndpoint("http://" + sink().Endpoint().substr(std::string("https://").size()));
  EXPECT_EQ(3, plain.SendLog("vorla_log", "{\"n\":2}", true));
  EXPECT_EQ(0u, plain.ProducerCount());

  // A later record proves the earlier ones are not merely late.
  SLSHelper good(builtins_);
  good.InitEnv();
  EXPECT_EQ(0, good.SendLog("vorla_log", "{\"n\":3}", true));
  ASSERT_TRUE(sink().WaitForRecords(1, milliseconds(5000)));
  // Both helpers are shut down before the count, so a record still held by either has had its
  // chance to arrive.
  helper.Shutdown();
  good.Shutdown();
  ASSERT_EQ(1u, sink().Records().size());
  EXPECT_EQ("{\"n\":3}", sink().Records()[0].content);
}

TEST_F(SLSHelperTest, CallbackIdsAndRemoval) {
  SLSHelper helper(builtins_);
  helper.InitEnv();
  std::atomic<int> first{0}, second{0};
  // A null callback gets 0 and uses up no id: the next two registrations still get 1 and 2.
  EXPECT_EQ(0, helper.AddSendCallback(nullptr));
  int id1 = helper.AddSendCallback([&](const std::string&, int, size_t, size_t,
                                       const std::string&, const std::string&,
                                       const std::string&) { ++first; });
  int id2 = helper.AddSendCallback([&](const std::string&, int result, size_t, size_t,
                                       const std::string& request_id, const std::string&,
                                       const std::string&) {
    if (result == 0 && !request_id.empty())
      ++second;
  });
  EXPECT_EQ(1, id1);
  EXPECT_EQ(2, id2);
  // Removed before the send, so its counter must stay at 0 while the other callback reports the
  // same record.
  helper.RemoveSendCallback(id1);
  helper.SendLog("vorla_log", "{\"a\":1}", true);
  // Polls for at most 500 × 10 ms, about 5 s, because the callback comes after SendLog has
  // returned.
  for (int i = 0; i < 500 && second.load() == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(1, second.load());
  EXPECT_EQ(0, first.load());
}

TEST_F(SLSHelperTest, PolicySwitches) {
  SLSHelper helper(builtins_);
  Policy plain;
  plain.encrypt = false;
  plain.topic_and_tag = false;
  plain.flush = FlushMode::kAlways;
  helper.SetPolicy(plain);
  helper.InitEnv();
  // Flushed although the caller did not ask: arrives long before the 3 s batch time.
  EXPECT_EQ(0, helper.SendLog("updater_log",
                              R"({"s":"x","n":5,"b":true,"z":null,"o":{"k":1},"a":[1]})", false));
  ASSERT_TRUE(sink().WaitForRecords(1, milliseconds(2500)));
  auto record = sink().Records()[0];
  EXPECT_EQ("", record.topic);
  EXPECT_TRUE(record.tags.empty());
  // Without encryption each member becomes its own field. The comparison is ordered: names come
  // out sorted although the text starts with "s". Strings lose their quotes, null becomes empty
  // text, and nested values stay JSON with a newline added.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "[1]\n"}, {"b", "true"}, {"n", "5"}, {"o", "{\"k\":1}\n"}, {"s", "x"}, {"z", ""}};
  EXPECT_EQ(expected, record.contents);
}

TEST_F(SLSHelperTest, ReplacedEndpointAppliesToLaterProducers) {
  zarn_testing::SlsSink second(builtins_.sls_access_key_id, builtins_.sls_access_key_secret,
                          builtins_.record_aes_key, builtins_.record_aes_iv);
  ASSERT_EQ(0, second.Start());
  // Both sinks' authorities differ; trust both.
  std::string both = temp_.Path("both.pem");
  second.WriteCaCertificate(temp_.Path("second.pem"));
  // A PEM bundle may hold several certificates one after another, so joining the two files is
  // enough.
  temp_.WriteFile("both.pem", temp_.ReadFile("ca.pem") + temp_.ReadFile("second.pem"));
  builtins_.ca_bundle = both;
  SLSHelper helper(builtins_);
  helper.InitEnv();
  helper.SendLog("vorla_log", "{\"n\":1}", true);
  helper.SetEndpoint("");
  helper.SetEndpoint(second.Endpoint());
  helper.SendLog("vorla_log", "{\"n\":2}", true);  // existing producer: first sink
  helper.SendLog("live_log", "{\"n\":3}", true);   // new producer: second sink
  // The sink gets records 1 and 2, since a producer keeps the endpoint it was made with; only the
  // producer made after the change reaches the second sink.
  ASSERT_TRUE(sink().WaitForRecords(2, milliseconds(5000)));
  ASSERT_TRUE(second.WaitForRecords(1, milliseconds(5000)));
  EXPECT_EQ("{\"n\":3}", second.Records()[0].content);
}

TEST_F(SLSHelperTest, SinkDownEveryCallbackFailsAndShutdownIsBounded) {
  sink().DropConnections(true);
  SLSHelper helper(builtins_);
  helper.InitEnv();
  std::mutex mutex;
  std::vector<int> results;
  helper.AddSendCallback([&](const std::string&, int result, size_t, size_t, const std::string&,
                             const std::string&, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(result);
  });
  // Even numbers go to one logstore and odd ones to the other, 3 and 2 records, so Shutdown has
  // two producers to end. Each send still returns 0, as the failure is only known later.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(0, helper.SendLog(i % 2 ? "vorla_log" : "online_common_log", "{\"i\":1}", true));
  auto start = std::chrono::steady_clock::now();
  helper.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
  std::lock_guard<std::mutex> lock(mutex);
  // There is no wait before this count: Shutdown must have delivered a callback for each record by
  // the time it returns.
  ASSERT_EQ(5u, results.size());
  for (int result : results)
    EXPECT_NE(0, result);
}

}  // namespace
}  // namespace sls_helper
