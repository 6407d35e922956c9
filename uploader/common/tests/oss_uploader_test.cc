/*
 * Runs OssUploader against an in-process HTTPS server that plays both the credential service and
 * the object store. A test asks for credentials, parses them with ParseStsAnswer, hands them to
 * SetParams and then puts or signs, which is the order a real run needs. The store, the uploader
 * and the object keys share one fake clock, so the expiry in a signed URL can be checked to the
 * second.
 */
#include "uploader/common/oss_uploader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/http/http_transport.h"
#include "testing/http/http_test_server.h"
#include "testing/oss/loopback_object_store.h"
#include "testing/oss/sts_fixture.h"
#include "testing/support/fake_clock.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_protocol.h"

namespace upload {
namespace {

// A whole number of seconds, so dividing by 1000 loses nothing in the expected expiry.
constexpr int64_t kNowMs = 1700000000000;
const char kSigningKey[] = "TestSigningKey000000023";

class OssUploaderTest : public ::testing::Test {
 protected:
  // The server has to start first, because the credential answer carries its port.
  void SetUp() override {
    credentials_.expires_at_ms = kNowMs + 3600 * 1000;
    store_ = std::make_unique<::zarn_testing::LoopbackObjectStore>(&clock_, credentials_);
    ASSERT_EQ(::zarn_testing::HttpTestServer::kOk, server_.Start());
    store_->Install(&server_);
    sts_.Install(&server_, "POST", "/tool/sts/gettoken");
    // The second header is "appsign: " plus the hash; substr(9) drops that nine-character prefix
    // and leaves the bare value to compare.
    sts_.RequireHeaders(
        {{"appid", "5632"}, {"appsign", StsTokenHeaders(kSigningKey)[1].substr(9)}});
    // OssServer is a bare host and port without a scheme, yet the server speaks HTTPS only, so the
    // puts also show that such an endpoint is reached over TLS.
    sts_.SetDefaultAnswer(R"({"status":200,"AccessKeyId":")" + credentials_.access_key_id +
                          R"(","AccessKeySecret":")" + credentials_.access_key_secret +
                          R"(","SecurityToken":")" + credentials_.security_token +
                          R"(","Expiration":"later","OssBucket":"bkt","OssServer":"127.0.0.1:)" +
                          std::to_string(server_.port()) + "\"}");
    ca_ = temp_.Path("ca.pem");
    ASSERT_EQ(0, server_.WriteCaCertificate(ca_));
    configuration_.ca_bundle = ca_;
    configuration_.clock = &clock_;
    configuration_.total_timeout_ms = 10000;
  }

  // The credential request as the uploaders send it.
  std::string RequestCredentials(const std::string& signing_key) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = StsTokenUrl(server_.BaseUrl());
    request.headers = StsTokenHeaders(signing_key);
    request.ca_bundle = ca_;
    request.total_timeout_ms = 10000;
    net::HttpResponse response;
    net::PerformHttpRequest(request, &response);
    return response.body;
  }

  ::zarn_testing::FakeClock clock_{kNowMs};
  ::zarn_testing::OssTestCredentials credentials_;
  ::zarn_testing::HttpTestServer server_{::zarn_testing::HttpTestServer::Scheme::kHttps};
  std::unique_ptr<::zarn_testing::LoopbackObjectStore> store_;
  ::zarn_testing::StsFixture sts_;
  ::zarn_testing::TempFolder temp_;
  std::string ca_;
  platform::oss::ClientConfiguration configuration_;
};

