// Loss, delay and network status: the page methods that start measurements
// and the network status job with its speed tests and address lookups.
#include <chrono>
#include <cstdio>

#include <json/value.h>

#include "platform/base/json.h"
#include "platform/base/md5.h"
#include "platform/base/shown_text.h"
#include "platform/http/http_transport.h"
#include "platform/oss/oss_client.h"
#include "plugins/fennick/my_ping.h"
#include "plugins/fennick/tool.h"
#include "plugins/fennick/tool_engine.h"
#include "plugins/scaffold/extension_context.h"
#include "plugins/scaffold/method_answer.h"

namespace fennick {
namespace {

// Runs the page's network measurements on workers of threads_. The loss and delay methods fill a
// PingRequest, pass it to the shared myPing and answer as soon as the worker has started;
// generation_ numbers the "pull" runs, and a new run or a stop moves it on. The network status
// request is answered by its worker instead, after an upload test, a download test, an address
// lookup and a series of echoes, in that order. A failed speed test counts as 0 and doesn't end
// the job, while a stopping engine does.
int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Elapsed milliseconds of a transfer, never zero, so a speed is never infinite.
double ElapsedMs(int64_t start_us) {
  // Less than a microsecond counts as one, so the smallest result is 0.001 ms.
  const int64_t elapsed = SteadyMicros() - start_us;
  return static_cast<double>(elapsed < 1 ? 1 : elapsed) / 1000.0;
}

bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// The address, line id and user id are required. The answer true means that the measurement was
// started; it carries no result.
void ToolEngine::OnCallMethod_GetLossDelayInfo(const std::string& params, Callback* callback) {
  Log(0,
      "[ToolEngine::OnCallMethod_GetLossDelayInfo] params: " + platform::base::ShownText(params));
  Params parsed(params);
  PingRequest request;
  if (!parsed.ReadText("pullUrl", &request.url) || !parsed.ReadText("lineid", &request.lineid) ||
      !parsed.ReadText("uid", &request.uid)) {
    AnswerFalse(callback);
    return;
  }
  // Optional: a missing duration, or one that is not an integer, leaves the value PingRequest
  // starts with. pingType falls back to "pull" in the same way.
  if (parsed.IsInt("duration"))
    parsed.ReadInt("duration", &request.duration);
  request.pingType = "pull";
  if (parsed.IsString("pingType"))
    parsed.ReadText("pingType", &request.pingType);
  // A "pull" run takes the next number and makes it the current one before its worker starts: with
  // generation_ at 4, both the request and ping_ get 5. Other types carry -1 and leave the current
  // number alone, so they don't displace a running pull.
  if (request.pingType == "pull") {
    request.generation = ++generation_;
    ping_->set_generation(request.generation);
  } else {
    request.generation = -1;
  }
  // The worker gets a plain pointer and its own copy of the request, so ping_ must live until the
  // job has ended.
  myPing* ping = ping_.get();
  if (!threads_.Start([ping, request] { ping->parse_url(request); })) {
    Log(3, "[ToolEngine::OnCallMethod_GetLossDelayInfo] thread detached failed");
    AnswerFalse(callback);
    return;
  }
  AnswerRet(callback, true);
}

void ToolEngine::OnCallMethod_StopLossDelayInfo(const std::string&, Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_StopLossDelayInfo]");
  // Moves the current number on without starting a run: after run 5 it becomes 6, which no request
  // holds.
  ping_->set_generation(++generation_);
  AnswerRet(callback, true);
}

void ToolEngine::OnCallMethod_GetSocialLossDelayInfo(const std::string& params,
                                                     Callback* callback) {
  Log(0, "[ToolEngine::OnCallMethod_GetSocialLossDelayInfo] params: " +
             platform::base::ShownText(params));
  Params parsed(params);
  PingRequest request;
  // The three texts are read into locals and taken over together, so one bad member doesn't leave
  // a half-filled request. Unlike in GetLossDelayInfo, their absence doesn't refuse the call.
  if (parsed.is_object() && parsed.Has("pullUrl") && parsed.Has("lineid") && parsed.Has("uid")) {
    std::string url, lineid, uid;
    if (parsed.ReadText("pullUrl", &url) && parsed.ReadText("lineid", &lineid) &&
        parsed.ReadText("uid", &uid)) {
      request.url = url;
      request.lineid = lineid;
      request.uid = uid;
    }
  }
  if (parsed.IsInt("duration"))
    parsed.ReadInt("duration", &request.duration);
  size_t index = 0;
  {
    // The generator is shared with GetUploadSpeed, which runs on a worker, so each draw needs the
    // lock.
    std::lock_guard<std::mutex> lock(random_mutex_);
    index = random_() % 3;
  }
  request.pingType = "pull";
  request.generation = -1;
  // The draw is 0, 1 or 2. An index beyond the configured hosts gives empty text, and the test
  // below then answers false without starting a worker.
  request.web_type = index < values_.public_hosts.size() ? values_.public_hosts[index] : "";
  myPing* ping = ping_.get();
  if (request.web_type.empty() || !threads_.Start([ping, request] { ping->parse_url(request); })) {
    Log(3, "[ToolEngine::OnCallMethod_GetSocialLossDelayInfo] thread detached failed");
    AnswerFalse(callback);
    return;
  }
  AnswerRet(callback, true);
}

void ToolEngine::OnCallMethod_GetNetworkStatus(const std::string& params, Callback* callback) {
  Log(0,
      "[ToolEngine::OnCallMethod_GetNetworkStatus] params: " + platform::base::ShownText(params));
  // On a successful start nothing is answered here: the job holds the callback and owes the
  // answer. It also uses this, so the engine must outlive it.
  if (!threads_.Start([this, callback] { NetworkStatusJob(callback); })) {
    Log(3, "[ToolEngine::OnCallMethod_GetNetworkStatus] detached failed");
    AnswerFalse(callback);
  }
}

// The body and the status are handed over even when the result is false, which takes a completed
// transfer and a 2xx status to be true. GetUploadSpeed and GetIpInfo ignore the result and judge
// the body instead.
bool ToolEngine::HttpGet(const std::string& url,
                         const std::vector<std::string>& headers,
                         std::string* body,
                         long* status) {
  net::HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.connect_timeout_ms = values_.http_connect_timeout_ms;
  request.total_timeout_ms = values_.http_total_timeout_ms;
  request.ca_bundle = builtin_.ca_bundle;
  request.ca_folder = builtin_.ca_folder;
  // The stop token lets a stopping engine break off the transfer before its time-outs run out.
  request.abort = threads_.stop_token();
  net::HttpResponse response;
  net::PerformHttpRequest(request, &response);
  *body = response.body;
  if (status)
    *status = response.status;
  return response.error == net::kHttpOk && response.status >= 200 && response.status < 300;
}

// Fetches temporary storage credentials, uploads a generated block of 2 MiB with them and turns
// the time taken into a speed. Each failure on the way returns 0.
double ToolEngine::GetUploadSpeed() {
  // The token becomes part of a request header, where a line break would end the line and begin
  // another header.
  if (HasLineBreak(values_.sts_token))
    return 0;
  std::string body;
  HttpGet("https://" + values_.sts_host + "/storage/v1/aliyun/sts", {"token: " + values_.sts_token},
          &body, nullptr);
  // The answer holds the credentials: it is never logged.
  Json::Value answer;
  const char* const kMembers[] = {"accessKeyId", "accessKeySecret", "endpoint", "bucketName",
                                  "securityToken"};
  if (!platform::base::ParseJsonObject(body, &answer))
    return 0;
  // A missing member reads as null and fails this test too, so the asString calls below work on
  // strings.
  for (const char* member : kMembers) {
    if (!answer[member].isString())
      return 0;
  }
  uint32_t number;
  {
    std::lock_guard<std::mutex> lock(random_mutex_);
    // The object name ends in a number from 0 to 32767, which makes it unlikely, though not
    // impossible, that two tests write the same object.
    number = random_() % 32768;
  }
  const std::string key = "classrecord/testspeed/test/testspeed/" + std::to_string(number);
  std::string line(1024, '\0');
  for (size_t j = 0; j < line.size(); ++j)
    line[j] = static_cast<char>(j % 127);
  std::string content;
  // The line of 1024 bytes is added 1024 times and the result is doubled: 2,097,152 bytes.
  // Reserving that much first spares the repeated growth.
  content.reserve(2 * 1024 * 1024);
  for (int i = 0; i < 1024; ++i)
    content += line;
  content += content;
  platform::oss::InitializeSdk();
  platform::oss::ClientConfiguration configuration;
  configuration.connect_timeout_ms = values_.http_connect_timeout_ms;
  configuration.total_timeout_ms = values_.upload_total_timeout_ms;
  configuration.ca_bundle = builtin_.ca_bundle;
  configuration.ca_folder = builtin_.ca_folder;
  // DestroyEngine stops the upload at once instead of waiting out its time-out.
  configuration.abort = threads_.stop_token();
  platform::oss::OssClient client(answer["endpoint"].asString(), answer["accessKeyId"].asString(),
                                  answer["accessKeySecret"].asString(),
                                  answer["securityToken"].asString(), configuration);
  // The clock starts after the credentials, the content and the client are ready, so the upload
  // alone is timed.
  const int64_t start = SteadyMicros();
  const platform::oss::OssOutcome outcome =
      client.PutObject(answer["bucketName"].asString(), key, content);
  const double elapsed = ElapsedMs(start);
  // A refused upload measured nothing.
  if (!outcome.ok) {
    Log(3, "[Tool::GetUploadSpeed] upload failed: " + std::to_string(outcome.status) + " " +
               outcome.code + " " + outcome.message);
    return 0;
  }
  // 2 MiB are counted as 16 megabits, and the factor 1000 allows for a time in milliseconds: an
  // upload of 2000 ms gives 8 megabits per second.
  return 16000.0 / elapsed;
}

double ToolEngine::DownloadSpeed() {
  const int64_t start = SteadyMicros();
  std::string body;
  const bool ok =
      HttpGet("http://" + values_.download_host + "/online/netspeed/02.jpg", {}, &body, nullptr);
  const double elapsed = ElapsedMs(start);
  // The result rests on the constant and not on the size of the body: 5000 ms give 8. If the file
  // behind this address changes in size, the constant must change with it.
  return ok ? 40000.0 / elapsed : 0;
}

void ToolEngine::GetIpInfo(std::string* probe_target, std::string* carrier) {
  std::string body;
  HttpGet("http://" + builtin_.httpdns.client_ip_lookup_host + "/cityjson", {}, &body, nullptr);
  // With no answer at all, both outputs keep what the caller put in. NetworkStatusJob passes empty
  // texts, so it then skips the echoes.
  if (body.empty())
    return;
  // The object may follow other text, as in x = {"cip": ...}, so parsing starts at the first
  // brace.
  const size_t brace = body.find('{');
  Json::Value city;
  if (brace == std::string::npos ||
      !platform::base::ParseJsonObject(std::string_view(body).substr(brace), &city) ||
      !city["cid"].isString() || !city["cip"].isString() || !city["cname"].isString()) {
    *carrier = "";
    *probe_target = Tool::GetProbeTarget("", values_);
    return;
  }
  const std::string ip = city["cip"].asString();
  // The signature is the MD5 of the address followed directly by the key; changing the order
  // changes the value.
  const std::string sign = platform::base::Md5Hex(ip + values_.ip_lookup_key);
  std::string lookup_body;
  std::string province;
  HttpGet("http://" + values_.ip_lookup_host + "/ip?ip=" + ip + "&sign=" + sign, {}, &lookup_body,
          nullptr);
  Json::Value lookup;
  // More than four entries are required because entries 1 and 4 are read, as province and carrier.
  // If any condition fails, the carrier is empty and the city name from the first lookup takes the
  // place of the province.
  if (platform::base::ParseJsonObject(lookup_body, &lookup) && lookup["status"].isInt() &&
      lookup["status"].asInt() == 1 && lookup["data"].isArray() && lookup["data"].size() > 4 &&
      lookup["data"][4].isConvertibleTo(Json::stringValue) &&
      lookup["data"][1].isConvertibleTo(Json::stringValue)) {
    *carrier = lookup["data"][4].asString();
    province = lookup["data"][1].asString();
  } else {
    *carrier = "";
    province = city["cname"].asString();
  }
  *probe_target = Tool::GetProbeTarget(province, values_);
}

// Does the slow steps one after another and answers once at the end. The stop state is checked
// between them, so a stopping engine gets failure 4 and not a half-filled report.
void ToolEngine::NetworkStatusJob(Callback* callback) {
  const std::string upload = Tool::SpeedText(GetUploadSpeed());
  if (threads_.stopping()) {
    scaffold::AnswerFailure(callback, 4, "");
    return;
  }
  const std::string download = Tool::SpeedText(DownloadSpeed());
  std::string target;
  std::string carrier;
  GetIpInfo(&target, &carrier);
  std::string loss;
  std::string delay;
  if (!target.empty() && !threads_.stopping()) {
    const std::string address =
        ResolveHost(target, values_.name_lookup_timeout_ms, threads_.stop_token());
    if (!address.empty()) {
      int sent = 0;
      int answered = 0;
      uint64_t sum = 0;
      const int64_t start = clock_->SteadyMs();
      // Sends at most 20 echoes and begins none after 10 seconds. The time is checked before each
      // echo, so the last one and its pause may run past that limit.
      while (clock_->SteadyMs() - start < 10000 && sent < 20 && !threads_.stopping()) {
        const EchoResult result = SendEcho(address, values_.echo_timeout_ms);
        if (result.answered) {
          ++answered;
          sum += result.round_trip_ms;
        }
        threads_.Wait(values_.echo_pause_ms);
        ++sent;
      }
      // Guards the divisions: if nothing was sent, both texts stay empty. With 20 sent, 18
      // answered and a sum of 540 ms, the delay is 30 and the loss (20 - 18) * 100 / 20 = 10. With
      // no answers they are 9999 and 100.
      if (sent > 0) {
        delay = std::to_string(answered ? sum / static_cast<uint64_t>(answered) : 9999);
        loss = std::to_string((sent - answered) * 100 / sent);
      }
    }
  }
  if (threads_.stopping()) {
    scaffold::AnswerFailure(callback, 4, "");
    return;
  }
  // The carrier comes from a remote service: every value is escaped, the
  // one-line layout stays.
  auto value = [](const std::string& text) { return scaffold::EscapeJsonText(text); };
  const std::string text = "{\"uploadSpeed\":\"" + value(upload) + "\",\"downloadSpeed\":\"" +
                           value(download) + "\",\"isp\":\"" + value(carrier) + "\",\"ip\":\"" +
                           value(target) + "\",\"loss\":\"" + value(loss) + "\",\"delay\":\"" +
                           value(delay) + "\"}";
  AnswerText(callback, text);
}

}  // namespace fennick
