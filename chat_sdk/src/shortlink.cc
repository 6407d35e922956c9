/*
 * Runs one worker thread per link, which fills a connect profile, opens a curl handle, calls the
 * start callback and an empty transfer step, and releases the handle. The profile is stored on the
 * link's queue thread, under the lock that GetProfile also takes.
 */
#include "shortlink.h"

#include <curl/curl.h>

#include "longlink/kit_log.h"
#include "platform/http/http_transport.h"

namespace base_chat {
namespace stn {

ShortLink::ShortLink(MessageQueue::HandlerId queue, const Task& task, bool useProxy)
    : queue_(queue), task_(task), useProxy_(useProxy) {
  ZLOG_INFO("@%_, handler:(%_,%_)", static_cast<const void*>(this), queue_, task_.taskid);
  if (!breaker_.IsCreateSuc())
    ZLOG_ERROR("assert failed: breaker_.IsCreateSuc(), Create Breaker Fail!!!");
}

// The order matters: the worker posts closures that hold a bare pointer to this link, so it must
// have ended before its queue entries are cancelled. The other way round, a late post could run on
// a destroyed link.
ShortLink::~ShortLink() {
  __CancelAndWaitWorkerThread();
  MessageQueue::CancelAndWait(queue_);
}

void ShortLink::SendRequest(AutoBuffer& request, AutoBuffer& extension) {
  ZLOG_DEBUG("@%_, bufReq.size:%_", static_cast<const void*>(this), request.Length());
  request_.Append(request);
  extension_.Append(extension);
  // A thread stays joinable after its function returns, until it is joined, so a second call only
  // appends to the buffers and starts no new worker.
  if (!worker_.joinable())
    worker_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "::shortlink");
      __WorkerMain();
    });
}

ConnectProfile ShortLink::GetProfile() const {
  std::lock_guard<std::mutex> guard(profileLock_);
  return profile_;
}

void ShortLink::__WorkerMain() {
  ConnectProfile profile;
  profile.net_label = CurrentNetLabel();
  profile.start_tick_ms = MonotonicTickMs();
  profile.thread_id = CurrentThreadId();
  __SetProfile(profile);
  net::EnsureCurlInitialized();
  CURL* curl = curl_easy_init();
  if (!curl)
    return;
  // Read on the worker without a lock, so it must be set before SendRequest. It is not called when
  // curl gives no handle.
  if (on_worker_start)
    on_worker_start(this);
  int errType = 0;
  int errCode = 0;
  __Transfer(curl, errType, errCode, profile);
  profile.ip_stack = LocalIpStack();
  __SetProfile(profile);
  curl_easy_cleanup(curl);
}

int ShortLink::__OpenConnection(ConnectProfile&) {
  return -1;
}

void ShortLink::__Transfer(CURL*, int&, int&, ConnectProfile&) {}

void ShortLink::__SetProfile(const ConnectProfile& profile) {
  if (!MessageQueue::OnQueueThread()) {
    // Stored on the link's queue thread; a link being destroyed drops it.
    MessageQueue::Post(queue_, [this, profile] { __SetProfile(profile); });
    return;
  }
  std::lock_guard<std::mutex> guard(profileLock_);
  profile_ = profile;
}

void ShortLink::__CancelAndWaitWorkerThread() {
  if (!worker_.joinable())
    return;
  if (!breaker_.Break()) {
    ZLOG_ERROR("assert failed: false, breaker fail");
    breaker_.Close();
  }
  lookup_.Cancel();
  worker_.join();
}

std::unique_ptr<ShortLinkInterface> MakeShortLink(const Task& task, bool useProxy) {
  return std::make_unique<ShortLink>(MessageQueue::RegisterHandler(), task, useProxy);
}

}  // namespace stn
}  // namespace base_chat
