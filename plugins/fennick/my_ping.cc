/*
 * Turns one request into a series of ICMP echoes and at most one event with the loss and the
 * average delay. parse_url finds the host, and ping resolves it, sends echoes until the time, the
 * count or the generation ends the series, and reports. Measurements on several threads share the
 * current generation, the running flag and the last stored request. Stop changes the first two, so
 * a series under way ends at its next check. PingHost runs a similar series that hands its figures
 * back to the caller.
 */
#include "plugins/fennick/my_ping.h"

#include <json/value.h>

#include "platform/os/icmp_echo.h"
#include "plugins/fennick/answers.h"
#include "plugins/fennick/owned_threads.h"
#include "plugins/scaffold/extension_context.h"

namespace fennick {
namespace {

// Guards both replacement functions. SendEcho and ResolveHost copy theirs under it and call the
// copy after unlocking, so a slow echo or lookup does not hold up the other threads.
std::mutex g_seams_mutex;
EchoFunction g_echo;
ResolveFunction g_resolve;

// The payload of every echo: "Data Buffer" and its terminating NUL.
constexpr char kEchoPayload[] = "Data Buffer";

}  // namespace

EchoResult SendEcho(const std::string& ipv4, int64_t timeout_ms) {
  EchoFunction echo;
  {
    std::lock_guard<std::mutex> lock(g_seams_mutex);
    echo = g_echo;
  }
  if (echo)
    return echo(ipv4, timeout_ms);
  EchoResult result;
  platform::os::EchoReply reply;
  const int outcome = platform::os::SendIcmpEcho(ipv4, kEchoPayload, sizeof(kEchoPayload),
                                                 static_cast<int>(timeout_ms), &reply);
  // Outcome 0 means a reply arrived, but its own status may still be non-zero, so answered depends
  // on that too. A timeout is kept apart from a failed send because ping treats the two
  // differently.
  if (outcome == 0) {
    result.status = reply.status;
    result.answered = reply.status == 0;
    result.round_trip_ms = reply.round_trip_ms;
  } else if (outcome == platform::os::kEchoTimedOut) {
    result.status = platform::os::kEchoTimedOut;
  } else {
    result.send_failed = true;
    result.status = outcome;
  }
  return result;
}

std::string ResolveHost(const std::string& host,
                        int64_t timeout_ms,
                        const std::atomic<bool>* abort) {
  ResolveFunction resolve;
  {
    std::lock_guard<std::mutex> lock(g_seams_mutex);
    resolve = g_resolve;
  }
  if (resolve)
    return resolve(host, timeout_ms);
  // Only the real lookup gets |abort|; a replacement is called without it.
  return platform::os::ResolveIpv4(host, static_cast<int>(timeout_ms), abort);
}

void SetEchoForTesting(EchoFunction echo) {
  std::lock_guard<std::mutex> lock(g_seams_mutex);
  g_echo = std::move(echo);
}

void SetResolveForTesting(ResolveFunction resolve) {
  std::lock_guard<std::mutex> lock(g_seams_mutex);
  g_resolve = std::move(resolve);
}

myPing::myPing(ExtensionContext* context,
               zarn::extension::IExtensionApiDelegate* logger,
               const settings::FennickSettings& values,
               platform::base::Clock* clock,
               OwnedThreads* waits)
    : context_(context), logger_(logger), values_(values), clock_(clock), waits_(waits) {
  Log("[myPing::myPing]");
}

myPing::~myPing() {
  Log("[myPing::~myPing]");
}

void myPing::Stop() {
  // Both steps are needed: MaySend passes a request whose number matches whatever running_ says,
  // and passes generation -1 for as long as running_ is set.
  ++current_generation_;
  running_ = false;
}

void myPing::Log(const std::string& text) {
  if (logger_)
    logger_->WriteLog(0, text.c_str());
}

bool myPing::MaySend(int32_t generation) const {
  // Generation -1 is not superseded by a newer number and may send while running_ is set. Any
  // other request must carry the current number: once that is 4, a series of generation 3 stops at
  // its next check.
  return (running_ && generation == -1) || generation == current_generation_.load();
}

void myPing::Remember(const std::string& url, const std::string& lineid, const std::string& uid) {
  // The three texts change under one lock, so Recall gets a set that belongs to a single request.
  std::lock_guard<std::mutex> lock(stored_mutex_);
  url_ = url;
  lineid_ = lineid;
  uid_ = uid;
}

void myPing::Recall(std::string* url, std::string* lineid, std::string* uid) {
  std::lock_guard<std::mutex> lock(stored_mutex_);
  *url = url_;
  *lineid = lineid_;
  *uid = uid_;
}

void myPing::SendEvent(const std::string& name, const std::string& data) {
  if (!running_ || !context_)
    return;
  // The sink stays valid until the engine has joined this thread.
  zarn::extension::IExtensionEventNotify* sink = context_->notifier();
  if (!sink)
    return;
  Json::Value event(Json::objectValue);
  event["event_name"] = name;
  const std::string event_text = StyledJson(event);
  sink->OnEvent(event_text.c_str(), static_cast<int>(event_text.size()), data.c_str(),
                static_cast<int>(data.size()));
}

void myPing::parse_url(const PingRequest& request) {
  Log("[myPing::parse_url] strPull: " + request.url + " webType: " + request.web_type +
      " lineid: " + request.lineid + "pingType" + request.pingType);
  // A request with a web_type already names its host and skips the url parsing. It is not stored
  // here; ping stores it later if the host is a public one and the url is not empty.
  if (!request.web_type.empty()) {
    ping(request.generation, request.duration, request.url, request.web_type, request.lineid,
         request.uid, request.pingType);
    return;
  }
  // Stored before the url is checked, so even a url without a usable host replaces what later
  // public-host events report.
  Remember(request.url, request.lineid, request.uid);
  const size_t colon = request.url.find(':');
  if (colon == std::string::npos || colon == 0) {
    Log("[myPing::parse_url] strIP: null" + request.url);
    return;
  }
  std::string host = colon + 3 <= request.url.size() ? request.url.substr(colon + 3) : "";
  Log("[myPing::parse_url] strIP: " + host);
  const size_t slash = host.find('/');
  if (slash == std::string::npos || slash == 0) {
    Log("[myPing::parse_url] strIP: null" + host);
    return;
  }
  host = host.substr(0, slash);
  Log("[myPing::parse_url] strIP: " + host + "n: " + std::to_string(slash));
  if (!context_ || !context_->initialized())
    return;
  ping(request.generation, request.duration, request.url, host, request.lineid, request.uid,
       request.pingType);
}

void myPing::ping(int32_t generation,
                  int32_t duration,
                  const std::string& url,
                  const std::string& host,
                  const std::string& lineid,
                  const std::string& uid,
                  const std::string& pingType) {
  Log("[myPing::ping] ipAddr: " + host + " threadId: " + std::to_string(generation));
  // The stop token lets a slow lookup end with the engine; the empty address then ends the
  // measurement without an event.
  const std::string address = ResolveHost(host, values_.name_lookup_timeout_ms,
                                          waits_ ? waits_->stop_token() : nullptr);
  if (address.empty()) {
    Log("[myPing::ping] IP Address is invalid");
    return;
  }
  int sent = 0;
  int answered = 0;
  uint64_t sum = 0;
  std::string error_message;
  const int64_t start = clock_->SteadyMs();
  while (clock_->SteadyMs() - start < duration) {
    if (!MaySend(generation)) {
      // The series was superseded or stopped. With fewer than five echoes nothing is reported;
      // with five or more a superseded series still reports what it has, while a stopped one
      // returns silently.
      if (sent < 5) {
        Log("[myPing::ping] manual quit ping thread! in else");
        return;
      }
      if (running_)
        break;
      Log("[myPing::ping] manual quit ping thread!");
      return;
    }
    const EchoResult result = SendEcho(address, values_.echo_timeout_ms);
    ++sent;
    ++echoes_sent_;
    // Whatever is not answered counts as lost, since only an answer raises that count. Just the
    // last error text is kept and logged once after the loop.
    if (result.send_failed) {
      error_message = result.status == platform::os::kEchoTimedOut
                          ? "[myPing::ping] Request timed out"
                          : "Extended error returned" + std::to_string(result.status);
    } else if (result.answered) {
      ++answered;
      sum += result.round_trip_ms;
    } else if (result.status == platform::os::kEchoTimedOut) {
      error_message = "Request timed out";
    }
    // Tested before the pause, so the sixtieth echo is not followed by an idle wait.
    if (sent >= 60)
      break;
    waits_->Wait(values_.echo_pause_ms);
  }
  if (!error_message.empty() && running_)
    Log(error_message);
  // Without an answer there is no average to form, and 9999 is reported in its place.
  const uint64_t delay = answered ? sum / static_cast<uint64_t>(answered) : 9999;
  if (running_)
    Log("[myPing::ping] Average Roundtrip time " + std::to_string(delay));
  // A duration of 0 sends nothing; leaving here keeps the loss below from dividing by zero.
  if (sent == 0)
    return;
  // Whole percent, rounded down: 60 sent and 58 answered give 200 / 60 = 3.
  const int loss = (sent - answered) * 100 / sent;
  if (running_)
    Log("[myPing::ping] loss rate " + std::to_string(loss));

  // Hosts and names are paired by index, so the shorter list bounds the loop. A host matches when
  // it contains the listed text, and the first match decides.
  for (size_t i = 0; i < values_.public_hosts.size() && i < values_.public_host_names.size(); ++i) {
    if (host.find(values_.public_hosts[i]) == std::string::npos)
      continue;
    // A request with its own url becomes the stored one; without a url the event carries the url,
    // lineid and uid stored by an earlier request.
    if (!url.empty())
      Remember(url, lineid, uid);
    std::string stored_url, stored_lineid, stored_uid;
    Recall(&stored_url, &stored_lineid, &stored_uid);
    Json::Value data(Json::objectValue);
    data["eventcode"] = "1001";
    data["url"] = stored_url;
    data["lineid"] = stored_lineid;
    data["loss_social_web"] = std::to_string(loss);
    data["delay_social_web"] = std::to_string(delay);
    data["web_type"] = values_.public_host_names[i];
    data["uid"] = stored_uid;
    SendEvent("SocialLossdelayEvent", StyledJson(data));
    return;
  }
  // For a host that matches no public one, the event carries the request's own values and the
  // address that was actually measured.
  Json::Value data(Json::objectValue);
  data["eventcode"] = "1000";
  data["url"] = url;
  data["lineid"] = lineid;
  data["loss"] = std::to_string(loss);
  data["delay"] = std::to_string(delay);
  data["CDNIP"] = address;
  data["uid"] = uid;
  data["pingType"] = pingType;
  SendEvent("LossdelayEvent", StyledJson(data));
}

bool PingHost(const std::string& host,
              const settings::FennickSettings& values,
              platform::base::Clock* clock,
              OwnedThreads* waits,
              int* delay,
              int* loss) {
  const std::string address =
      ResolveHost(host, values.name_lookup_timeout_ms, waits ? waits->stop_token() : nullptr);
  if (address.empty())
    return false;
  int sent = 0;
  int answered = 0;
  uint64_t sum = 0;
  const int64_t start = clock->SteadyMs();
  // Ends at 5000 ms, at 40 echoes or when the thread set stops, whichever comes first; no
  // generation is checked here.
  while (clock->SteadyMs() - start < 5000 && sent < 40 && !waits->stopping()) {
    const EchoResult result = SendEcho(address, values.echo_timeout_ms);
    ++sent;
    if (result.answered) {
      ++answered;
      sum += result.round_trip_ms;
    }
    waits->Wait(values.echo_pause_ms);
  }
  *delay = answered ? static_cast<int>(sum / static_cast<uint64_t>(answered)) : -1;
  // If the set was already stopping, no echo went out: the delay is -1 and the loss keeps the
  // caller's value.
  if (sent > 0) {
    const int value = (sent - answered) * 100 / sent;
    *loss = value < 0 ? -1 : value;
  }
  return true;
}

}  // namespace fennick
