/*
 * Runs the client against an HTTPS object store on loopback that checks signatures, and tests URL
 * building and the signed text on their own. The fixture starts the server, installs the store in
 * it, writes out the certificate the client must trust, and then starts the layer. Client and
 * store read one fake clock, so dates, token expiry and URL expiry are moved by setting it rather
 * than by waiting. Outcomes are checked from both ends: what the client reports, and what the
 * store or server recorded.
 */
#include "platform/oss/oss_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/oss/oss_signature.h"
#include "platform/http/http_transport.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"

namespace platform {
namespace oss {
namespace {

// 2023-11-14 22:13:20 GMT, a whole second, so dividing by 1000 loses nothing.
constexpr int64_t kNowMs = 1700000000000;

class OssClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The token lives one hour from the starting time; the expired-token case moves the clock by
    // exactly this much.
    credentials_.expires_at_ms = kNowMs + 3600 * 1000;
    store_ = std::make_unique<::zarn_testing::LoopbackObjectStore>(&clock_, credentials_);
    ASSERT_EQ(::zarn_testing::HttpTestServer::kOk, server_.Start());
    store_->Install(&server_);
    ca_ = temp_.Path("ca.pem");
    ASSERT_EQ(0, server_.WriteCaCertificate(ca_));
    ASSERT_TRUE(InitializeSdk());
  }
  // Also runs when an assertion in SetUp failed, and after a test that has already stopped the
  // layer, so ShutdownSdk gets called here without a matching start.
  void TearDown() override { ShutdownSdk(); }

