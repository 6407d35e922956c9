/*
 * Runs the login queries and the background refresh of the access lists on two separate worker
 * threads and hands the chosen address to the network layer. A login ends in a connection attempt,
 * a silent stop or a failure response to the app. After a connect failure the table picks another
 * address, and a refresh starts when the table says one is due. Stopping a worker raises its flag
 * first and then joins it.
 */
#include "engine/AccessWorker.h"

#include <pthread.h>

#include "ChatUtils.h"
#include "JWTaskCallBack.h"
#include "ZariWrapperNetwork.h"
#include "ZedaZUVConfig.h"
#include "engine/AccessQueries.h"
#include "engine/AccessTable.h"
#include "engine/ChatProfile.h"
#include "engine/LoginSession.h"
#include "engine/ReportLog.h"
#include "longlink/kit_log.h"

namespace jw_chat {
namespace {

const char kNoAccessAddrs[] = "can not get access addrs.";

int64_t NowMs() {
  return static_cast<int64_t>(GetCurrentTimeMs());
}

}  // namespace

// Called with lock_ held. The earlier thread must be joined even when its body has finished,
// because assigning to a joinable std::thread terminates the process.
void WorkerThread::StartLocked(std::function<void()> body) {
  // A body never starts its own thread again, so this never joins the calling
  // thread.
  if (thread_.joinable())
    thread_.join();
  // Set before the thread exists; set afterwards, it could overwrite the false of a body that
  // finished quickly and leave StartIfIdle refusing for good.
  running_ = true;
  thread_ = std::thread([this, body = std::move(body)] {
    body();
    running_ = false;
  });
}

void WorkerThread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(lock_);
  StartLocked(std::move(body));
}

bool WorkerThread::StartIfIdle(std::function<void()> body) {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_)
    return false;
  // Clears a stop left by an earlier run. Start does not do this, so a login after StopLogin needs
  // ClearLoginStop first.
  stop_ = false;
  StartLocked(std::move(body));
  return true;
}

bool WorkerThread::Join() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!thread_.joinable())
    return false;
  // A thread cannot join itself, so a call from within the body detaches instead.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
  return true;
}

AccessWorker::AccessWorker(AccessQueries& queries,
                           AccessTable& access,
                           LoginSession& session,
                           const ChatProfile& profile,
                           ReportLog& reports,
                           DeliveryFn delivery)
    : queries_(queries),
      access_(access),
      session_(session),
      profile_(profile),
      reports_(reports),
      delivery_(std::move(delivery)) {}

// Both thread bodies use this object, so they are stopped before its members go.
AccessWorker::~AccessWorker() {
  StopLogin();
  StopRefresh();
}

void AccessWorker::StopLogin() {
  // The flag and the transfer stop come before the join, which would otherwise wait for the
  // queries to finish by themselves.
  loginThread_.SetStop(true);
  queries_.Transfer().Stop();
  loginThread_.Join();
}

void AccessWorker::ClearLoginStop() {
  loginThread_.SetStop(false);
  queries_.Transfer().ClearStop();
}

void AccessWorker::StartLogin() {
  loginThread_.Start([this] { RunLogin(); });
}

void AccessWorker::RunLogin() {
  pthread_setname_np(pthread_self(), "::ZariWrapper");
  std::string err;
  try {
    const int32_t result = queries_.RunForLogin(loginThread_.StopFlag(), err);
    if (result == AccessQuery::kStopped)
      return;
    if (result == AccessQuery::kFailed) {
      OnLoginFailed(err);
      return;
    }
    AccessAddr current;
    if (!access_.UseFirstNormal(current)) {
      err = kNoAccessAddrs;
      OnLoginFailed(err);
      return;
    }
    net::SetLongLinkParam2(static_cast<int32_t>(g_zedaZUVConfig.ping_timeout.load()));
    net::SetLongLinkParam1(static_cast<int32_t>(g_zedaZUVConfig.ping_interval.load()));
    // A stop may arrive after the queries succeeded; this check keeps such a login from setting
    // the address and connecting.
    if (loginThread_.StopFlag())
      return;
    ZLOG_WARN("setLongLinkAddress, host: %_, port: %_", current.host, current.port);
    net::SetLongLinkAddress(current.host, static_cast<uint16_t>(current.port), std::string());
    net::MakeSureLongLinkConnected();
  } catch (...) {
    // Keeps a text the query had already set before throwing. Catching everything here matters
    // because an exception leaving a thread's function ends the process.
    if (err.empty())
      err = "parse gslb error.";
    OnLoginFailed(err);
  }
}

void AccessWorker::OnLoginFailed(const std::string& errText) {
  auto item = std::make_shared<JWTaskLoginResp>();
  item->resp.code = 100;
  item->resp.info = errText;
  const std::string nick = profile_.GetLiveInfo().nickname;
  item->resp.user.nickname = nick;
  item->resp.user.jwId = profile_.GetJwId();
  // The session is marked lost and the network reset before the response is posted, so whoever
  // handles it finds that state in place.
  session_.SetState(LoginSession::kLost);
  net::ResetNetwork();
  if (std::shared_ptr<JWTaskCallBack> taskCallBack = delivery_())
    taskCallBack->PostTask(item);
  reports_.AccessFailure(nick);
}

void AccessWorker::ChooseAnotherAccess(bool force) {
  if (access_.SwitchAfterFailure(force))
    StartRefresh();
  // The refresh runs in the background, so this is the address SwitchAfterFailure picked from the
  // lists it had.
  const AccessAddr current = access_.Current();
  const std::string& host = current.host;
  const uint16_t port = static_cast<uint16_t>(current.port);
  ZLOG_WARN("setLongLinkAddress, host: %_, port: %_", host, port);
  net::SetLongLinkAddress(host, port, std::string());
}

// A request made while a refresh is running is dropped, not queued.
void AccessWorker::StartRefresh() {
  refreshThread_.StartIfIdle([this] {
    pthread_setname_np(pthread_self(), "::ZariWrapper");
    queries_.RunRefresh(refreshThread_.StopFlag());
    ++refreshes_;
  });
}

void AccessWorker::StopRefresh() {
  const int64_t start = NowMs();
  refreshThread_.SetStop(true);
  // False means no thread was left to join, so nothing is logged.
  if (!refreshThread_.Join())
    return;
  ZLOG_WARN("gslbLoopStop end, nick[%_], jwid[%_], time delay[%_ ms]",
            profile_.GetLiveInfo().nickname, profile_.GetJwId(), NowMs() - start);
}

}  // namespace jw_chat
