/*
 * Lets tests see what a transfer thread does: the messages it logs and the moment it raises
 * finished. A message handler gathers log texts in a global list, and FinishWatch counts signals
 * in a state shared with its connection. RunToFinish joins the steps for one request. Transfer
 * threads write both records while the test thread reads them, so each has its own lock.
 */
#include "qt_curl_network/tests/cardew_test_support.h"

#include "cardew/qcurl_network_manager.h"
#include "cardew/qcurl_network_reply.h"
#include "cardew/qcurl_network_request.h"

namespace cardew_test {
namespace {

std::mutex g_messages_lock;
QStringList g_messages;

void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> hold(g_messages_lock);
  g_messages.append(text);
}

}  // namespace

void MessageCapture::Install() {
  qInstallMessageHandler(&CaptureMessage);
}

void MessageCapture::Clear() {
  std::lock_guard<std::mutex> hold(g_messages_lock);
  g_messages.clear();
}

QStringList MessageCapture::Messages() {
  std::lock_guard<std::mutex> hold(g_messages_lock);
  return g_messages;
}

bool MessageCapture::Has(const QString& prefix) {
  // Messages returns a copy, so the lock is not held during the search and logging threads are not
  // blocked.
  for (const QString& message : Messages()) {
    if (message.startsWith(prefix))
      return true;
  }
  return false;
}

// The lambda holds its own reference to the state, so a signal that comes after the watch is gone
// still writes to live memory. The direct connection runs it in the emitting thread, so the test
// needs no event loop.
FinishWatch::FinishWatch(QCurlNetworkReply* reply) : state_(std::make_shared<State>()) {
  QObject::connect(
      reply, QOverload<QObject*>::of(&QCurlNetworkReply::finished), reply,
      [state = state_](QObject* argument) {
        std::lock_guard<std::mutex> hold(state->lock);
        ++state->count;
        state->argument = argument;
        state->changed.notify_all();
      },
      Qt::DirectConnection);
}

bool FinishWatch::Wait(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> hold(state_->lock);
  // The predicate makes a signal that came before the call count at once and ignores spurious
  // wake-ups; the result is false when the bound passes without one.
  return state_->changed.wait_for(hold, bound, [this] { return state_->count > 0; });
}

int FinishWatch::count() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->count;
}

QObject* FinishWatch::sender_argument() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->argument;
}

FinishedReply RunToFinish(const QCurlNetworkRequest& request, std::chrono::milliseconds bound) {
  QCurlNetworkManager manager;
  FinishedReply result;
  result.reply.reset(manager.request(request));
  // request returns null when initialize has not succeeded, and there is then nothing to start.
  if (!result.reply)
    return result;
  // Connects before start, because a request refused at once, such as one with an invalid URL,
  // could otherwise finish unseen.
  FinishWatch watch(result.reply.get());
  result.reply->start();
  result.finished = watch.Wait(bound);
  return result;
}

}  // namespace cardew_test