  // Usable only after SetUp, which fills in ca_. The short timeouts keep a hung request from
  // stalling the run.
  ClientConfiguration Configuration() const {
    ClientConfiguration configuration;
    configuration.ca_bundle = ca_;
    configuration.clock = &clock_;
    configuration.connect_timeout_ms = 5000;
    configuration.total_timeout_ms = 10000;
    return configuration;
  }
  // The port is known once the server has started. An IP literal selects path-style URLs, so
  // bucket names need no DNS entry.
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Mutable because the const Configuration() hands out a non-const pointer to it.
  mutable ::zarn_testing::FakeClock clock_{kNowMs};
  ::zarn_testing::OssTestCredentials credentials_;
  ::zarn_testing::HttpTestServer server_{::zarn_testing::HttpTestServer::Scheme::kHttps};
  // Built in SetUp rather than as a plain member, so that it receives credentials whose expiry is
  // already set.
  std::unique_ptr<::zarn_testing::LoopbackObjectStore> store_;
  ::zarn_testing::TempFolder temp_;
  std::string ca_;
};

TEST_F(OssClientTest, PutObjectIsStoredWithItsMetadata) {
  OssClient client(Endpoint(), credentials_.access_key_id, credentials_.access_key_secret,
                   credentials_.security_token, Configuration());
  // The explicit length keeps the bytes after the NUL: 3 + 1 + 16 = 20. Without it the string
  // would end at "zip".
  std::string bytes("zip\0bytes with a NUL", 20);
  OssOutcome outcome = client.PutObject("bucket-a", "dump/20201231T235959/a b+c.zip", bytes,
                                        {"x-oss-meta-author: oss"});
  ASSERT_TRUE(outcome.ok) << outcome.code << " " << outcome.message;
  EXPECT_EQ(200, outcome.status);
  ASSERT_TRUE(store_->HasObject("bucket-a", "dump/20201231T235959/a b+c.zip"));
  auto object = store_->Object("bucket-a", "dump/20201231T235959/a b+c.zip");
  EXPECT_EQ(bytes, object.body);
  EXPECT_EQ("oss", object.user_metadata["x-oss-meta-author"]);
  auto requests = server_.Requests();
  ASSERT_EQ(1u, requests.size());
  // The server sees the encoded path: the space is %20 and the plus %2B, while slashes stay. The
  // store above still finds the object under its plain key.
  EXPECT_EQ("/bucket-a/dump/20201231T235959/a%20b%2Bc.zip", requests[0].path);
  // kNowMs written out, which shows that the header comes from the configured clock and not the
  // system's.
  EXPECT_EQ("Tue, 14 Nov 2023 22:13:20 GMT", requests[0].Header("Date"));
}

TEST_F(OssClientTest, RefusalsCarryTheServiceErrorCode) {
  // Each case spoils one thing and leaves the rest valid, so the error code tells which check
  // refused it.
  struct Case {
    const char* name;
    std::string key_id, secret, token;
    int64_t advance_ms;
    const char* code;
    long status;
  } cases[] = {
      {"wrong secret", credentials_.access_key_id, "other-secret", credentials_.security_token, 0,
       "SignatureDoesNotMatch", 403},
      {"wrong key id", "STS.other", credentials_.access_key_secret, credentials_.security_token, 0,
       "InvalidAccessKeyId", 403},
      {"wrong token", credentials_.access_key_id, credentials_.access_key_secret, "other", 0,
       "InvalidSecurityToken", 403},
      {"expired token", credentials_.access_key_id, credentials_.access_key_secret,
       credentials_.security_token, 3600 * 1000, "SecurityTokenExpired", 403},
  };
  for (const Case& c : cases) {
    // Set from kNowMs each time, so cases do not add up. The last lands on the expiry instant
    // itself, 1700003600000, which already counts as expired.
    clock_.Set(kNowMs + c.advance_ms);
    OssClient client(Endpoint(), c.key_id, c.secret, c.token, Configuration());
    OssOutcome outcome = client.PutObject("b", "k.zip", "bytes");
    EXPECT_FALSE(outcome.ok) << c.name;
    EXPECT_EQ(c.status, outcome.status) << c.name;
    EXPECT_EQ(c.code, outcome.code) << c.name;
    EXPECT_FALSE(outcome.message.empty()) << c.name;
    EXPECT_EQ(24u, outcome.request_id.size()) << c.name;
  }
  // A refused put must leave no object behind.
  EXPECT_TRUE(store_->Keys("b").empty());
}

TEST_F(OssClientTest, ScriptedFailuresThenSuccess) {
  // Only one failure is scripted, so a client that retried within the call would succeed and hide
  // it. The error reaching the caller shows that PutObject makes a single attempt.
  store_->FailNextPuts(500, 1);
  OssClient client(Endpoint(), credentials_.access_key_id, credentials_.access_key_secret,
                   credentials_.security_token, Configuration());
  OssOutcome first = client.PutObject("b", "k", "x");
  EXPECT_FALSE(first.ok);
  EXPECT_EQ("InternalError", first.code);
  store_->FailNextPuts(403, 1);
  EXPECT_EQ("AccessDenied", client.PutObject("b", "k", "x").code);
  // The scripted failures are used up, and the same client works again: an error leaves nothing
  // behind in it.
  EXPECT_TRUE(client.PutObject("b", "k", "x").ok);
}

TEST_F(OssClientTest, NoAnswerAndStoppedLayerFail) {
  ::zarn_testing::HttpTestServer dropping(::zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(::zarn_testing::HttpTestServer::kOk, dropping.Start());
  ::zarn_testing::HttpRouteOptions drop;
  drop.close_without_answer = true;
  ::zarn_testing::LoopbackObjectStore store(&clock_, credentials_);
  store.Install(&dropping, drop);
  // This server gets its own bundle file, so that the failure below comes from the dropped
  // connection and not from the certificate.
  std::string ca = temp_.Path("ca2.pem");
  ASSERT_EQ(0, dropping.WriteCaCertificate(ca));
  ClientConfiguration configuration = Configuration();
  configuration.ca_bundle = ca;
  OssClient client("127.0.0.1:" + std::to_string(dropping.port()), credentials_.access_key_id,
                   credentials_.access_key_secret, credentials_.security_token, configuration);
  OssOutcome outcome = client.PutObject("b", "k", "x");
  EXPECT_FALSE(outcome.ok);
  // An empty code is how a caller tells a transport failure from a refusal by the service.
  EXPECT_TRUE(outcome.code.empty());

  // A store whose certificate the bundle does not trust is never reached.
  OssClient untrusted(Endpoint(), credentials_.access_key_id, credentials_.access_key_secret,
                      credentials_.security_token, configuration);
  EXPECT_FALSE(untrusted.PutObject("b", "k", "x").ok);
  EXPECT_TRUE(store_->Puts().empty());

  // The client below has the right bundle and credentials, so the stopped layer is the only reason
  // left for it to fail.
  ShutdownSdk();
  OssClient stopped(Endpoint(), credentials_.access_key_id, credentials_.access_key_secret,
                    credentials_.security_token, Configuration());
  EXPECT_FALSE(stopped.PutObject("b", "k", "x").ok);
  EXPECT_TRUE(store_->Puts().empty());
}

TEST_F(OssClientTest, FileBodiesAreStreamedAndSignedUrlsServeThem) {
  OssClient client(Endpoint(), credentials_.access_key_id, credentials_.access_key_secret,
                   credentials_.security_token, Configuration());
  // Large enough to need streaming in pieces, with a NUL inside that would cut the body if it were
  // handled as a C string.
  std::string bytes(200000, 'z');
  bytes[1234] = '\0';
  std::string path = temp_.WriteFile("log dir/a.zip", bytes);
  std::string empty = temp_.WriteFile("empty.zip", "");
  ASSERT_TRUE(
      client.PutObjectFromFile("bkt", "log/20210305T140709/a.zip", path, {"x-oss-meta-author: oss"})
          .ok);
  EXPECT_EQ(bytes, store_->Object("bkt", "log/20210305T140709/a.zip").body);
  // A zero-length file is a valid object, not an error.
  EXPECT_TRUE(client.PutObjectFromFile("bkt", "empty.zip", empty).ok);
  EXPECT_EQ("", store_->Object("bkt", "empty.zip").body);
  EXPECT_FALSE(client.PutObjectFromFile("bkt", "missing.zip", temp_.Path("missing")).ok);
  // A folder can be opened read-only on POSIX systems, so a successful open alone must not count
  // as a readable body.
  EXPECT_FALSE(client.PutObjectFromFile("bkt", "folder.zip", temp_.path()).ok);

  // Twelve days ahead, in seconds: 1700000000 + 1036800 = 1701036800.
  int64_t expires = kNowMs / 1000 + 1036800;
  std::string url = client.GenerateSignedGetUrl("bkt", "log/20210305T140709/a.zip", expires);
  // Position 0 makes this a prefix test. The signature's value is not compared; the fetch below
  // proves it.
  EXPECT_EQ(0u, url.find(client.ObjectUrl("bkt", "log/20210305T140709/a.zip") +
                         "?OSSAccessKeyId=STS.testkeyid&Expires=" + std::to_string(expires) +
                         "&Signature="))
      << url;
  // Fetches with the bare transport and no credentials, so the URL alone has to grant access. The
  // call's own result is not looked at; the checks rest on the status and body.
  auto fetch = [&](const std::string& target) {
    net::HttpRequest request;
    request.url = target;
    request.ca_bundle = ca_;
    request.total_timeout_ms = 10000;
    net::HttpResponse response;
    net::PerformHttpRequest(request, &response);
    return response;
  };
  net::HttpResponse fetched = fetch(url);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ(bytes, fetched.body);

  std::string tampered = url;
  // Turns 1701036800 into 9701036800. The altered URL is far from expired, so the 403 can only
  // come from the signature no longer matching.
  tampered.replace(tampered.find("Expires=") + 8, 1, "9");
  EXPECT_EQ(403, fetch(tampered).status);
  // One second past the expiry, with the URL untouched.
  clock_.Set((expires + 1) * 1000);
  EXPECT_EQ(403, fetch(url).status);

  // Endpoint, key id and secret are left empty in turn; the empty bucket follows after the loop.
  for (const auto& refused : {OssClient("", "id", "secret", "t"), OssClient("e", "", "secret", "t"),
                              OssClient("e", "id", "", "t")}) {
    EXPECT_EQ("", refused.GenerateSignedGetUrl("bkt", "k", expires));
  }
  EXPECT_EQ("", client.GenerateSignedGetUrl("", "k", expires));
}

// Needs neither server nor started layer, since ObjectUrl only builds text. The cases also pin
// that https is the default scheme, that ports are kept, and that a trailing slash on the endpoint
// does not double up before the key.
TEST(OssUrl, PathStyleForIpLiteralsVirtualHostOtherwise) {
  struct Case {
    std::string endpoint, url;
  } cases[] = {
      {"127.0.0.1:8443", "https://127.0.0.1:8443/bkt/a/b%20c.zip"},
      {"http://127.0.0.1:80", "http://127.0.0.1:80/bkt/a/b%20c.zip"},
      {"[::1]:8443", "https://[::1]:8443/bkt/a/b%20c.zip"},
      {"oss-cn.example.com", "https://bkt.oss-cn.example.com/a/b%20c.zip"},
      {"http://oss-cn.example.com/", "http://bkt.oss-cn.example.com/a/b%20c.zip"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.url, OssClient(c.endpoint, "id", "secret", "token").ObjectUrl("bkt", "a/b c.zip"));
}

// The input is out of order, in mixed case and with a leading space. Host is dropped for lacking
// the prefix, and "x-oss-a" sorts before "x-oss-meta-author".
TEST(OssSignature, CanonicalTextOrdersOssHeaders) {
  EXPECT_EQ("PUT\nmd5\napplication/octet-stream\nDate\nx-oss-a:1\nx-oss-meta-author:oss\n/b/k",
            StringToSign("PUT", "md5", "application/octet-stream", "Date",
                         {{"X-OSS-Meta-Author", " oss"}, {"Host", "h"}, {"x-oss-a", "1"}}, "/b/k"));
}

}  // namespace
}  // namespace oss
}  // namespace platform
