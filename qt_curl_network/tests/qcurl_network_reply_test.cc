/*
 * Runs real transfers against loopback HTTP and HTTPS servers and compares what the server
 * recorded with what the reply reports. Where a test needs nothing but the outcome, RunToFinish
 * starts the reply and waits for finished before the results are read. Tests that act in the
 * middle of a transfer make the reply themselves, connect to finished before start(), and use a
 * held route: once the server has the request, they release, cancel or delete. The watch then
 * tells whether finished came.
 */
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QTimer>

#include <future>
#include <thread>
#include <vector>

#include "ca_file_setting.h"
#include "qt_curl_network/tests/cardew_transfer_fixture.h"
#include "testing/support/temp_folder.h"

namespace cardew_test {
namespace {

using ::zarn_testing::HttpRequest;
using ::zarn_testing::HttpResponse;
using ::zarn_testing::HttpRouteOptions;
using ::zarn_testing::HttpTestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;

// These are libcurl's CURLcode values, written as plain numbers because errorCode() is compared as
// an int.
constexpr int kCurlOk = 0;
constexpr int kCurlUrlMalformat = 3;
constexpr int kCurlOperationTimedOut = 28;
constexpr int kCurlBadFunctionArgument = 43;

// A route with these options keeps its answer back until ReleaseHeld, so a test can act while the
// transfer is known to be running.
HttpRouteOptions Held() {
  HttpRouteOptions options;
  options.hold_until_released = true;
  return options;
}

// With no method set, the body decides: empty gives GET, "abc" gives POST. GET and HEAD drop a
// body they were given. An empty POST still sends "Content-Length: 0", while an empty PUT sends no
// such header.
TEST_F(CardewTransfer, MethodsReachTheRequestLine) {
  struct Case {
    const char* method;
    const char* body;
    const char* sent_method;
    const char* sent_body;
    const char* content_length;  // nullptr: no such header
  } const kCases[] = {
      {"", "", "GET", "", nullptr},
      {"", "abc", "POST", "abc", "3"},
      {"GET", "abc", "GET", "", nullptr},
      {"post", "", "POST", "", "0"},
      {"POST", "abc", "POST", "abc", "3"},
      {"HEAD", "", "HEAD", "", nullptr},
      {"HEAD", "abc", "HEAD", "", nullptr},
      {"PUT", "{\"a\":1}", "PUT", "{\"a\":1}", "7"},
      {"PUT", "", "PUT", "", nullptr},
      {"DELETE", "", "DELETE", "", nullptr},
      {"PATCH", "xy", "PATCH", "xy", "2"},
      {"OPTIONS", "", "OPTIONS", "", nullptr},
  };
  // The rows look at the recorded request and the transfer code, not at the HTTP status, so the
  // answer to methods other than GET does not matter.
  server_.HandlePrefix("GET", "/", [](const HttpRequest&) { return HttpResponse::Text(200, "ok"); });
  int n = 0;
  for (const Case& c : kCases) {
    // Each row has its own path, "/m0" to "/m11", so RequestsTo finds that row's request alone.
    const std::string path = "/m" + std::to_string(n++);
    QCurlNetworkRequest request = RequestTo(path);
    request.setMethod(QString::fromLatin1(c.method));
    request.setData(QByteArray(c.body));
    FinishedReply run = RunToFinish(request);
    ASSERT_TRUE(run.finished) << c.method;
    EXPECT_EQ(run.reply->errorCode(), kCurlOk) << c.method << " " << c.body;
    const auto requests = server_.RequestsTo(path);
    ASSERT_EQ(requests.size(), 1u) << c.method;
    EXPECT_EQ(requests[0].method, c.sent_method) << c.method << " " << c.body;
    EXPECT_EQ(requests[0].body, c.sent_body) << c.method << " " << c.body;
    // A missing header and a header of "0" are different results, so the nullptr rows ask for
    // absence instead of comparing a value.
    if (c.content_length)
      EXPECT_EQ(requests[0].Header("Content-Length"), c.content_length) << c.method;
    else
      EXPECT_FALSE(requests[0].HasHeader("Content-Length")) << c.method << " " << c.body;
  }
}

// A line break in a method, header or cookie would end its line and let the rest pass as a further
// header. Such texts end the reply with code 43 and a message, and finished still arrives, so a
// caller waiting for it is not left hanging.
TEST_F(CardewTransfer, TextsThatCouldChangeTheRequestAreRefusedBeforeAnyConnection) {
  struct Case {
    const char* name;
    // A lambda without captures converts to this plain function pointer, so a row can carry its
    // own setter call.
    void (*shape)(QCurlNetworkRequest&);
  } const kCases[] = {
      {"method with a space", [](QCurlNetworkRequest& r) { r.setMethod("GE T"); }},
      {"method with CRLF", [](QCurlNetworkRequest& r) { r.setMethod("GET\r\nX-Evil: 1"); }},
      {"header with CRLF",
       [](QCurlNetworkRequest& r) { r.addHeader(QStringLiteral("X-A: 1\r\nX-B: 2")); }},
      {"header with LF", [](QCurlNetworkRequest& r) { r.addHeader(QStringLiteral("X-A: 1\n")); }},
      {"cookie with CR",
       [](QCurlNetworkRequest& r) {
         r.setNeedCookie(true);
         r.addCookie(QStringLiteral("Set-Cookie: a=1\rb=2"));
       }},
      {"resolved name", [](QCurlNetworkRequest& r) { r.setResolvedIps({"cardew.test"}); }},
  };
  for (const Case& c : kCases) {
    QCurlNetworkRequest request = RequestTo("/refused");
    c.shape(request);
    FinishedReply run = RunToFinish(request);
    ASSERT_TRUE(run.finished) << c.name;
    EXPECT_EQ(run.reply->errorCode(), kCurlBadFunctionArgument) << c.name;
    EXPECT_FALSE(run.reply->errorMessage().isEmpty()) << c.name;
  }
  // A request sent after them is the first one the server sees.
  FinishedReply proof = RunToFinish(RequestTo("/after"));
  ASSERT_TRUE(proof.finished);
  // This counts requests to all paths, so a refused request that got out in some altered form
  // would show too.
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].path, "/after");
}

