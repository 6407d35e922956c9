/*
 * Runs a real connection against local HTTP and HTTPS servers and compares the returned strings.
 * The handlers echo request headers and body, so one string shows both what was sent and that the
 * answer came back. A single connection serves every request, so the token call that succeeds also
 * shows that the earlier empty answers do not stick.
 */
#include "uploader/downloader/http_connection_win.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/http/http_test_server.h"
#include "testing/support/temp_folder.h"
#include "uploader/common/upload_protocol.h"

namespace downloader {
namespace {

TEST(DravikConnection, SchemeDecidesTlsAndEveryFailureIsAnEmptyAnswer) {
  zarn_testing::HttpTestServer plain;
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, plain.Start());
  plain.Handle("POST", "/x/https/form", [](const zarn_testing::HttpRequest& request) {
    return zarn_testing::HttpResponse::Text(200, "got " + request.Header("Content-type"));
  });
  plain.Handle("POST", "/endless", [](const zarn_testing::HttpRequest&) {
    // 2 * 1024 * 1024 is 2097152 bytes, twice the cap checked below.
    return zarn_testing::HttpResponse::Text(200, std::string(2 * 1024 * 1024, 'x'));
  });
  zarn_testing::HttpTestServer secure(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, secure.Start());
  secure.Handle("POST", "/tool/sts/gettoken", [](const zarn_testing::HttpRequest& request) {
    return zarn_testing::HttpResponse::Text(
        200, request.Header("appid") + "|" + request.Header("appsign") + "|" + request.body);
  });
  zarn_testing::TempFolder temp;
  std::string trusted = temp.Path("secure.pem");
  ASSERT_EQ(0, secure.WriteCaCertificate(trusted));

  ConnectionSettings settings;
  settings.signing_key = "Key";
  settings.ca_bundle = trusted;
  settings.total_timeout_ms = 10000;
  HttpConnectionWin connection(settings);
  // "https" in an http URL's path does not turn TLS on.
  EXPECT_EQ("got application/x-www-form-urlencoded",
            connection.PostForm(plain.Url("/x/https/form"), "a=1"));
  // The handler answers any POST with text, so an empty result here comes from the empty body.
  EXPECT_EQ("", connection.PostForm(plain.Url("/x/https/form"), ""));
  EXPECT_EQ("", connection.PostForm("", "a=1"));
  // An answer past the 1 MiB cap ends the request with nothing.
  EXPECT_EQ("", connection.PostForm(plain.Url("/endless"), "a=1"));

  // substr(9) drops the nine characters of "appsign: " and leaves the bare value the server
  // echoes. Nothing after the last "|" means the request body was empty.
  EXPECT_EQ("5632|" + upload::StsTokenHeaders("Key")[1].substr(9) + "|",
            connection.GetStsToken(secure.BaseUrl()));
  EXPECT_EQ("", connection.GetStsToken(""));

  // A server the bundle does not trust gives an empty answer.
  zarn_testing::HttpTestServer stranger(zarn_testing::HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(zarn_testing::HttpTestServer::kOk, stranger.Start());
  stranger.Handle("POST", "/tool/sts/gettoken", [](const zarn_testing::HttpRequest&) {
    // The text is non-empty so that an accepted connection would fail the check below.
    return zarn_testing::HttpResponse::Text(200, "secret answer");
  });
  EXPECT_EQ("", connection.GetStsToken(stranger.BaseUrl() + "/"));
}

}  // namespace
}  // namespace downloader