TEST_F(OssUploaderTest, GrantPutAndSignedUrl) {
  OssUploader uploader(configuration_);
  ASSERT_TRUE(uploader.Start());
  OssCredentials granted;
  ASSERT_EQ(StsAnswer::kGranted,
            ParseStsAnswer(RequestCredentials(kSigningKey), StatusRule::kRequired, &granted));
  uploader.SetParams(granted);
  EXPECT_EQ("bkt", uploader.bucket());
  EXPECT_EQ("later", uploader.expiration());

  // 70003 bytes, more than 64 KiB, with an end that differs from the rest, so a lost or misplaced
  // tail would show in the comparison.
  std::string path = temp_.WriteFile("VANTORlog-1.zip", std::string(70000, 'q') + "end");
  std::string key = MakeObjectKey("log", path, clock_.NowMs());
  ASSERT_TRUE(uploader.PutObjectFromFile(key, path));
  auto object = store_->Object("bkt", key);
  EXPECT_EQ(std::string(70000, 'q') + "end", object.body);
  EXPECT_EQ("oss", object.user_metadata["x-oss-meta-author"]);

  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(uploader.PutObjectFromFd("log/fd.zip", fd));
  close(fd);
  EXPECT_EQ(object.body, store_->Object("bkt", "log/fd.zip").body);

  std::string url = uploader.GenerateOssUrl(key);
  // Expects 1700000000 + 1036800 = 1701036800. The "&" on both sides makes the whole number match,
  // not just its first digits.
  EXPECT_NE(std::string::npos,
            url.find("&Expires=" + std::to_string(kNowMs / 1000 + 1036800) + "&"));
  // Fetches with nothing but the URL, which proves that the signature alone opens the object.
  net::HttpRequest get;
  get.url = url;
  get.ca_bundle = ca_;
  get.total_timeout_ms = 10000;
  net::HttpResponse fetched;
  net::PerformHttpRequest(get, &fetched);
  EXPECT_EQ(200, fetched.status);
  EXPECT_EQ(object.body, fetched.body);
}

TEST_F(OssUploaderTest, RefusedCredentialsAndEmptyGrants) {
  // A wrong signing key gets no grant.
  EXPECT_EQ("", RequestCredentials("WrongKey"));
  EXPECT_EQ(1u, sts_.refused());

  OssUploader uploader(configuration_);
  ASSERT_TRUE(uploader.Start());
  std::string path = temp_.WriteFile("a.zip", "bytes");
  // A grant without a bucket or an endpoint neither puts nor signs.
  OssCredentials no_bucket;
  // The status alone decides the grant, so this parses as granted although the bucket and the keys
  // stay empty.
  ASSERT_EQ(StsAnswer::kGranted, ParseStsAnswer(R"({"status":"200","OssServer":"127.0.0.1:1"})",
                                                StatusRule::kRequired, &no_bucket));
  uploader.SetParams(no_bucket);
  EXPECT_FALSE(uploader.PutObjectFromFile("log/a.zip", path));
  EXPECT_EQ("", uploader.GenerateOssUrl("log/a.zip"));

  // Fails a single put: the first call below reports the store's error code, and the same call
  // repeated then succeeds with the same credentials.
  store_->FailNextPuts(403, 1);
  OssCredentials granted;
  ASSERT_EQ(StsAnswer::kGranted,
            ParseStsAnswer(RequestCredentials(kSigningKey), StatusRule::kRequired, &granted));
  uploader.SetParams(granted);
  platform::oss::OssOutcome outcome;
  EXPECT_FALSE(uploader.PutObjectFromFile("log/a.zip", path, &outcome));
  EXPECT_EQ("AccessDenied", outcome.code);
  EXPECT_TRUE(uploader.PutObjectFromFile("log/a.zip", path));
}

// The seam is one flag for the whole process, so it must be cleared again or Start would fail in
// tests that run later. The first uploader never started, so its destructor leaves the SDK alone.
TEST(OssUploaderStart, SeamMakesStartFail) {
  OssUploader::SetStartFailsForTesting(true);
  {
    OssUploader uploader{platform::oss::ClientConfiguration()};
    EXPECT_FALSE(uploader.Start());
  }
  OssUploader::SetStartFailsForTesting(false);
  OssUploader uploader{platform::oss::ClientConfiguration()};
  EXPECT_TRUE(uploader.Start());
}

}  // namespace
}  // namespace upload
