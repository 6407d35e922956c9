// cardew_demo <port>: runs Cardew's main road against an HTTP server on 127.0.0.1:<port> and
// prints what each reply gave. The server is expected to answer PUT /put and to hold GET /held.
#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "cardew/qcurl_network_manager.h"
#include "cardew/qcurl_network_reply.h"
#include "cardew/qcurl_network_request.h"

namespace {

// Starts `reply`, optionally cancels it after `cancel_after_ms`, and runs an event loop until
// its finished arrives (false after 20 s).
bool RunReply(QCurlNetworkReply* reply, int cancel_after_ms = -1) {
  // The loop is also the context object of the connection and the timers, so they end with it and
  // cannot fire into a later call.
  QEventLoop loop;
  bool finished = false;
  QObject::connect(reply, QOverload<QObject*>::of(&QCurlNetworkReply::finished), &loop,
                   [&](QObject*) {
                     finished = true;
                     loop.quit();
                   });
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  // The negative default means no cancel; 0 would cancel as soon as the loop runs.
  if (cancel_after_ms >= 0)
    QTimer::singleShot(cancel_after_ms, &loop, [reply] { reply->cancelRequest(); });
  // The reply may finish before exec() begins. Its signal is queued for this thread, so the loop
  // still receives it.
  reply->start();
  loop.exec();
  return finished;
}

void Print(const char* label, const QString& text) {
  std::printf("%s: %s\n", label, text.toUtf8().constData());
}

}  // namespace

// Plays three cases in turn: a complete PUT, a held GET that is cancelled, and an invalid URL. It
// returns 2 for wrong usage, 1 if the library does not initialise and 3 if the first reply does
// not finish in time.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: cardew_demo <port>\n");
    return 2;
  }
  const QString port = QString::fromLocal8Bit(argv[1]);
  if (!QCurlNetworkManager::initialize())
    return 1;
  QCurlNetworkManager manager;

  QCurlNetworkRequest put;
  put.setMethod(QStringLiteral("put"));
  put.setUrl(QUrl(QStringLiteral("http://cardew.test:%1/put").arg(port)));
  put.setData(QByteArrayLiteral("{\"lesson\":42}"));
  put.addHeader(QStringLiteral("Content-Type: application/json"));
  put.addHeader(QStringLiteral("X-Cardew-Demo: 1"));
  put.setNeedCookie(true);
  // The domain field matches the URL's host, so the cookie seat=7 goes out with this request.
  put.addCookie(QStringLiteral("cardew.test\tFALSE\t/\tFALSE\t0\tseat\t7"));
  // Sends the made-up host name to loopback without a DNS lookup.
  put.setResolvedIps({QStringLiteral("127.0.0.1")});
  put.setTimeout(3000);
  std::unique_ptr<QCurlNetworkReply> first(manager.request(put));
  if (!RunReply(first.get()))
    return 3;
  Print("code", QString::number(first->httpCode()));
  Print("error", QString::number(first->errorCode()));
  Print("body", QString::fromUtf8(first->body()));
  for (const QString& cookie : first->cookies())
    Print("cookie", cookie);
  QJsonValue timing;
  if (first->getTimeAnalysis(timing))
    Print("timing", QString::fromUtf8(QJsonDocument(timing.toObject()).toJson(QJsonDocument::Compact)));

  QCurlNetworkRequest held;
  held.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/held").arg(port)));
  // No time limit, so the cancel after 200 ms is what ends this transfer.
  held.setTimeout(0);
  std::unique_ptr<QCurlNetworkReply> second(manager.request(held));
  const bool second_finished = RunReply(second.get(), 200);
  // The bools print as 1 or 0; a cancelled reply gives finished=1 isCancel=1 code=0.
  Print("cancelled", QStringLiteral("finished=%1 isCancel=%2 code=%3")
                         .arg(second_finished)
                         .arg(second->isCancel())
                         .arg(second->httpCode()));

  QCurlNetworkRequest invalid;
  invalid.setUrl(QUrl(QStringLiteral("http://[::1")));
  std::unique_ptr<QCurlNetworkReply> third(manager.request(invalid));
  // Even a URL that cannot be sent ends with finished, here with error 3.
  const bool third_finished = RunReply(third.get());
  Print("invalid", QStringLiteral("finished=%1 error=%2").arg(third_finished).arg(third->errorCode()));

  // The replies use the library, so they are deleted before cleanup() shuts it down.
  first.reset();
  second.reset();
  third.reset();
  QCurlNetworkManager::cleanup();
  Print("cleanup", QStringLiteral("done"));
  return 0;
}