// QUrl rejects the first three, and they end with code 3 and an "Invalid URL:" message. The fourth
// is a valid URL with a scheme libcurl does not know, so it gets code 1 instead.
TEST_F(CardewTransfer, InvalidAndUnknownUrlsFinish) {
  struct Case {
    QUrl url;
    int error_code;
  } const kCases[] = {
      {QUrl(), kCurlUrlMalformat},
      {QUrl(QStringLiteral("http://[::1")), kCurlUrlMalformat},
      {QUrl(QStringLiteral("://x")), kCurlUrlMalformat},
      {QUrl(QStringLiteral("zarnunknown://127.0.0.1/x")), 1 /* CURLE_UNSUPPORTED_PROTOCOL */},
  };
  for (const Case& c : kCases) {
    // Without this, the message of an earlier row would satisfy the check for a later one.
    MessageCapture::Clear();
    QCurlNetworkRequest request;
    request.setUrl(c.url);
    FinishedReply run = RunToFinish(request);
    ASSERT_TRUE(run.finished) << c.url.toString().toStdString();
    EXPECT_EQ(run.reply->errorCode(), c.error_code) << c.url.toString().toStdString();
    EXPECT_FALSE(run.reply->errorMessage().isEmpty());
    // The marker text shows that getTimeAnalysis leaves its argument untouched when it returns
    // false.
    QJsonValue timing(QStringLiteral("unchanged"));
    if (c.error_code == kCurlUrlMalformat) {
      EXPECT_TRUE(MessageCapture::Has(QStringLiteral("Invalid URL:")));
      EXPECT_FALSE(run.reply->getTimeAnalysis(timing));
      EXPECT_EQ(timing.toString(), QStringLiteral("unchanged"));
    }
  }
  FinishedReply proof = RunToFinish(RequestTo("/after"));
  ASSERT_TRUE(proof.finished);
  // The one request is the proof request itself, so none of the URLs above reached the server.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// Only http and https, also where a redirect leads: no local file and no
// other service is reached through the library.
TEST_F(CardewTransfer, OnlyWebProtocolsAreFollowedEvenAfterARedirect) {
  zarn_testing::TempFolder temp;
  temp.WriteFile("secret.txt", "local secret");
  // The ftp address points at the test server's own port, so an attempt to follow it would stay on
  // this machine.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x";
  HttpResponse to_ftp = HttpResponse::Text(302, "moved");
  to_ftp.headers.emplace_back("Location", ftp);
  server_.Serve("GET", "/to-ftp", to_ftp);
  HttpResponse to_file = HttpResponse::Text(302, "moved");
  to_file.headers.emplace_back("Location", "file://localhost" + temp.Path("secret.txt"));
  server_.Serve("GET", "/to-file", to_file);
  // The first URL asks for the file directly; the other two start as http and get their forbidden
  // target from the redirect.
  const QUrl kUrls[] = {
      QUrl(QString::fromStdString("file://localhost" + temp.Path("secret.txt"))),
      QUrl(QString::fromStdString(server_.Url("/to-ftp"))),
      QUrl(QString::fromStdString(server_.Url("/to-file"))),
  };
  for (const QUrl& url : kUrls) {
    SCOPED_TRACE(url.toString().toStdString());
    QCurlNetworkRequest request;
    request.setUrl(url);
    FinishedReply run = RunToFinish(request);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.reply->errorCode(), 1 /* CURLE_UNSUPPORTED_PROTOCOL */);
    // The check looks for the file's own text and leaves open whether the body is empty.
    EXPECT_EQ(run.reply->body().indexOf("local secret"), -1);
  }
  // The redirects were asked for once each; nothing else reached the server.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// Covers a plain page, a followed redirect and a 404, since httpCode() and errorCode() answer
// different questions: what the server said, and whether the transfer worked.
TEST_F(CardewTransfer, ResultsAndTheTimingObject) {
  server_.Serve("GET", "/page", HttpResponse::Text(200, "hello", "text/x-cardew; charset=utf-8"));
  HttpResponse moved;
  moved.status = 302;
  moved.headers = {{"Location", "/page"}};
  server_.Serve("GET", "/moved", moved);

  FinishedReply run = RunToFinish(RequestTo("/page"));
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.reply->httpCode(), 200);
  EXPECT_EQ(run.reply->errorCode(), kCurlOk);
  EXPECT_EQ(run.reply->errorMessage(), QStringLiteral("No error"));
  EXPECT_EQ(run.reply->body(), QByteArray("hello"));
  // body() hands its bytes out once: the first call gave "hello", the second gives nothing. A
  // caller that needs them twice must keep them.
  EXPECT_EQ(run.reply->body(), QByteArray());
  EXPECT_FALSE(run.reply->isCancel());

  QJsonValue value;
  ASSERT_TRUE(run.reply->getTimeAnalysis(value));
  const QJsonObject timing = value.toObject();
  const char* const kNumbers[] = {"dnsLookUpTime", "tcpConnectTime", "sslConnectTime",
                                  "preTransferTime", "startTransferTime", "totalTime",
                                  "redirectTime", "localPort", "primaryPort", "requestSize",
                                  "headSize", "httpVersion", "httpConnectCode"};
  const char* const kTexts[] = {"localIp", "primaryIp", "redirectUrl", "connectType"};
  // 13 numbers and 4 texts make 17, so with the two loops below the object can hold no further
  // key.
  EXPECT_EQ(timing.size(), 17);
  // JSON has a single number type, so isDouble() is true for ports and sizes as well as for times.
  for (const char* key : kNumbers)
    EXPECT_TRUE(timing.value(QLatin1String(key)).isDouble()) << key;
  for (const char* key : kTexts)
    EXPECT_TRUE(timing.value(QLatin1String(key)).isString()) << key;
  EXPECT_EQ(timing.value("primaryIp").toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(timing.value("primaryPort").toInt(), server_.port());
  EXPECT_EQ(timing.value("localIp").toString(), QStringLiteral("127.0.0.1"));
  EXPECT_GT(timing.value("localPort").toInt(), 0);
  // Despite its name, connectType carries the response's Content-Type, character set included.
  EXPECT_EQ(timing.value("connectType").toString(), QStringLiteral("text/x-cardew; charset=utf-8"));
  EXPECT_EQ(timing.value("redirectUrl").toString(), QString());
  EXPECT_GT(timing.value("headSize").toInt(), 0);

  FinishedReply followed = RunToFinish(RequestTo("/moved"));
  ASSERT_TRUE(followed.finished);
  // The code is that of the last response, 200, not the 302 that led to it.
  EXPECT_EQ(followed.reply->httpCode(), 200);
  EXPECT_EQ(followed.reply->body(), QByteArray("hello"));

  server_.Serve("GET", "/missing", HttpResponse::Text(404, "no"));
  FinishedReply missing = RunToFinish(RequestTo("/missing"));
  ASSERT_TRUE(missing.finished);
  EXPECT_EQ(missing.reply->httpCode(), 404);
  // An HTTP error status is still a completed transfer, so a caller has to look at httpCode() to
  // notice the 404.
  EXPECT_EQ(missing.reply->errorCode(), kCurlOk);
}

TEST_F(CardewTransfer, ResolvedAddressesServeAnUnknownHost) {
  server_.Serve("GET", "/r", HttpResponse::Text(200, "resolved"));
  QCurlNetworkRequest request;
  // The URL names the server's port because a resolve entry applies to one host and port pair.
  request.setUrl(QUrl(QStringLiteral("http://cardew.test:%1/r").arg(server_.port())));
  // Nothing listens on 127.0.0.2 at this port, so the second address is the one that serves.
  request.setResolvedIps({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")});
  FinishedReply run = RunToFinish(request);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.reply->errorCode(), kCurlOk) << run.reply->errorMessage().toStdString();
  EXPECT_EQ(run.reply->body(), QByteArray("resolved"));
  QJsonValue timing;
  ASSERT_TRUE(run.reply->getTimeAnalysis(timing));
  // primaryIp names the address that was really connected to, here the second in the list.
  EXPECT_EQ(timing.toObject().value("primaryIp").toString(), QStringLiteral("127.0.0.1"));
  ASSERT_EQ(server_.RequestsTo("/r").size(), 1u);
  // The given addresses change where the connection goes, not what is asked for: the Host header
  // keeps the URL's name and port.
  EXPECT_EQ(server_.RequestsTo("/r")[0].Header("Host"),
            "cardew.test:" + std::to_string(server_.port()));
  EXPECT_TRUE(MessageCapture::Has(QStringLiteral("hosts:")));
}

// cookies() draws on two sources: the "Set-Cookie" lines of the response, and the cookie engine
// when setNeedCookie turned it on. The first request shows the header texts alone, the second
// shows both together.
TEST_F(CardewTransfer, SetCookieTextsAndTheCookieEngine) {
  HttpResponse twice = HttpResponse::Text(200, "c");
  twice.headers.emplace_back("Set-Cookie", "a=1; Path=/");
  twice.headers.emplace_back("Set-Cookie", "a=1; Path=/");
  twice.headers.emplace_back("set-cookie", "lower=1");
  server_.Serve("GET", "/twice", twice);

  FinishedReply without_engine = RunToFinish(RequestTo("/twice"));
  ASSERT_TRUE(without_engine.finished);
  EXPECT_EQ(without_engine.reply->cookies(), QStringList{QStringLiteral("a=1; Path=/")});

  QCurlNetworkRequest request = RequestTo("/twice");
  request.setNeedCookie(true);
  // The cookie-file fields are domain, subdomain flag, path, secure flag, expiry, name and value.
  // Expiry 0 makes it a session cookie, and the domain must match the URL's host for it to be
  // sent.
  request.addCookie(QStringLiteral("127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tabc"));
  FinishedReply with_engine = RunToFinish(request);
  ASSERT_TRUE(with_engine.finished);
  ASSERT_EQ(server_.RequestsTo("/twice").size(), 2u);
  EXPECT_EQ(server_.RequestsTo("/twice")[1].Header("Cookie"), "session=abc");
  // The engine's lines (cookie-file form, tab-separated) hold every cookie it knows, the
  // lower-case one included; the header texts only the case-sensitive "Set-Cookie" line.
  QStringList engine_lines;
  // A tab marks an engine line, since the header texts used here contain none.
  QStringList header_texts;
  for (const QString& cookie : with_engine.reply->cookies())
    (cookie.contains(QLatin1Char('\t')) ? engine_lines : header_texts).append(cookie);
  EXPECT_EQ(header_texts, QStringList{QStringLiteral("a=1; Path=/")});
  // The three are session, a and lower. The server sent a=1 twice, but the engine holds one cookie
  // for the same name, domain and path.
  ASSERT_EQ(engine_lines.size(), 3) << engine_lines.join('|').toStdString();
  // The leading tab ties the match to a whole name field, so "a" cannot match the end of a longer
  // name.
  for (const char* name : {"\tsession\tabc", "\ta\t1", "\tlower\t1"}) {
    EXPECT_EQ(engine_lines.filter(QString::fromLatin1(name)).size(), 1)
        << name << " in " << engine_lines.join('|').toStdString();
  }
}

TEST_F(CardewTransfer, TimeOutsCountInMilliseconds) {
  server_.ServeBody("/held", "late", Held());
  QCurlNetworkRequest request = RequestTo("/held");
  // Read as seconds, 200 would outlast the 20 s that RunToFinish waits, and the ASSERT on finished
  // would fail.
  request.setTimeout(200);
  FinishedReply timed_out = RunToFinish(request);
  ASSERT_TRUE(timed_out.finished);
  EXPECT_EQ(timed_out.reply->errorCode(), kCurlOperationTimedOut);
  // The answer was still held: the time-out, not the server, ended the transfer.
  ASSERT_EQ(server_.RequestsTo("/held").size(), 1u);
  EXPECT_FALSE(server_.RequestsTo("/held")[0].hold_ended);

  server_.ServeBody("/held0", "late", Held());
  QCurlNetworkRequest unbounded = RequestTo("/held0");
  // Zero switches the time limit off, in place of the default of 8000 ms.
  unbounded.setTimeout(0);
  QCurlNetworkManager manager;
  std::unique_ptr<QCurlNetworkReply> reply(manager.request(unbounded));
  // The watch is connected before start(), as a quick transfer could otherwise finish unseen.
  FinishWatch watch(reply.get());
  reply->start();
  ASSERT_TRUE(server_.WaitForRequests("/held0", 1, seconds(10)));
  // The server has the request but is holding the answer, so finished must not have come yet.
  EXPECT_EQ(watch.count(), 0);
  server_.ReleaseHeld("/held0");
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(reply->errorCode(), kCurlOk);
  EXPECT_EQ(reply->httpCode(), 200);
  EXPECT_EQ(reply->body(), QByteArray("late"));
  // Lets go of the first route's answer as well, which the timed-out client no longer waits for.
  server_.ReleaseHeld("/held");
}

TEST_F(CardewTransfer, CancelEndsAHeldTransferWithTheCancelResults) {
  server_.ServeBody("/held", "never", Held());
  QCurlNetworkRequest request = RequestTo("/held");
  request.setTimeout(0);
  QCurlNetworkManager manager;
  std::unique_ptr<QCurlNetworkReply> reply(manager.request(request));
  FinishWatch watch(reply.get());
  reply->start();
  ASSERT_TRUE(server_.WaitForRequests("/held", 1, seconds(10)));
  // The cancel comes from a thread other than the one that made the reply. The join makes sure the
  // call has returned before the test goes on.
  std::thread([&reply] { reply->cancelRequest(); }).join();
  ASSERT_TRUE(watch.Wait());
  EXPECT_EQ(watch.sender_argument(), reply.get());
  // The hold is released after finished has arrived, so it was the cancel that ended the transfer
  // and not the server's answer.
  server_.ReleaseHeld("/held");
  ASSERT_TRUE(server_.WaitForHoldsEnded("/held", 1, seconds(10)));
  EXPECT_TRUE(server_.RequestsTo("/held")[0].client_closed_during_hold);

  EXPECT_TRUE(reply->isCancel());
  EXPECT_EQ(reply->httpCode(), 0);
  // A cancelled reply reports 0, the same value as success, so callers must ask isCancel() to tell
  // the two apart.
  EXPECT_EQ(reply->errorCode(), 0);
  EXPECT_EQ(reply->body(), QByteArray());
  QJsonValue timing;
  EXPECT_FALSE(reply->getTimeAnalysis(timing));
  EXPECT_TRUE(MessageCapture::Has(QStringLiteral("Curl cancle request:")));
}

TEST_F(CardewTransfer, DeletingARunningReplyEndsItWithoutFinished) {
  server_.ServeBody("/held", "never", Held());
  QCurlNetworkRequest request = RequestTo("/held");
  request.setTimeout(0);
  QCurlNetworkManager manager;
  QCurlNetworkReply* reply = manager.request(request);
  // The watch keeps its count in state of its own, so it can still be read once the reply is gone.
  FinishWatch watch(reply);
  int queued_deliveries = 0;
  QObject receiver;
  // The receiver lives on the test thread, so a finished raised on the reply's thread would wait
  // in that thread's event queue. The counter is therefore changed on the test thread alone and
  // needs no lock.
  QObject::connect(reply, QOverload<QObject*>::of(&QCurlNetworkReply::finished), &receiver,
                   [&queued_deliveries](QObject*) { ++queued_deliveries; });
  reply->start();
  ASSERT_TRUE(server_.WaitForRequests("/held", 1, seconds(10)));

  // Running the delete on another thread lets wait_for report one that takes longer than 20 s.
  std::future<void> deleted = std::async(std::launch::async, [reply] { delete reply; });
  ASSERT_EQ(deleted.wait_for(seconds(20)), std::future_status::ready);
  // The thread has ended with the delete, so anything it raised is queued by now.
  QCoreApplication::processEvents();
  EXPECT_EQ(watch.count(), 0);
  EXPECT_EQ(queued_deliveries, 0);
  EXPECT_TRUE(MessageCapture::Has(
      QStringLiteral("__thiscall QCurlNetworkReply::~QCurlNetworkReply(void)")));
  server_.ReleaseHeld("/held");
  ASSERT_TRUE(server_.WaitForHoldsEnded("/held", 1, seconds(10)));
  EXPECT_TRUE(server_.RequestsTo("/held")[0].client_closed_during_hold);
}

TEST_F(CardewTransfer, FinishedArrivesQueuedOnTheReceiversThread) {
  server_.ServeBody("/q", "queued");
  QCurlNetworkManager manager;
  std::unique_ptr<QCurlNetworkReply> reply(manager.request(RequestTo("/q")));
  QObject* delivered = nullptr;
  QThread* delivered_on = nullptr;
  QEventLoop loop;
  // Since the loop lives on the test thread, the lambda runs inside loop.exec() and may use the
  // local variables by reference.
  QObject::connect(reply.get(), QOverload<QObject*>::of(&QCurlNetworkReply::finished), &loop,
                   [&](QObject* r) {
                     delivered = r;
                     delivered_on = QThread::currentThread();
                     loop.quit();
                   });
  // If finished does not come, this ends the loop after 20 s; delivered is then still null and the
  // comparison below fails.
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  reply->start();
  loop.exec();
  EXPECT_EQ(delivered, reply.get());
  EXPECT_EQ(delivered_on, QCoreApplication::instance()->thread());
  EXPECT_EQ(reply->body(), QByteArray("queued"));
}

TEST_F(CardewTransfer, ManyRepliesAtOnceEachGetTheirOwnBody) {
  server_.HandlePrefix("GET", "/each/", [](const HttpRequest& request) {
    // The answer repeats the path, so a body given to the wrong reply would show.
    return HttpResponse::Text(200, "body of " + request.path);
  });
  constexpr int kReplies = 32;
  QCurlNetworkManager manager;
  std::vector<std::unique_ptr<QCurlNetworkReply>> replies;
  std::vector<std::unique_ptr<FinishWatch>> watches;
  for (int i = 0; i < kReplies; ++i) {
    replies.emplace_back(manager.request(RequestTo("/each/" + std::to_string(i))));
    watches.push_back(std::make_unique<FinishWatch>(replies.back().get()));
  }
  // Starting comes after every reply has its watch, which lets the transfers overlap.
  for (auto& reply : replies)
    reply->start();
  // Replies may finish in a different order; a watch remembers its finished, so waiting by index
  // misses none.
  for (int i = 0; i < kReplies; ++i) {
    ASSERT_TRUE(watches[i]->Wait()) << i;
    EXPECT_EQ(replies[i]->body(), QByteArray("body of /each/") + QByteArray::number(i));
  }
}

// Uses no fixture because the server has to speak https, so the test initialises the library
// itself.
TEST(CardewTls, VerifiesAgainstTheConfiguredAuthorityAndNeverFallsBackToPlainHttp) {
  ASSERT_TRUE(QCurlNetworkManager::initialize());
  HttpTestServer server(HttpTestServer::Scheme::kHttps);
  ASSERT_EQ(server.Start(), HttpTestServer::kOk);
  server.ServeBody("/tls", "secret");
  ::zarn_testing::TempFolder folder;
  const std::string ca = folder.path() + "/ca.pem";
  ASSERT_EQ(server.WriteCaCertificate(ca), HttpTestServer::kOk);

  QCurlNetworkRequest request;
  request.setUrl(QUrl(QString::fromStdString(server.Url("/tls"))));
  FinishedReply untrusted = RunToFinish(request);
  ASSERT_TRUE(untrusted.finished);
  // 60 is CURLE_PEER_FAILED_VERIFICATION: the test server's authority is not known yet.
  EXPECT_EQ(untrusted.reply->errorCode(), 60);
  EXPECT_EQ(untrusted.reply->body(), QByteArray());

  // The setting belongs to the library and not to a request, so the same request object succeeds
  // on its next run.
  cardew::SetCaFile(ca);
  FinishedReply trusted = RunToFinish(request);
  ASSERT_TRUE(trusted.finished);
  EXPECT_EQ(trusted.reply->errorCode(), kCurlOk);
  EXPECT_EQ(trusted.reply->body(), QByteArray("secret"));

  // A redirect from https to plain http is not followed: whoever is on the
  // way could read the request and change the answer. To https it is.
  HttpTestServer plain;
  ASSERT_EQ(plain.Start(), HttpTestServer::kOk);
  plain.ServeBody("/plain", "changed on the way");
  HttpResponse to_plain = HttpResponse::Text(302, "moved");
  to_plain.headers.emplace_back("Location", plain.Url("/plain"));
  server.Serve("GET", "/to-plain", to_plain);
  HttpResponse to_tls = HttpResponse::Text(302, "moved");
  to_tls.headers.emplace_back("Location", server.Url("/tls"));
  server.Serve("GET", "/to-tls", to_tls);
  request.setUrl(QUrl(QString::fromStdString(server.Url("/to-plain"))));
  FinishedReply downgraded = RunToFinish(request);
  request.setUrl(QUrl(QString::fromStdString(server.Url("/to-tls"))));
  FinishedReply upgraded = RunToFinish(request);
  // The setting would outlast this test, so it is set back before the results are asserted: a
  // failed ASSERT returns at once.
  cardew::SetCaFile(std::string());
  ASSERT_TRUE(downgraded.finished);
  EXPECT_EQ(downgraded.reply->errorCode(), 1 /* CURLE_UNSUPPORTED_PROTOCOL */);
  EXPECT_EQ(downgraded.reply->body().indexOf("changed on the way"), -1);
  // The plain server was not even contacted, so nothing of the request went out unencrypted.
  EXPECT_EQ(plain.Requests().size(), 0u);
  ASSERT_TRUE(upgraded.finished);
  EXPECT_EQ(upgraded.reply->errorCode(), kCurlOk);
  EXPECT_EQ(upgraded.reply->body(), QByteArray("secret"));
}

}  // namespace
}  // namespace cardew_test
